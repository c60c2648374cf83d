/*
 * Serial boot ("-serialboot"): before anything moves, the loader offers to
 * receive a new image over the console UART (serial_boot_proto.h) and, when
 * one arrives whole and with the right digest, enters it at its first byte.
 * Its entry code then moves it to its link address. Without an offer in
 * time the boot goes on with the image's own modules.
 */
#pragma once

#include <stdint.h>

#include "serial_boot_proto.h"

namespace Serial_boot {

/* The console UART as the receiver sees it, with a microsecond clock. */
class Link
{
public:
  /// One received byte, or -1 when none came within `timeout_us`.
  virtual int get_byte(uint32_t timeout_us) = 0;
  virtual void put_byte(uint8_t byte) = 0;
  /// A free-running microsecond counter; differences are taken modulo 2^32.
  virtual uint32_t now_us() = 0;

protected:
  ~Link() = default;
};

/*
 * Where an image may be received: free RAM [begin, end) that the running
 * loader's image, the firmware's pages and the device tree stay out of, and
 * the link address the received image will move itself to.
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
  /// The first bytes of an image: its header (link address, end).
  Header_size = 0x30,
};

/// CRC-32 (reflected 0xEDB88320) of [data, data + size), continuing `crc`.
uint32_t crc32(const void *data, unsigned long size, uint32_t crc = 0);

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

/*
 * Announces, waits for offers and receives until an image arrived whole
 * and verified (true) or `wait_ms` passed without an offer (false). Every
 * refusal and failed transfer prints its reason and asks again, with the
 * whole waiting time for the next offer.
 */
bool receive(Link &link, const Window &w, uint32_t wait_ms, Image *image);

/// "-serialboot" as a word of its own (not the prefix of another option).
bool enabled(const char *cmdline);
/// "-serialboot_wait=MS", else Default_wait_ms.
uint32_t wait_ms(const char *cmdline);

/// The boot driver's hook: receives and enters an image when asked to.
void run(const char *cmdline);

}
