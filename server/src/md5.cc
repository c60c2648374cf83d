/* MD5 as RFC 1321 defines it: 64-byte blocks, four rounds of 16 steps. */
#include <string.h>

#include "md5.h"

namespace {

constexpr uint32_t K[64] = {
  0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
  0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
  0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
  0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
  0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
  0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
  0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
  0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

/* Rotation amounts: four per round, repeated over its 16 steps. */
const uint8_t Shift[4][4] = {
  { 7, 12, 17, 22 }, { 5, 9, 14, 20 }, { 4, 11, 16, 23 }, { 6, 10, 15, 21 }
};

uint32_t rotl(uint32_t v, unsigned n)
{
  return (v << n) | (v >> (32 - n));
}

/*
 * A message word as the block function reads it: one aligned 32-bit load,
 * allowed on memory of any type. MD5 words are little-endian, as the
 * loader's boards and the hosts that test it are.
 */
typedef uint32_t __attribute__((may_alias)) Word;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "MD5 words are read as they lie");

bool word_aligned(const uint8_t *p)
{
  return (reinterpret_cast<uintptr_t>(p) & (alignof(uint32_t) - 1)) == 0;
}

void store_le32(uint8_t *p, uint32_t v)
{
  for (unsigned i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

/*
 * A step's constant with the byte offset of the message word it adds, as one
 * doubleword (the constant in the low word): in a rolled loop one load gives
 * a step both, so it reads no more per step than the unrolled code, whose
 * offsets are immediates. Rounds 1 to 3 run from this table, round 0
 * unrolled.
 */
constexpr uint64_t step(unsigned i)
{
  constexpr uint8_t First[4] = { 0, 1, 5, 0 };
  constexpr uint8_t Stride[4] = { 1, 5, 3, 7 };
  return uint64_t{ 4u * ((First[i / 16] + Stride[i / 16] * (i % 16)) % 16) } << 32 | K[i];
}

struct Steps
{
  alignas(8) uint64_t s[48];
};

constexpr Steps make_steps()
{
  Steps t{};
  for (unsigned i = 0; i < 48; ++i)
    t.s[i] = step(16 + i);
  return t;
}

constexpr Steps Step_table = make_steps();

}

Md5::Md5() : _h{ 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 }, _len(0), _buf{} {}

/*
 * One round: 16 steps with the round's function, in turns of `Unroll` steps
 * (a multiple of 4). A turn of four brings a, b, c, d back to their places
 * and uses each of the round's rotations once, so its steps are unrolled
 * with constant rotations and no register moves. Round 0 is one turn of 16;
 * the others are loops of four turns of four: a quarter of their code for
 * under an instruction more per step (the "-verify" bench's limit).
 */
template <unsigned Round, unsigned Unroll, typename F>
inline void md5_round(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, const uint8_t *m, F f)
{
  static_assert(Round == 0 ? Unroll == 16 : Unroll % 4 == 0, "round 0 has no table");
  const uint64_t *s = Step_table.s + (Round ? 16 * (Round - 1) : 0), *end = s + 16;
  do
    {
#pragma GCC unroll 16
      for (unsigned j = 0; j < Unroll; ++j)
        {
          uint64_t st = Round ? s[j] : step(j);
          uint32_t word = *reinterpret_cast<const Word *>(m + static_cast<uint32_t>(st >> 32));
          uint32_t sum = a + f(b, c, d) + static_cast<uint32_t>(st) + word;
          a = d;
          d = c;
          c = b;
          b = b + rotl(sum, Shift[Round][j % 4]);
        }
      s += Unroll;
    }
  while (s != end);
}

/*
 * One block, its message words read straight from memory: with the MMU off
 * an unaligned word load faults, so update() passes only aligned blocks.
 */
void Md5::block(const uint8_t *m)
{
  uint32_t a = _h[0], b = _h[1], c = _h[2], d = _h[3];
  md5_round<0, 16>(a, b, c, d, m,
                   [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); });
  md5_round<1, 4>(a, b, c, d, m,
                  [](uint32_t x, uint32_t y, uint32_t z) { return (z & x) | (~z & y); });
  md5_round<2, 4>(a, b, c, d, m, [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; });
  md5_round<3, 4>(a, b, c, d, m, [](uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); });
  _h[0] += a;
  _h[1] += b;
  _h[2] += c;
  _h[3] += d;
}

void Md5::update(const void *data, unsigned long len)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  unsigned used = static_cast<unsigned>(_len % 64);
  _len += len;

  if (used)
    {
      unsigned take = 64 - used < len ? 64 - used : static_cast<unsigned>(len);
      memcpy(_buf + used, p, take);
      p += take;
      len -= take;
      if (used + take < 64)
        return;
      block(_buf);
    }
  /* Module payloads are page-aligned: the copy is for other callers. */
  for (; len >= 64; p += 64, len -= 64)
    if (word_aligned(p))
      block(p);
    else
      {
        memcpy(_buf, p, 64);
        block(_buf);
      }
  memcpy(_buf, p, len);
}

void Md5::finish(uint8_t digest[Digest_size])
{
  uint64_t bits = _len * 8;
  static const uint8_t pad[64] = { 0x80 };
  unsigned used = static_cast<unsigned>(_len % 64);
  update(pad, used < 56 ? 56 - used : 120 - used);

  uint8_t len_le[8];
  store_le32(len_le, static_cast<uint32_t>(bits));
  store_le32(len_le + 4, static_cast<uint32_t>(bits >> 32));
  update(len_le, 8);

  for (unsigned i = 0; i < 4; ++i)
    store_le32(digest + 4 * i, _h[i]);
}

void md5_hex(const void *data, unsigned long len, char hex[Md5::Hex_size + 1])
{
  static const char digits[] = "0123456789abcdef";
  Md5 md5;
  md5.update(data, len);
  uint8_t d[Md5::Digest_size];
  md5.finish(d);
  for (unsigned i = 0; i < Md5::Digest_size; ++i)
    {
      hex[2 * i] = digits[d[i] >> 4];
      hex[2 * i + 1] = digits[d[i] & 15];
    }
  hex[Md5::Hex_size] = '\0';
}
