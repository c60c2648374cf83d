/*
 * The serial boot protocol: a new image over the console UART, spoken by the
 * loader ("-serialboot") and by `ignistart-image send` / `run --send`.
 *
 *   loader: Serial_announce                      (then waits for the offer)
 *   host:   Offer                                (32 bytes)
 *   loader: Reply_ready | Reply_refused          (one byte; refused: a text
 *                                                 line with the reason follows)
 *   host:   block 0: min(Block_size, left) bytes, then their CRC-32 (LE)
 *   loader: Reply_block_ok | Reply_block_again   (one byte per block)
 *   ...     until the image's size is sent
 *   loader: Reply_done (the digest matched: the loader enters the image)
 *         | Reply_bad_digest                     (the loader asks again)
 *
 * The host sends a block only after the reply to the one before it, so the
 * loader, which polls the UART without interrupts, never has more than one
 * block in flight and drains the receive FIFO as the bytes come. A block
 * whose CRC-32 does not match is sent again, at most Block_retries times.
 * Between two bytes of an offer or a block the loader waits at most
 * Byte_timeout_ms; then the transfer counts as stopped and the loader asks
 * again, until its waiting time is over. It never enters a partial image.
 *
 * All numbers are little-endian. CRC-32 is the reflected 0xEDB88320
 * polynomial (as zlib's crc32()); MD5 is over the whole image.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Serial_boot {

/// The line the loader prints when it waits for an image; the host looks
/// for it on the console.
#define SERIAL_BOOT_ANNOUNCE "Q7 serial boot: waiting for an image"

enum : uint32_t
{
  Offer_magic = 0x42533751, ///< "Q7SB" in memory order
  Protocol_version = 1,
  Block_size = 1024,
  Block_retries = 8,
  Byte_timeout_ms = 1000,
  Default_wait_ms = 3000, ///< how long the loader waits for an offer
};

enum : uint8_t
{
  Reply_ready = 'A',
  Reply_refused = 'N',
  Reply_block_ok = 'K',
  Reply_block_again = 'R',
  Reply_done = 'D',
  Reply_bad_digest = 'M',
};

/// What the host sends first.
struct Offer
{
  uint32_t magic;   ///< Offer_magic
  uint32_t version; ///< Protocol_version
  uint32_t size;    ///< the image's size in bytes, at least 1
  uint8_t md5[16];  ///< MD5 of the whole image
  uint32_t crc;     ///< CRC-32 of the 28 bytes before it
};

static_assert(sizeof(Offer) == 32);
static_assert(offsetof(Offer, magic) == 0);
static_assert(offsetof(Offer, version) == 4);
static_assert(offsetof(Offer, size) == 8);
static_assert(offsetof(Offer, md5) == 12);
static_assert(offsetof(Offer, crc) == 28);

}
