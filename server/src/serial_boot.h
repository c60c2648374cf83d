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
#include "serial_boot_proto.h"

namespace Serial_boot {

enum : int
{
  No_byte = -1, ///< get_byte(): nothing came in time
  Noise = -2,   ///< get_byte(): a byte the UART flagged (framing, parity, break, overrun)
};

/* The console UART as the receiver sees it, with a microsecond clock. */
class Link
{
public:
  /// One received byte, No_byte when none came within `timeout_us`, or Noise.
  virtual int get_byte(uint32_t timeout_us) = 0;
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
/// One byte into a running CRC-32 (the complemented register, as crc32() keeps it).
uint32_t crc32_byte(uint32_t reg, uint8_t byte);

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
 * `base` (serial_boot_delta.h) the loader takes delta offers too, and says
 * so in its announcement.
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
