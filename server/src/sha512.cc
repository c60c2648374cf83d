/* SHA-512 as FIPS 180-4 defines it: 128-byte blocks, 80 rounds each. */
#include <string.h>

#include "sha512.h"

namespace {

/* The first 64 bits of the fractional parts of the cube roots of the
   first 80 primes. */
const uint64_t K[80] = {
  0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
  0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
  0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
  0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
  0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
  0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
  0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
  0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
  0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
  0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
  0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
  0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
  0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
  0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
  0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
  0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
  0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
  0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
  0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
  0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
};

/* The first 64 bits of the fractional parts of the square roots of the
   first 8 primes. */
const uint64_t Initial[8] = {
  0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
  0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull,
};

#define SHA512_INLINE inline __attribute__((always_inline))

SHA512_INLINE uint64_t rotr(uint64_t v, unsigned n)
{
  return (v >> n) | (v << (64 - n));
}

SHA512_INLINE uint64_t load_be64(const uint8_t *p)
{
  uint32_t hi = uint32_t{ p[0] } << 24 | uint32_t{ p[1] } << 16 | uint32_t{ p[2] } << 8 | p[3];
  uint32_t lo = uint32_t{ p[4] } << 24 | uint32_t{ p[5] } << 16 | uint32_t{ p[6] } << 8 | p[7];
  return uint64_t{ hi } << 32 | lo;
}

void store_be64(uint8_t *p, uint64_t v)
{
  for (unsigned i = 8; i-- > 0; v >>= 8)
    p[i] = static_cast<uint8_t>(v);
}

/*
 * One round on the working variables a..h, which the caller passes rotated
 * by one place each round instead of moving them: only d and h change.
 */
SHA512_INLINE void round(uint64_t a, uint64_t b, uint64_t c, uint64_t &d, uint64_t e, uint64_t f,
                         uint64_t g, uint64_t &h, uint64_t kw)
{
  h += (rotr(e, 14) ^ rotr(e, 18) ^ rotr(e, 41)) + ((e & f) ^ (~e & g)) + kw;
  d += h;
  h += (rotr(a, 28) ^ rotr(a, 34) ^ rotr(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
}

}

Sha512::Sha512() : _len(0)
{
  memcpy(_h, Initial, sizeof(_h));
}

/* The message schedule is kept as a ring of 16 words. The working
   variables live in registers for a run of rounds and in _v between runs. */
void Sha512::run_rounds(unsigned from, unsigned to)
{
  uint64_t *w = _w;
  uint64_t a = _v[0], b = _v[1], c = _v[2], d = _v[3], e = _v[4], f = _v[5], g = _v[6], h = _v[7];
  auto kw = [w](unsigned i) {
    if (i >= 16)
      {
        uint64_t w15 = w[(i - 15) & 15], w2 = w[(i - 2) & 15];
        uint64_t s0 = rotr(w15, 1) ^ rotr(w15, 8) ^ (w15 >> 7);
        uint64_t s1 = rotr(w2, 19) ^ rotr(w2, 61) ^ (w2 >> 6);
        w[i & 15] += s0 + w[(i - 7) & 15] + s1;
      }
    return K[i] + w[i & 15];
  };
  for (unsigned i = from; i < to; ++i)
    {
      uint64_t t = h;
      round(a, b, c, d, e, f, g, t, kw(i));
      h = g;
      g = f;
      f = e;
      e = d;
      d = c;
      c = b;
      b = a;
      a = t;
    }
  _v[0] = a;
  _v[1] = b;
  _v[2] = c;
  _v[3] = d;
  _v[4] = e;
  _v[5] = f;
  _v[6] = g;
  _v[7] = h;
}

void Sha512::begin_block(const uint8_t *p)
{
  for (unsigned i = 0; i < 16; ++i)
    _w[i] = load_be64(p + 8 * i);
  memcpy(_v, _h, sizeof(_v));
  _round = 0;
  _len += Block_size;
}

bool Sha512::rounds(unsigned n)
{
  unsigned to = Rounds - _round < n ? Rounds : _round + n;
  run_rounds(_round, to);
  _round = to;
  if (to < Rounds)
    return false;
  for (unsigned i = 0; i < 8; ++i)
    _h[i] += _v[i];
  return true;
}

void Sha512::block(const uint8_t *p)
{
  begin_block(p);
  _len -= Block_size; // update() and finish() count the bytes themselves
  rounds(Rounds);
}

void Sha512::update(const void *data, unsigned long len)
{
  if (len == 0)
    return;
  const uint8_t *p = static_cast<const uint8_t *>(data);
  unsigned used = static_cast<unsigned>(_len % Block_size);
  _len += len;
  if (used)
    {
      unsigned take = Block_size - used;
      if (len < take)
        {
          memcpy(_buf + used, p, len);
          return;
        }
      memcpy(_buf + used, p, take);
      block(_buf);
      p += take;
      len -= take;
    }
  for (; len >= Block_size; p += Block_size, len -= Block_size)
    block(p);
  memcpy(_buf, p, len);
}

/* The padding: 0x80, zeros, and the message length in bits as a 128-bit
   big-endian number at the end of the last block. */
void Sha512::finish(uint8_t digest[Digest_size])
{
  uint64_t bits = _len * 8;
  unsigned used = static_cast<unsigned>(_len % Block_size);
  _buf[used++] = 0x80;
  if (used > Block_size - 16)
    {
      memset(_buf + used, 0, Block_size - used);
      block(_buf);
      used = 0;
    }
  memset(_buf + used, 0, Block_size - 8 - used);
  store_be64(_buf + Block_size - 8, bits);
  block(_buf);
  for (unsigned i = 0; i < 8; ++i)
    store_be64(digest + 8 * i, _h[i]);
}
