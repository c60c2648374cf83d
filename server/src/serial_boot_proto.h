/*
 * The serial boot protocol: a new image over the console UART, spoken by the
 * loader ("-serialboot") and by `ignistart-image send` / `run --send`.
 *
 *   loader: Serial_announce, on the same line Serial_announce_params
 *           (protocol version, Window_blocks); a version 1 loader prints
 *           the announcement alone
 *   host:   Offer                                (100 bytes; version 2: 36,
 *                                                 no `sig_head`, CRC at 32;
 *                                                 version 1: 32, no `rate`
 *                                                 either, CRC at 28)
 *   loader: Reply_ready | Reply_refused          (refused: a text line with
 *                                                 the reason follows)
 *           version 2 and later: Reply_ready is followed by the rate the
 *           loader switches to (32 bits), 0 when it stays at the console's
 *           rate
 *   rate:   both switch; the host sends Rate_confirm, the loader answers
 *           Reply_rate_ok; a side that has not heard the other within
 *           Rate_confirm_ms returns to the console's rate and goes on there
 *           the block phase ends at that rate, with the last block's reply or
 *           a refusal; then both return to the console's rate (the loader
 *           stays silent Rate_settle_ms) for the reason line and the verdict
 *   host:   blocks: min(Block_size, left) bytes, then their CRC-32 (LE); up
 *           to Window_blocks of them before the first reply (version 1: one)
 *   loader: Reply_block_ok                       (one byte per good block)
 *         | Reply_block_again                    (a block failed its check: the
 *                                                 loader dropped it and all that
 *                                                 followed and waited for the
 *                                                 line to fall quiet; the host
 *                                                 sends from that block on)
 *         | Reply_refused                        (a reason line follows)
 *   ...     until the image's size is sent
 *   loader: Reply_done (the digest matched, the image is one this loader can
 *           enter: it does) | Reply_bad_digest (the loader asks again)
 *         | Reply_refused + reason line          (not an image for this loader)
 *
 * The loader polls the UART without interrupts and does no more per byte
 * than store it and fold it into the block's CRC, so it keeps pace with the
 * line. It digests the blocks that passed their CRC while the UART has
 * nothing for it, in pieces short enough for its receive FIFO, and the rest
 * once the last block is in: the MD5, and the SHA-512 of a signed image's
 * Ed25519 check, which hashes the signature's R and key before the image
 * (an offer of version 3 names them; with an older host the loader hashes
 * all of it after the last block). A block whose CRC does not
 * match is sent again, at most Block_retries times. Between two bytes of an
 * offer or a block the loader waits at most Byte_timeout_ms; then the
 * transfer counts as stopped and the loader asks again, until its waiting
 * time is over. A refusal is final for that image: the host does not offer
 * it again. The loader never enters a partial image.
 *
 * All numbers are little-endian. CRC-32 is the reflected 0xEDB88320
 * polynomial (as zlib's crc32()); MD5 is over the whole image. The
 * announcement names the highest version the loader takes: a host speaks
 * the highest one both know (Protocol_delta below builds on version 3).
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Serial_boot {

/// The line the loader prints when it waits for an image; the host looks
/// for it on the console.
#define SERIAL_BOOT_ANNOUNCE "Q7 serial boot: waiting for an image"
/// Behind the announcement on its line: the protocol version and the window.
#define SERIAL_BOOT_ANNOUNCE_PARAMS " (protocol %u, %u blocks in a row)"

enum : uint32_t
{
  Offer_magic = 0x42533751, ///< "Q7SB" in memory order
  Protocol_version = 3,
  Protocol_version_2 = 2,
  Protocol_version_1 = 1,
  Block_size = 1024,
  Block_retries = 8,
  Byte_timeout_ms = 1000,
  Default_wait_ms = 3000,    ///< how long the loader waits for an offer
  Window_blocks = 64,        ///< blocks the host may send before the first reply
  Drain_quiet_ms = 250,      ///< a damaged block: the line is quiet this long, then "again"
  Rate_confirm = 0x52375154, ///< "TQ7R" in memory order: the host at the new rate
  Rate_confirm_ms = 1000,
  Rate_settle_ms = 50,    ///< after the block phase: the loader back at the console's rate, silent
  Rate_tolerance_pct = 2, ///< how far the loader's rate may lie from the request
};

enum : uint8_t
{
  Reply_ready = 'A',
  Reply_refused = 'N',
  Reply_block_ok = 'K',
  Reply_block_again = 'R',
  Reply_done = 'D',
  Reply_bad_digest = 'M',
  Reply_rate_ok = 'F',
};

/// What the host sends first (version 3; version 2 has no `sig_head`,
/// version 1 no `rate` either: the CRC follows the last field they have).
struct Offer
{
  uint32_t magic;   ///< Offer_magic
  uint32_t version; ///< Protocol_version
  uint32_t size;    ///< the image's size in bytes, at least 1
  uint8_t md5[16];  ///< MD5 of the whole image
  uint32_t rate;    ///< the baud rate the host asks for; 0: the console's
  /// A signed image: the first 32 bytes of its signature (R) and the key of
  /// its signature record, what Ed25519's SHA-512 takes before the image;
  /// zeros for an image without a signature record.
  uint8_t sig_head[64];
  uint32_t crc; ///< CRC-32 of the bytes before it
};

enum : uint32_t
{
  Offer_v1_size = 32, ///< magic, version, size, md5, crc
  Offer_v2_size = 36, ///< magic, version, size, md5, rate, crc
};

static_assert(sizeof(Offer) == 100);
static_assert(offsetof(Offer, magic) == 0);
static_assert(offsetof(Offer, version) == 4);
static_assert(offsetof(Offer, size) == 8);
static_assert(offsetof(Offer, md5) == 12);
static_assert(offsetof(Offer, rate) == 28);
static_assert(offsetof(Offer, sig_head) == 32);
static_assert(offsetof(Offer, crc) == 96);

/// The size of an offer of `version` (1 to Protocol_version).
constexpr uint32_t offer_size(uint32_t version)
{
  return version == Protocol_version_1   ? uint32_t{ Offer_v1_size }
         : version == Protocol_version_2 ? uint32_t{ Offer_v2_size }
                                         : uint32_t{ sizeof(Offer) };
}

/*
 * The delta transfer (Protocol_delta): the host sends only what the board
 * does not hold already, compressed.
 *
 *   host:   Offer_delta                          (108 bytes: the fields of an
 *                                                 Offer, `sig_head` behind
 *                                                 `rate`, then `stream_size`
 *                                                 and `flags`)
 *   loader: Reply_ready and the rate word as for version 3; the rate switch
 *   loader: its Inventory at the rate in use: an Inventory_head, `count`
 *           Piece records, the CRC-32 of both
 *   host:   the segment stream, `stream_size` bytes, in blocks and window as
 *           any image (the replies as there)
 *   loader: Reply_done | Reply_refused + reason line, as there; a stream
 *           that assembles into bytes of another digest is refused too
 *
 * Offer_flag_inventory_only (`send --dry-run`): the loader answers
 * Reply_ready, the rate it would switch to (it does not), and its inventory
 * at the console's rate, then announces itself again, its waiting time
 * started anew as after any offer that brought no image; no blocks follow.
 *
 * The pieces are the board's own image as it lies in RAM at its link
 * address: first the loader's code and read-only data, which stay as the
 * image file has them while the loader runs, in Loader_pieces ranges (from
 * the image's first byte to the parking words, and from behind them to the
 * loader's data; a loader of protocol 4 lists one piece instead, up to the
 * module area, whose data and parking words have changed since it started),
 * then every module's payload in the module table's order. A host reuses a
 * piece whose size and MD5 are those of a range of the new image: a
 * payload of the new image, or the range at the piece's own offset.
 *
 * The segment stream is a sequence of Segment records (12 bytes, read
 * bytewise: the stream keeps no alignment) that describe the new image
 * front to back:
 *   Segment_piece   `size` bytes equal to piece `arg` (`size` is its size)
 *   Segment_lz4     `size` bytes decoded from the `arg` bytes behind the
 *                   record: one LZ4 block (no frame, no dictionary: its
 *                   matches reach no byte before the segment), exactly
 *                   `size` out
 *   Segment_stored  `size` bytes as they stand behind the record; `arg`
 *                   equals `size`
 *   Segment_lz4_dict (protocol 5) as Segment_lz4, but a Dict_ref follows
 *                   the record, before the block: the block's matches may
 *                   reach back past the segment's first byte into the
 *                   dictionary, `size` bytes of piece `piece` from its byte
 *                   `offset`, taken as if they lay right before the
 *                   segment's first byte (LZ4's "dictionary": at most
 *                   Dict_max bytes, at least 1); `arg` counts the
 *                   block's bytes alone, the Dict_ref's 12 come on top
 * A host sends a literal range in chunks of at most Segment_chunk bytes,
 * each as LZ4 only when that is smaller than stored, so data that does not
 * compress costs sizeof(Segment) per chunk more than a plain transfer. The
 * loader stages the stream below the image's place in its window, then
 * assembles the image there; the offer's `size` and `md5` are the assembled
 * image's, and it is checked as any received image (its digest, its
 * header, its signature when the loader's own image trusts keys).
 */
/*
 * Protocol 5 is protocol 4 with Segment_lz4_dict: a host that holds the
 * board's image file (`send --base`) compresses a changed module against
 * the board's older one. Its offer is an Offer_delta of version 5; a loader
 * of protocol 5 takes offers of version 4 too, and a host speaks 5 only to
 * a loader that announces it.
 */
enum : uint32_t
{
  Protocol_delta = 4,
  Protocol_delta_dict = 5,
  Loader_pieces = 2, ///< protocol 5: the loader's code and read-only data in two pieces
  Segment_lz4_dict = 4,
  Dict_max = 0x10000, ///< LZ4's offsets reach 65,535 bytes back
  Offer_flag_inventory_only = 1,
  Inventory_magic = 0x56493751, ///< "Q7IV" in memory order
  Inventory_max_pieces = 256,   ///< the loader's pieces, then as many payloads as fit
  Segment_piece = 1,
  Segment_lz4 = 2,
  Segment_stored = 3,
  Segment_chunk = 0x10000,
};

struct Offer_delta
{
  uint32_t magic;       ///< Offer_magic
  uint32_t version;     ///< Protocol_delta or Protocol_delta_dict
  uint32_t size;        ///< the assembled image's size in bytes
  uint8_t md5[16];      ///< MD5 of the assembled image
  uint32_t rate;        ///< the baud rate the host asks for; 0: the console's
  uint8_t sig_head[64]; ///< a signed image: its signature's R and key; else zeros
  uint32_t stream_size; ///< bytes of the segment stream (0 with inventory only)
  uint32_t flags;       ///< Offer_flag_*
  uint32_t crc;         ///< CRC-32 of the bytes before it
};

static_assert(sizeof(Offer_delta) == 108);
static_assert(offsetof(Offer_delta, version) == 4);
static_assert(offsetof(Offer_delta, size) == 8);
static_assert(offsetof(Offer_delta, md5) == 12);
static_assert(offsetof(Offer_delta, rate) == 28);
static_assert(offsetof(Offer_delta, sig_head) == 32);
static_assert(offsetof(Offer_delta, stream_size) == 96);
static_assert(offsetof(Offer_delta, flags) == 100);
static_assert(offsetof(Offer_delta, crc) == 104);

struct Inventory_head
{
  uint32_t magic; ///< Inventory_magic
  uint32_t count; ///< Piece records behind it, 1 to Inventory_max_pieces
};

struct Piece
{
  uint32_t offset; ///< where it lies in the board's image
  uint32_t size;
  uint8_t md5[16];
};

static_assert(sizeof(Inventory_head) == 8);
static_assert(sizeof(Piece) == 24);
static_assert(offsetof(Piece, size) == 4);
static_assert(offsetof(Piece, md5) == 8);

struct Segment
{
  uint32_t kind; ///< Segment_piece, Segment_lz4, Segment_stored or Segment_lz4_dict
  uint32_t size; ///< bytes it adds to the image, at least 1
  uint32_t arg;  ///< the piece's index, or the stream bytes behind the record
};

static_assert(sizeof(Segment) == 12);
static_assert(offsetof(Segment, size) == 4);
static_assert(offsetof(Segment, arg) == 8);

/// Behind a Segment_lz4_dict record: where its dictionary lies on the board.
struct Dict_ref
{
  uint32_t piece;  ///< the piece's index in the inventory
  uint32_t offset; ///< the dictionary's first byte within the piece
  uint32_t size;   ///< its bytes, 1 to Dict_max, within the piece
};

static_assert(sizeof(Dict_ref) == 12);
static_assert(offsetof(Dict_ref, offset) == 4);
static_assert(offsetof(Dict_ref, size) == 8);

}
