/*
 * Ed25519 verification: the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2
 * over GF(p), p = 2^255 - 19, with base point B of prime order L.
 *
 * Field elements are ten signed limbs of 26 and 25 bits alternately (limb i
 * weighs 2^ceil(25.5 i)), so that limb products fit in 64 bits on a 32-bit
 * CPU; every operation ends with a carry that keeps each limb below 2^26 in
 * magnitude. Points are in extended coordinates (X : Y : Z : T), x = X/Z,
 * y = Y/Z, xy = T/Z: one complete addition formula adds any two points, and
 * a doubling formula saves a multiplication where the points are equal.
 */
#include <string.h>

#include "ed25519.h"
#include "sha512.h"

namespace Ed25519 {

namespace {

enum : unsigned
{
  Limbs = 10,
  Bytes = 32
};

struct Fe
{
  int32_t v[Limbs];
};

unsigned limb_bits(unsigned i)
{
  return i & 1 ? 25 : 26;
}

/* Constants in limb form. */
const Fe Zero = { { 0 } };
const Fe One = { { 1 } };
/// d = -121665 / 121666
const Fe D = { { 56195235, 13857412, 51736253, 6949390, 114729, 24766616, 60832955, 30306712,
                 48412415, 21499315 } };
/// A square root of -1.
const Fe Sqrt_m1 = { { 34513072, 25610706, 9377949, 3500415, 12389472, 33281959, 41962654, 31548777,
                       326685, 11406482 } };
const Fe Base_x = { { 52811034, 25909283, 16144682, 17082669, 27570973, 30858332, 40966398, 8378388,
                      20764389, 8758491 } };
const Fe Base_y = { { 40265304, 26843545, 13421772, 20132659, 26843545, 6710886, 53687091, 13421772,
                      40265318, 26843545 } };
/* Exponents, little-endian: p - 2 (the inverse) and (p - 5) / 8 (the
   square root's power). */
const uint8_t Exp_invert[Bytes] = { 0xeb, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f };
const uint8_t Exp_sqrt[Bytes] = { 0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                  0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f };

/// The group order L = 2^252 + 27742317777372353535851937790883648493.
const uint8_t Order[Bytes] = { 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10 };

/* Each limb below its weight's bound; the top carry comes back as 19 times
   itself (2^255 = 19 mod p). Floor division by a power of two, also for
   negative limbs, written as multiplications to stay clear of shifting
   negative values. */
Fe carry(int64_t h[Limbs])
{
  for (unsigned i = 0; i <= Limbs; ++i)
    {
      unsigned l = i % Limbs;
      int64_t c = h[l] >> limb_bits(l);
      h[l] -= c * (int64_t{ 1 } << limb_bits(l));
      if (l == Limbs - 1)
        h[0] += 19 * c;
      else
        h[l + 1] += c;
    }
  Fe r;
  for (unsigned i = 0; i < Limbs; ++i)
    r.v[i] = static_cast<int32_t>(h[i]);
  return r;
}

Fe add(const Fe &f, const Fe &g)
{
  int64_t h[Limbs];
  for (unsigned i = 0; i < Limbs; ++i)
    h[i] = int64_t{ f.v[i] } + g.v[i];
  return carry(h);
}

Fe sub(const Fe &f, const Fe &g)
{
  int64_t h[Limbs];
  for (unsigned i = 0; i < Limbs; ++i)
    h[i] = int64_t{ f.v[i] } - g.v[i];
  return carry(h);
}

/* Limb i times limb j lands at limb i + j, once more doubled when both are
   odd (their weights' half bits add up); past limb 9 it wraps as 19 times. */
Fe mul(const Fe &f, const Fe &g)
{
  int32_t g19[Limbs];
  for (unsigned j = 0; j < Limbs; ++j)
    g19[j] = 19 * g.v[j];
  int64_t h[Limbs] = {};
  for (unsigned i = 0; i < Limbs; ++i)
    {
      int32_t fi[2] = { f.v[i], i & 1 ? 2 * f.v[i] : f.v[i] };
      for (unsigned j = 0; j < Limbs - i; ++j)
        h[i + j] += int64_t{ fi[j & 1] } * g.v[j];
      for (unsigned j = Limbs - i; j < Limbs; ++j)
        h[i + j - Limbs] += int64_t{ fi[j & 1] } * g19[j];
    }
  return carry(h);
}

/* The square through the general product: a routine of its own that takes
   each cross product once spares about 1% of a verification's instructions
   and costs 256 bytes of a loader that must stay within 16 pages. */
Fe sq(const Fe &f)
{
  return mul(f, f);
}

/// f to the power `e` (256 bits, little-endian), square and multiply.
Fe power(const Fe &f, const uint8_t e[Bytes])
{
  Fe r = One;
  for (unsigned i = 8 * Bytes; i-- > 0;)
    {
      r = sq(r);
      if ((e[i / 8] >> (i % 8)) & 1)
        r = mul(r, f);
    }
  return r;
}

/// The low 255 bits of `s`; bit 255 is left to the caller.
Fe from_bytes(const uint8_t s[Bytes])
{
  Fe r;
  unsigned pos = 0;
  for (unsigned i = 0; i < Limbs; ++i)
    {
      uint64_t w = 0;
      for (unsigned b = 0; b < 5 && pos / 8 + b < Bytes; ++b)
        w |= uint64_t{ s[pos / 8 + b] } << (8 * b);
      r.v[i] = static_cast<int32_t>((w >> (pos % 8)) & ((1u << limb_bits(i)) - 1));
      pos += limb_bits(i);
    }
  return r;
}

/*
 * The canonical encoding, below p. After the carry, the value h lies in
 * (-p, 2p); q = floor((h + 19) / 2^255), computed exactly limb by limb, is
 * the multiple of p to take away: h - q p = h + 19 q - q 2^255.
 */
void to_bytes(uint8_t s[Bytes], const Fe &f)
{
  int64_t h[Limbs];
  for (unsigned i = 0; i < Limbs; ++i)
    h[i] = f.v[i];
  Fe c = carry(h);
  for (unsigned i = 0; i < Limbs; ++i)
    h[i] = c.v[i];

  int64_t q = 19;
  for (unsigned i = 0; i < Limbs; ++i)
    q = (h[i] + q) >> limb_bits(i);
  h[0] += 19 * q;
  for (unsigned i = 0; i + 1 < Limbs; ++i)
    {
      int64_t k = h[i] >> limb_bits(i);
      h[i] -= k * (int64_t{ 1 } << limb_bits(i));
      h[i + 1] += k;
    }
  h[Limbs - 1] &= (int64_t{ 1 } << limb_bits(Limbs - 1)) - 1;

  uint64_t acc = 0;
  unsigned bits = 0, out = 0;
  for (unsigned i = 0; i < Limbs; ++i)
    {
      acc |= static_cast<uint64_t>(h[i]) << bits;
      bits += limb_bits(i);
      for (; bits >= 8; bits -= 8, acc >>= 8)
        s[out++] = static_cast<uint8_t>(acc);
    }
  s[out] = static_cast<uint8_t>(acc);
}

bool equal(const Fe &f, const Fe &g)
{
  uint8_t a[Bytes], b[Bytes];
  to_bytes(a, f);
  to_bytes(b, g);
  return memcmp(a, b, Bytes) == 0;
}

unsigned parity(const Fe &f)
{
  uint8_t s[Bytes];
  to_bytes(s, f);
  return s[0] & 1;
}

struct Point
{
  Fe x, y, z, t;
};

const Point Identity = { Zero, One, One, Zero };
/// The base point, its T = x y computed: 80 bytes of constants fewer for
/// one product per verification.
Point base()
{
  return { Base_x, Base_y, One, mul(Base_x, Base_y) };
}

/* The unified addition for a = -1 in extended coordinates; complete on
   this curve (d is not a square): it adds any two points, equal or not. */
Point add(const Point &p, const Point &q)
{
  Fe a = mul(sub(p.y, p.x), sub(q.y, q.x));
  Fe b = mul(add(p.y, p.x), add(q.y, q.x));
  Fe c = mul(mul(p.t, D), add(q.t, q.t)); // 2 d, without a constant of its own
  Fe d = mul(add(p.z, p.z), q.z);
  Fe e = sub(b, a), f = sub(d, c), g = add(d, c), h = add(b, a);
  return { mul(e, f), mul(g, h), mul(f, g), mul(e, h) };
}

/* 2p in four squarings and four multiplications; T is not read. */
Point twice(const Point &p)
{
  Fe a = sq(p.x), b = sq(p.y), zz = sq(p.z);
  Fe c = add(zz, zz);
  Fe e = sub(sub(sq(add(p.x, p.y)), a), b);
  Fe g = sub(b, a), f = sub(g, c), h = sub(sub(Zero, a), b);
  return { mul(e, f), mul(g, h), mul(f, g), mul(e, h) };
}

Point negate(const Point &p)
{
  return { sub(Zero, p.x), p.y, p.z, sub(Zero, p.t) };
}

/*
 * The point of a 32-byte encoding: y from the low 255 bits, x from
 * x^2 = (y^2 - 1) / (d y^2 + 1), taken as u v^3 (u v^7)^((p-5)/8) and
 * fixed by sqrt(-1) when its square comes out as -u/v; bit 255 picks the
 * sign. False when there is no such x.
 */
bool decode(Point *p, const uint8_t s[Bytes])
{
  Fe y = from_bytes(s);
  Fe y2 = sq(y);
  Fe u = sub(y2, One);
  Fe v = add(mul(y2, D), One);
  Fe v3 = mul(sq(v), v);
  Fe x = mul(mul(u, v3), power(mul(u, mul(sq(v3), v)), Exp_sqrt));
  Fe vx2 = mul(v, sq(x));
  if (!equal(vx2, u))
    {
      if (!equal(vx2, sub(Zero, u)))
        return false;
      x = mul(x, Sqrt_m1);
    }
  if (parity(x) != (s[Bytes - 1] >> 7))
    x = sub(Zero, x);
  *p = { x, y, One, mul(x, y) };
  return true;
}

void encode(uint8_t s[Bytes], const Point &p)
{
  Fe zi = power(p.z, Exp_invert);
  to_bytes(s, mul(p.y, zi));
  s[Bytes - 1] |= static_cast<uint8_t>(parity(mul(p.x, zi)) << 7);
}

/* Scalars: little-endian 256-bit numbers in bytes. */

bool below_order(const uint8_t s[Bytes])
{
  for (unsigned i = Bytes; i-- > 0;)
    if (s[i] != Order[i])
      return s[i] < Order[i];
  return false;
}

/// r -= L when r >= L, on r below 2L (33 bytes: one bit above 2^256).
void reduce_once(uint8_t r[Bytes + 1])
{
  uint8_t t[Bytes + 1];
  int borrow = 0;
  for (unsigned i = 0; i <= Bytes; ++i)
    {
      int v = r[i] - (i < Bytes ? Order[i] : 0) - borrow;
      borrow = v < 0;
      t[i] = static_cast<uint8_t>(v);
    }
  if (!borrow)
    memcpy(r, t, sizeof(t));
}

/// The 512-bit little-endian `h` modulo L, one bit at a time from the top.
void reduce_wide(uint8_t out[Bytes], const uint8_t h[2 * Bytes])
{
  uint8_t r[Bytes + 1] = {};
  for (unsigned bit = 16 * Bytes; bit-- > 0;)
    {
      unsigned in = (h[bit / 8] >> (bit % 8)) & 1;
      for (unsigned i = 0; i <= Bytes; ++i)
        {
          unsigned next = r[i] >> 7;
          r[i] = static_cast<uint8_t>((r[i] << 1) | in);
          in = next;
        }
      reduce_once(r);
    }
  memcpy(out, r, Bytes);
}

unsigned bit_of(const uint8_t s[Bytes], unsigned i)
{
  return (s[i / 8] >> (i % 8)) & 1;
}

/// [a]B + [b]P, both scalars below 2^253, by one shared run of doublings.
Point double_mul(const uint8_t a[Bytes], const Point &p, const uint8_t b[Bytes])
{
  const Point g = base();
  const Point table[4] = { Identity, g, p, add(g, p) };
  Point r = Identity;
  for (unsigned i = 253; i-- > 0;)
    {
      r = twice(r);
      unsigned pick = bit_of(a, i) | bit_of(b, i) << 1;
      if (pick)
        r = add(r, table[pick]);
    }
  return r;
}

/* The low 255 bits at or above p: 0x7fff...ffed and the 18 values above. */
bool y_not_below_p(const uint8_t key[Public_key_size])
{
  if (key[0] < 0xed || (key[Bytes - 1] & 0x7f) != 0x7f)
    return false;
  for (unsigned i = 1; i + 1 < Bytes; ++i)
    if (key[i] != 0xff)
      return false;
  return true;
}

}

/* Small order: [8]A is the neutral point (X = 0, Y = Z). This also takes in
   "negative zero", whose x = 0 leaves the neutral point or the point of
   order 2. */
Key_fault key_fault(const uint8_t key[Public_key_size])
{
  if (y_not_below_p(key))
    return Key_fault::Not_canonical;
  Point a;
  if (!decode(&a, key))
    return Key_fault::No_point;
  Point a8 = twice(twice(twice(a)));
  if (equal(a8.x, Zero) && equal(a8.y, a8.z))
    return Key_fault::Small_order;
  return Key_fault::Fit;
}

/* [S]B = R + [k]A with k = SHA-512(R || A || message) mod L: compute
   [S]B + [k](-A) and compare its encoding with R. */
bool verify_digest(const uint8_t sig[Signature_size], const uint8_t key[Public_key_size],
                   const uint8_t digest[Sha512::Digest_size])
{
  const uint8_t *r = sig, *s = sig + Bytes;
  if (!below_order(s))
    return false;
  Point a;
  if (!decode(&a, key))
    return false;
  uint8_t k[Bytes];
  reduce_wide(k, digest);

  uint8_t check[Bytes];
  encode(check, double_mul(s, negate(a), k));
  return memcmp(check, r, Bytes) == 0;
}

bool verify(const uint8_t sig[Signature_size], const uint8_t key[Public_key_size], const void *msg,
            unsigned long len)
{
  Sha512 hash;
  hash.update(sig, Bytes);
  hash.update(key, Public_key_size);
  hash.update(msg, len);
  uint8_t digest[Sha512::Digest_size];
  hash.finish(digest);
  return verify_digest(sig, key, digest);
}

}
