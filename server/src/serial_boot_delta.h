/*
 * The delta transfer of serial boot (Protocol_delta in serial_boot_proto.h):
 * the pieces of the board's own image that a host may name instead of
 * sending them, and the assembly of a new image from a segment stream.
 */
#pragma once

#include <stdint.h>

#include "serial_boot.h"

struct Mod_info;

namespace Serial_boot {

/// A range of the board's own image, as the inventory lists it.
struct Base_piece
{
  const uint8_t *at;
  uint32_t size;
  uint8_t md5[16];
};

/*
 * The board's own image: where it starts and how many pieces it has. The
 * first Loader_pieces are the loader's, held here; the others are read from
 * the module table when they are listed or copied, or from `listed` where a
 * caller holds all its pieces itself.
 */
struct Base
{
  unsigned long image;
  unsigned count;
  Base_piece loader[Loader_pieces];
  const Mod_info *modules;
  const Base_piece *listed;
};

/*
 * The running loader's own image as pieces: its code and read-only data,
 * which stay as the image file has them while it runs, in two (from its
 * first byte to the parking words, from behind them to its data; digests
 * taken now), then every module's payload. Up to Inventory_max_pieces of
 * them.
 */
void own_base(Base *base);

/*
 * Piece `k` (below base.count) of `base`; its digest, when `md5` is set, is
 * the module table's, or taken over the payload when the table holds none.
 */
Base_piece base_piece(const Base &base, unsigned k, bool md5);

/// The inventory behind Reply_ready: the head, the pieces, their CRC-32.
void send_inventory(Link &link, const Base &base);

/*
 * Assembles the image of `size` bytes at `out` from the segment stream
 * [stream, stream + stream_size). Null when the segments describe exactly
 * `size` bytes and each was well formed (a dictionary within its piece),
 * else the refusal's reason. Nothing is written outside [out, out + size);
 * neither the stream nor the base's pieces may overlap it.
 */
const char *assemble(const uint8_t *stream, uint32_t stream_size, const Base &base, uint8_t *out,
                     uint32_t size);

}
