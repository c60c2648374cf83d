/*
 * Serial boot ("-serialboot"): before anything moves, the loader offers to
 * receive a new image over the console UART (serial_boot_proto.h) and, when
 * one arrives whole and with the right digest, enters it at its first byte.
 * Its entry code then moves it to its link address. Without an offer in
 * time the boot goes on with the image's own modules.
 */
#pragma once

#include <stdint.h>

#include "loader_variant.h"
#include "md5.h"
#include "serial_boot_proto.h"
#include "sha512.h"

namespace Serial_boot {

enum : int
{
  No_byte = -1, ///< get_byte(): nothing came in time
  Noise = -2,   ///< get_byte(): a byte the UART flagged (framing, parity, break, overrun)
};

/// One byte into a running CRC-32 (the complemented register, as crc32() keeps it).
inline uint32_t crc32_byte(uint32_t reg, uint8_t byte)
{
  /* Bit by bit, in registers: eight steps of four instructions cost less
     than one table read from uncached RAM. */
  reg ^= byte;
#pragma GCC unroll 8
  for (unsigned bit = 0; bit < 8; ++bit)
    reg = (reg >> 1) ^ (0xedb88320u & (0u - (reg & 1)));
  return reg;
}

/// Work the receive loop does while the UART has nothing for it.
class Idle
{
public:
  /// One piece, short enough for the UART's receive FIFO; false when no
  /// work is left.
  virtual bool work() = 0;

protected:
  ~Idle() = default;
};

/// What receive_run() got: `got` bytes (fewer than asked: the next did not
/// come in time), the CRC register over them, whether the UART flagged one.
struct Run
{
  uint32_t got;
  uint32_t reg;
  bool noise;
};

/*
 * The receive loop: `n` bytes into `to`, each folded into the CRC register
 * `crc` as it comes. `Uart` has int poll() (a byte, No_byte or Noise, at
 * once) and int wait(timeout_us) (the same, waiting at most that long).
 * Only while the UART has nothing does the loop turn to `idle` and, with
 * nothing to do there either, wait: a byte that is there costs the poll,
 * the store and the CRC, with the loop's state in registers (the rest is
 * out of line, in Rx_slow).
 */
template <typename Uart>
struct Rx_slow
{
  Uart &uart;
  Idle *idle;
  uint32_t timeout_us;
  bool noise;

  /// What takes the place of poll()'s negative `c`: a byte, or No_byte.
  __attribute__((noinline)) int next(int c)
  {
    while (c == No_byte && idle && idle->work())
      c = uart.poll();
    if (c == No_byte)
      c = uart.wait(timeout_us);
    if (c == Noise)
      noise = true;
    return c == No_byte ? c : static_cast<uint8_t>(c);
  }
};

template <typename Uart>
inline Run receive_run(Uart &uart, uint8_t *to, uint32_t n, uint32_t crc, uint32_t timeout_us,
                       Idle *idle)
{
  Rx_slow<Uart> slow{ uart, idle, timeout_us, false };
  const Uart regs = uart; // a copy nothing else sees: it stays in registers
  uint32_t reg = crc;
  for (uint8_t *p = to, *end = to + n; p != end;)
    {
      int c = regs.poll();
      if (__builtin_expect(c < 0, 0) && (c = slow.next(c)) < 0)
        return { static_cast<uint32_t>(p - to), reg, slow.noise };
      uint8_t b = static_cast<uint8_t>(c);
      *p++ = b;
      reg = crc32_byte(reg, b);
    }
  return { n, reg, slow.noise };
}

/* The console UART as the receiver sees it, with a microsecond clock. */
class Link
{
public:
  /// One received byte, No_byte when none came within `timeout_us`, or Noise.
  virtual int get_byte(uint32_t timeout_us) = 0;
  /// receive_run() on this link; a board passes its UART's registers to it
  /// directly, without a call per byte.
  virtual Run receive_bytes(uint8_t *to, uint32_t n, uint32_t reg, uint32_t timeout_us, Idle *idle);
  /// How long the receiver may leave the UART alone, from a poll that
  /// found nothing, before a byte can be lost at the current rate; 0 when
  /// unknown.
  virtual uint32_t rx_slack_us() { return 0; }
  virtual void put_byte(uint8_t byte) = 0;
  /// A free-running microsecond counter; differences are taken modulo 2^32.
  virtual uint32_t now_us() = 0;
  /// The rate the UART can run at near `baud` (within Rate_tolerance_pct),
  /// 0 when none.
  virtual uint32_t rate_near(uint32_t /*baud*/) { return 0; }
  /// Once every byte sent has left: the UART at rate_near(`baud`), or at the
  /// console's own rate for 0.
  virtual void set_rate(uint32_t /*baud*/) {}

protected:
  ~Link() = default;
};

/*
 * Where an image may be received: free RAM [begin, end) of the RAM the
 * loader uses, that the running loader's image, the firmware's pages and
 * the device tree stay out of, and the link address the received image will
 * move itself to.
 */
struct Window
{
  unsigned long begin, end;
  unsigned long target;
};

/* The board's side: its link, its window and the way into the image. */
class Board : public Link
{
public:
  virtual Window window() = 0;
  /// Sends the parked CPUs to `addr`, then enters it on this CPU as the
  /// firmware entered the loader.
  [[noreturn]] virtual void enter(unsigned long addr) = 0;
  /// Around a receive: the UART set up for a bulk transfer, then as before.
  virtual void receiving(bool /*on*/) {}

protected:
  ~Board() = default;
};

enum : unsigned long
{
  /// Behind the received image: its entry code's pen and copy loop.
  Pen_room = 0x1000,
  /// The first bytes of an image: its header (link address, end, variant).
  Header_size = LOADER_VARIANT_WORD + 4,
};

/// CRC-32 (reflected 0xEDB88320) of [data, data + size), continuing `crc`.
uint32_t crc32(const void *data, unsigned long size, uint32_t crc = 0);

/*
 * The digests of an image as it comes in: its MD5 and, with a `sig_head`,
 * the SHA-512 a signed image's Ed25519 check takes (of the head, then the
 * image's bytes before its signature record). work() does one piece over
 * the bytes made ready so far, which stay as they are from then on: an MD5
 * block or Sha_rounds of SHA-512, under a thousand instructions and a few
 * hundred data accesses: with the data cache off, at 921,600 baud, short
 * enough for the mini UART's FIFO.
 */
class Image_digests final : public Idle
{
public:
  enum : unsigned
  {
    Sha_rounds = 4,
    Head_size = sizeof(Offer::sig_head),
  };

  /// `image` word-aligned; `sig_head` null: the MD5 alone.
  Image_digests(const uint8_t *image, uint32_t size, const uint8_t *sig_head);
  /// The first `bytes` of the image are final.
  void ready(uint32_t bytes) { _ready = bytes; }
  bool work() override;
  /// Whatever is left, every byte ready; `sha512` is left alone without a head.
  void finish(uint8_t md5[Md5::Digest_size], uint8_t sha512[Sha512::Digest_size]);

private:
  const uint8_t *_image;
  uint32_t _size, _ready = 0;
  uint32_t _md5_at = 0; ///< bytes in the MD5
  uint32_t _sha_end;    ///< bytes of the image the SHA-512 takes; 0: none
  uint32_t _sha_at = 0; ///< bytes of the image in blocks begun
  bool _sha_busy = false;
  Md5 _md5;
  Sha512 _sha;
  uint8_t _head[Head_size];
  uint8_t _first[Sha512::Block_size]; ///< the head and the image's first bytes
};

/*
 * Where an image of `size` bytes is received in `w`: at the top, page
 * aligned, with Pen_room behind it and above its own copy at w.target.
 * 0 when it does not fit.
 */
unsigned long receive_address(const Window &w, uint32_t size);

/// A received image whose digest matched.
struct Image
{
  unsigned long addr;
  unsigned long size;
};

struct Base;

/*
 * Announces, waits for offers and receives until an image arrived whole
 * and verified (true) or `wait_ms` passed since the first announcement
 * without a well-formed offer (false). Every refusal and failed transfer
 * prints its reason and asks again; a well-formed offer starts the waiting
 * time anew once its transfer has ended. With the board's own image as
 * `base` (serial_boot_delta.h) the loader takes delta offers too, of
 * protocol 4 and 5, and announces protocol 5.
 */
bool receive(Link &link, const Window &w, uint32_t wait_ms, Image *image,
             const Base *base = nullptr);

/*
 * Why the image in [img, img + size), received for `w`, is not one this
 * loader can enter (null when it is): the image header's magic and link
 * address, its end words (header word 0x2c and the end-of-image slot) and
 * the received size agree, and its header names `own_variant` as its
 * loader's variant (loader_variant.h): the image's own loader says what it
 * is, whoever packed it.
 */
const char *image_error(const uint8_t *img, uint32_t size, const Window &w, uint32_t own_variant);

/*
 * Baud rates from UART clocks: the setting nearest to `baud` and the rate it
 * gives; rate 0 when that lies more than Rate_tolerance_pct away.
 */
struct Rate
{
  uint32_t rate;
  uint32_t setting; ///< mini UART: its baud register; PL011: IBRD << 6 | FBRD
};
/// The mini UART: core clock / (8 x (register + 1)).
Rate mini_uart_rate(uint32_t core_clock, uint32_t baud);
/// The PL011: UART clock / (16 x divisor), the divisor in 1/64 steps.
Rate pl011_rate(uint32_t uart_clock, uint32_t baud);

/// "-serialboot" as a word of its own (not the prefix of another option).
bool enabled(const char *cmdline);
/// "-serialboot_wait=MS" (decimal), else Default_wait_ms; a bad value is
/// reported and the default taken.
uint32_t wait_ms(const char *cmdline);

/// The boot driver's hook: receives and enters an image when asked to.
void run(const char *cmdline);

}
