/*
 * The loader's LZ4 block decoder against liblz4's
 * LZ4_decompress_safe_usingDict, on the host: the same verdict on every
 * block, room and dictionary, and on success the same bytes. The decoder's
 * room and the dictionary are buffers of exactly their size, apart from each
 * other, so that a write behind the room or a read outside the dictionary is
 * the sanitizer's finding (and liblz4 takes the dictionary as an external
 * one, not as a prefix of the output).
 *
 * Input: a mode byte, two bytes of room and two of dictionary size
 * (little-endian), then the data. The dictionary is the data's first bytes
 * (as many as there are, up to its size; none for size 0: LZ4_decompress_safe
 * then), the rest is:
 *   mode bit 0 clear: the block, decoded into that room
 *   mode bit 0 set:   what liblz4 compresses against the dictionary; the
 *                     room is its size moved by the room's low byte
 *                     (-16..+16), and the block's byte at the room's high
 *                     byte (modulo its size) is XORed with the mode's upper
 *                     bits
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
  Head = 5,
  Max_data = 0x20000, ///< a full dictionary and a block of 64 KiB
};

/// A buffer of exactly `n` bytes (one for 0), of its own on the heap.
struct Exact
{
  uint8_t *at;
  size_t size;

  Exact(const uint8_t *from, size_t n) : at(static_cast<uint8_t *>(malloc(n ? n : 1))), size(n)
  {
    if (from && n)
      memcpy(at, from, n);
  }
  ~Exact() { free(at); }
  Exact(const Exact &) = delete;
  Exact &operator=(const Exact &) = delete;
};

struct Case
{
  std::vector<uint8_t> block;
  size_t room;
};

/// liblz4's block of `src` against the dictionary.
std::vector<uint8_t> compressed(const Exact &dict, const uint8_t *src, size_t n)
{
  std::vector<uint8_t> block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))) + 1);
  LZ4_stream_t *stream = LZ4_createStream();
  if (!stream)
    abort();
  LZ4_loadDict(stream, reinterpret_cast<const char *>(dict.at), static_cast<int>(dict.size));
  int c = LZ4_compress_fast_continue(stream, reinterpret_cast<const char *>(src),
                                     reinterpret_cast<char *>(block.data()), static_cast<int>(n),
                                     static_cast<int>(block.size()), 1);
  LZ4_freeStream(stream);
  if (c <= 0)
    abort();
  block.resize(static_cast<size_t>(c));
  return block;
}

Case make_case(const uint8_t *data, const Exact &dict, const uint8_t *rest, size_t n)
{
  unsigned mode = data[0];
  size_t room = data[1] | size_t{ data[2] } << 8;
  if (!(mode & 1))
    return { std::vector<uint8_t>(rest, rest + n), room };

  std::vector<uint8_t> block = compressed(dict, rest, n);
  long moved = static_cast<long>(n) + static_cast<long>(data[1] % 33) - 16;
  room = moved < 0 ? 0 : static_cast<size_t>(moved);
  block[data[2] % block.size()] ^= static_cast<uint8_t>(mode >> 1);
  return { block, room };
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < Head || size - Head > Max_data)
    return 0;
  size_t n = size - Head, dict_size = data[3] | size_t{ data[4] } << 8;
  dict_size = dict_size < n ? dict_size : n;
  Exact dict(data + Head, dict_size);
  Case k = make_case(data, dict, data + Head + dict_size, n - dict_size);

  std::vector<char> theirs(k.room + 1);
  int r = LZ4_decompress_safe_usingDict(
    reinterpret_cast<const char *>(k.block.data()), theirs.data(), static_cast<int>(k.block.size()),
    static_cast<int>(k.room), reinterpret_cast<const char *>(dict.at), static_cast<int>(dict.size));

  Exact ours(nullptr, k.room);
  unsigned long written = 0;
  Lz4::Result v = Lz4::decode_block(k.block.data(), k.block.size(), ours.at, k.room, &written,
                                    dict.at, dict.size);

  bool ok = v == Lz4::Result::Ok;
  bool stricter = v == Lz4::Result::Zero_offset || v == Lz4::Result::End_rule;
  bool encoded = (data[0] & 1) && !(data[0] >> 1);
  bool agree = ok ? r >= 0 && written == static_cast<unsigned long>(r)
                      && !memcmp(ours.at, theirs.data(), written)
                  : r < 0 || (stricter && !encoded);
  if (!agree)
    {
      fprintf(stderr, "liblz4 %d, ours %s with %lu bytes, block %zu bytes, room %zu, dict %zu\n", r,
              Lz4::result_text(v), written, k.block.size(), k.room, dict.size);
      abort();
    }
  return 0;
}
