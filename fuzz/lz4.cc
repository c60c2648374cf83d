/*
 * The loader's LZ4 block decoder against liblz4's LZ4_decompress_safe, on
 * the host: the same verdict on every block and room, and on success the
 * same bytes. The decoder's room is a buffer of exactly that size, so that
 * a write behind it is the sanitizer's finding.
 *
 * Input: a mode byte, two bytes of room (little-endian), then the data.
 *   mode bit 0 clear: the data is the block, decoded into that room
 *   mode bit 0 set:   liblz4 compresses the data; the room is the data's
 *                     size moved by the room's low byte (-16..+16), and
 *                     the block's byte at the room's high byte (modulo its
 *                     size) is XORed with the mode's upper bits
 *
 * The decoder is never more lenient than liblz4: a block it takes, liblz4
 * takes, with the same bytes out. It is stricter on purpose in two ways,
 * where it may refuse what liblz4 takes: a match of offset 0 (liblz4 copies
 * output bytes not yet written, whatever the buffer held), and a block that
 * breaks the format's end rules (lz4_block.h), which liblz4 enforces on
 * some paths only. Blocks liblz4's encoder made, unchanged, it takes all.
 */
#include <lz4.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lz4_block.h"

namespace {

enum : size_t
{
  Head = 3,
  Max_room = 0x10000,
};

struct Case
{
  std::vector<uint8_t> block;
  size_t room;
};

Case make_case(const uint8_t *data, size_t size)
{
  unsigned mode = data[0];
  size_t room = data[1] | size_t{ data[2] } << 8;
  const uint8_t *rest = data + Head;
  size_t n = size - Head;
  if (!(mode & 1))
    return { std::vector<uint8_t>(rest, rest + n), room };

  std::vector<uint8_t> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))) + 1);
  int c = LZ4_compress_default(reinterpret_cast<const char *>(rest),
                               reinterpret_cast<char *>(block.data()), static_cast<int>(n),
                               static_cast<int>(block.size()));
  if (c <= 0)
    abort();
  block.resize(static_cast<size_t>(c));
  long moved = static_cast<long>(n) + static_cast<long>(data[1] % 33) - 16;
  room = moved < 0 ? 0 : static_cast<size_t>(moved);
  block[data[2] % block.size()] ^= static_cast<uint8_t>(mode >> 1);
  return { block, room };
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < Head || size - Head > Max_room)
    return 0;
  Case k = make_case(data, size);

  std::vector<char> theirs(k.room + 1);
  int r = LZ4_decompress_safe(reinterpret_cast<const char *>(k.block.data()), theirs.data(),
                              static_cast<int>(k.block.size()), static_cast<int>(k.room));

  uint8_t *ours = static_cast<uint8_t *>(malloc(k.room ? k.room : 1));
  unsigned long written = 0;
  Lz4::Result v = Lz4::decode_block(k.block.data(), k.block.size(), ours, k.room, &written);

  bool ok = v == Lz4::Result::Ok;
  bool stricter = v == Lz4::Result::Zero_offset || v == Lz4::Result::End_rule;
  bool encoded = (data[0] & 1) && !(data[0] >> 1);
  bool agree = ok ? r >= 0 && written == static_cast<unsigned long>(r)
                      && !memcmp(ours, theirs.data(), written)
                  : r < 0 || (stricter && !encoded);
  if (!agree)
    {
      fprintf(stderr, "liblz4 %d, ours %s with %lu bytes, block %zu bytes, room %zu\n", r,
              Lz4::result_text(v), written, k.block.size(), k.room);
      abort();
    }
  free(ours);
  return 0;
}
