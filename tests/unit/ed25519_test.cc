/*
 * The loader's Ed25519 verification and its SHA-512: the test vectors of
 * RFC 8032, section 7.1 (TEST 1, 2, 3 and SHA(abc)), each signature also
 * damaged in its R, its S, the key and the message; S raised by the group
 * order; and the acceptance rules that ed25519.h states (the fuzz target
 * checks them against OpenSSL on random inputs). SHA-512 against FIPS
 * 180-4's examples and a digest computed with OpenSSL (`openssl sha512`),
 * fed in pieces at every offset.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex_bytes.h"
#include "ed25519.h"
#include "sha512.h"

namespace {

std::string hex(const uint8_t *p, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i)
    s += { digits[p[i] >> 4], digits[p[i] & 15] };
  return s;
}

std::string sha512_hex(const Bytes &m, size_t split = 0)
{
  Sha512 h;
  h.update(m.data(), split);
  h.update(m.data() + split, m.size() - split);
  uint8_t d[Sha512::Digest_size];
  h.finish(d);
  return hex(d, sizeof(d));
}

const char Sha512_abc[] = "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                          "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f";

struct Vector
{
  const char *name, *key, *msg, *sig;
};

/* RFC 8032, 7.1: the public keys, messages and signatures. */
const Vector Rfc8032[] = {
  { "TEST 1", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
    "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b" },
  { "TEST 2", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00" },
  { "TEST 3", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
    "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac"
    "18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a" },
  { "TEST SHA(abc)", "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf", Sha512_abc,
    "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b589"
    "09351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704" },
};

bool verify(const Bytes &sig, const Bytes &key, const Bytes &msg)
{
  return Ed25519::verify(sig.data(), key.data(), msg.data(), msg.size());
}

/// s += L, the group order, modulo 2^256.
void add_order(uint8_t *s)
{
  static const Bytes order = unhex("edd3f55c1a631258d69cf7a2def9de14"
                                   "00000000000000000000000000000010");
  unsigned carry = 0;
  for (size_t i = 0; i < 32; ++i)
    {
      carry += s[i] + order[i];
      s[i] = static_cast<uint8_t>(carry);
      carry >>= 8;
    }
}

TEST(Sha512, FipsExamplesAndPatternAtEverySplit)
{
  EXPECT_EQ(sha512_hex({}), "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                            "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
  EXPECT_EQ(sha512_hex({ 'a', 'b', 'c' }), Sha512_abc);
  std::string two = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                    "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  EXPECT_EQ(sha512_hex(Bytes(two.begin(), two.end())),
            "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
            "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909");

  Bytes pattern(1000);
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = static_cast<uint8_t>(i * 31 + 7);
  for (size_t split = 0; split <= pattern.size(); split += 37)
    EXPECT_EQ(sha512_hex(pattern, split),
              "b41d42e106eca6bf57123566b7ed1550c37d33af23afbfa8e302dfd44c988b30"
              "03a26b4140ef42f535e66ea424e7c4a31616307269e6d520a6508f726da23d0a")
      << "split at " << split;
}

TEST(Ed25519, Rfc8032VectorsVerifyAndEveryDamageIsFound)
{
  for (const Vector &v : Rfc8032)
    {
      SCOPED_TRACE(v.name);
      Bytes key = unhex(v.key), msg = unhex(v.msg), sig = unhex(v.sig);
      ASSERT_EQ(key.size(), 32u);
      ASSERT_EQ(sig.size(), 64u);
      EXPECT_TRUE(verify(sig, key, msg));

      for (size_t bit : { 0, 100, 255, 256, 300, 511 })
        {
          Bytes bad = sig;
          bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
          EXPECT_FALSE(verify(bad, key, msg)) << "signature bit " << bit;
        }
      for (size_t bit : { 0, 128, 254, 255 })
        {
          Bytes bad = key;
          bad[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
          EXPECT_FALSE(verify(sig, bad, msg)) << "key bit " << bit;
        }
      Bytes longer = msg;
      longer.push_back(0);
      EXPECT_FALSE(verify(sig, key, longer));
      if (!msg.empty())
        {
          Bytes changed = msg;
          changed.back() ^= 0x80;
          EXPECT_FALSE(verify(sig, key, changed));
        }

      Bytes malleable = sig;
      add_order(malleable.data() + 32);
      EXPECT_FALSE(verify(malleable, key, msg)) << "S + L";
    }
}

TEST(Ed25519, MessageAtAnyAlignment)
{
  const Vector &v = Rfc8032[3];
  Bytes key = unhex(v.key), msg = unhex(v.msg), sig = unhex(v.sig);
  for (size_t offset = 1; offset < 8; ++offset)
    {
      Bytes room(offset + msg.size() + 8);
      std::memcpy(room.data() + offset, msg.data(), msg.size());
      Bytes s(offset + 64), k(offset + 32);
      std::memcpy(s.data() + offset, sig.data(), 64);
      std::memcpy(k.data() + offset, key.data(), 32);
      EXPECT_TRUE(
        Ed25519::verify(s.data() + offset, k.data() + offset, room.data() + offset, msg.size()))
        << "offset " << offset;
    }
}

/*
 * The acceptance rules of ed25519.h, which OpenSSL shares: a key of small
 * order verifies a signature made without any secret (the image tool
 * refuses to trust one), the key's y is read modulo p, and R must be the
 * canonical encoding.
 */
TEST(Ed25519, AcceptanceRulesSharedWithOpenSsl)
{
  Bytes msg = { 1, 2, 3 };
  Bytes identity(32, 0), forged(64, 0);
  identity[0] = 1;
  forged[0] = 1; // R = the neutral point, S = 0
  EXPECT_TRUE(verify(forged, identity, msg)) << "a small-order key accepts [0]B = R";

  Bytes negative_zero = identity;
  negative_zero[31] |= 0x80;
  EXPECT_TRUE(verify(forged, negative_zero, msg)) << "x = 0 with the sign bit set";

  Bytes y_p_plus_1(32, 0xff);
  y_p_plus_1[0] = 0xee;
  y_p_plus_1[31] = 0x7f;
  EXPECT_TRUE(verify(forged, y_p_plus_1, msg)) << "y = p + 1, the neutral point again";

  Bytes r_not_canonical(64, 0);
  std::memcpy(r_not_canonical.data(), y_p_plus_1.data(), 32);
  EXPECT_FALSE(verify(r_not_canonical, identity, msg)) << "R = p + 1 is not canonical";

  Bytes not_a_point(32, 0);
  not_a_point[0] = 2; // y = 2: (y^2 - 1) / (d y^2 + 1) is no square
  EXPECT_FALSE(verify(unhex(Rfc8032[0].sig), not_a_point, {}));
}

/*
 * The keys the loader and the image tool refuse to trust: every point of
 * small order in its canonical encoding (orders 1, 2, 4 and 8), "negative
 * zero" (x = 0 with the sign bit: the points of order 1 and 2 again), every
 * y >= p with either sign bit, and an encoding of no point. For a key A of
 * order n, R = the neutral point and S = 0 verify every message whose k is
 * a multiple of n: one in n tries, with no secret.
 */
TEST(Ed25519, KeysThatProveNothingAreFound)
{
  using Ed25519::Key_fault;
  const char *const small_order[] = {
    "0100000000000000000000000000000000000000000000000000000000000000", // order 1
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // order 2
    "0000000000000000000000000000000000000000000000000000000000000000", // order 4
    "0000000000000000000000000000000000000000000000000000000000000080",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", // order 8
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "0100000000000000000000000000000000000000000000000000000000000080", // negative zero
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
  };
  for (const char *hex : small_order)
    EXPECT_EQ(Ed25519::key_fault(unhex(hex).data()), Key_fault::Small_order) << hex;

  // y = p + k, k = 0 .. 18 (p + 1 is the neutral point, p + 2 a point of
  // large order), with the sign bit clear and set.
  for (unsigned k = 0; k < 19; ++k)
    for (uint8_t sign : { 0x00, 0x80 })
      {
        Bytes key(32, 0xff);
        key[0] = static_cast<uint8_t>(0xed + k);
        key[31] = static_cast<uint8_t>(0x7f | sign);
        EXPECT_EQ(Ed25519::key_fault(key.data()), Key_fault::Not_canonical)
          << "y = p + " << k << ", sign " << int(sign);
      }

  Bytes not_a_point(32, 0);
  not_a_point[0] = 2;
  EXPECT_EQ(Ed25519::key_fault(not_a_point.data()), Key_fault::No_point);
  for (const Vector &v : Rfc8032)
    EXPECT_EQ(Ed25519::key_fault(unhex(v.key).data()), Key_fault::Fit) << v.name;
}

}
