/*
 * The loader's MD5 against digests computed with OpenSSL (`openssl md5`):
 * the RFC 1321 strings, and patterned inputs at every padding boundary
 * (one block of padding or two, a length that fills a block exactly).
 * Aligned blocks are read a word at a time and others through a copy:
 * every length and offset must give the same digest.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "md5.h"

namespace {

std::string pattern(unsigned n)
{
  std::string s;
  for (unsigned i = 0; i < n; ++i)
    s += static_cast<char>((i * 31 + 7) & 0xff);
  return s;
}

std::string hex_of(const void *data, size_t size)
{
  char hex[Md5::Hex_size + 1];
  md5_hex(data, size, hex);
  return hex;
}

std::string hex_of(const std::string &s)
{
  return hex_of(s.data(), s.size());
}

std::string hex_of(Md5 &md5)
{
  uint8_t d[Md5::Digest_size];
  md5.finish(d);
  char hex[Md5::Hex_size + 1];
  for (unsigned i = 0; i < Md5::Digest_size; ++i)
    snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

/* The digest of `data` placed `offset` bytes past a word boundary. */
std::string hex_at_offset(const std::string &data, unsigned offset)
{
  std::vector<uint32_t> words(data.size() / 4 + 2);
  uint8_t *at = reinterpret_cast<uint8_t *>(words.data()) + offset;
  std::copy(data.begin(), data.end(), at);
  return hex_of(at, data.size());
}

struct Vector
{
  std::string input;
  const char *md5;
};

const Vector vectors[] = {
  { "", "d41d8cd98f00b204e9800998ecf8427e" },
  { "a", "0cc175b9c0f1b6a831c399e269772661" },
  { "abc", "900150983cd24fb0d6963f7d28e17f72" },
  { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
  { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
  { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
    "d174ab98d277d9f5a5611c2c9f419d9f" },
  { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
    "57edf4a22be3c955ac49da2e2107b67a" },
  { pattern(55), "c9e512626618c9980ef21a96597af94c" },
  { pattern(56), "ecde7caa08e9f5657c863df107cac60a" },
  { pattern(63), "2f0301069e1c40af7f6c8f843b1b13f2" },
  { pattern(64), "b6bf87c24b1bc334e2541387a92b981b" },
  { pattern(65), "f168246f08b6134d66bd2a10343fa9f1" },
  { pattern(119), "d5dc3d8264de3aa24dee105910ee27fe" },
  { pattern(120), "bcc139b3848923904860d1eefd6e5923" },
  { pattern(1000), "2b1e78d5765de9e10495a01412a1cf22" },
};

TEST(Md5, MatchesOpensslDigests)
{
  for (const Vector &v : vectors)
    EXPECT_EQ(hex_of(v.input), v.md5) << "input of " << v.input.size() << " bytes";
}

/* Pieces of any size and alignment give the digest of the whole. */
TEST(Md5, PiecewiseEqualsWhole)
{
  std::string data = pattern(1000);
  for (unsigned piece : { 1u, 3u, 63u, 64u, 65u, 999u })
    {
      Md5 md5;
      for (unsigned at = 0; at < data.size(); at += piece)
        md5.update(data.data() + at, std::min<size_t>(piece, data.size() - at));
      EXPECT_EQ(hex_of(md5), "2b1e78d5765de9e10495a01412a1cf22") << "pieces of " << piece;
    }
}

/*
 * Every length up to four blocks, so every padding boundary in one, two and
 * three blocks of data, at every offset from a word boundary. The digests
 * of the aligned inputs, concatenated as hex text, have the MD5 OpenSSL
 * gives for the same text.
 */
TEST(Md5, EveryLengthAtEveryAlignment)
{
  std::string all;
  for (unsigned len = 0; len <= 256; ++len)
    {
      std::string data = pattern(len);
      std::string aligned = hex_at_offset(data, 0);
      for (unsigned offset = 1; offset < 4; ++offset)
        EXPECT_EQ(hex_at_offset(data, offset), aligned) << len << " bytes at offset " << offset;
      all += aligned;
    }
  EXPECT_EQ(hex_of(all), "5cc43e65ec0f7afb32a1c8b619ac7f82");
}

/* A module-sized input at every alignment, whole and in unaligned pieces. */
TEST(Md5, LongInputs)
{
  std::string data = pattern((1u << 20) + 5);
  for (unsigned offset = 0; offset < 4; ++offset)
    EXPECT_EQ(hex_at_offset(data, offset), "0b42c594532e1aeceebf57be8568a25a")
      << "offset " << offset;

  Md5 md5;
  for (size_t at = 0; at < data.size(); at += 4093)
    md5.update(data.data() + at, std::min<size_t>(4093, data.size() - at));
  EXPECT_EQ(hex_of(md5), "0b42c594532e1aeceebf57be8568a25a") << "pieces of 4093 bytes";
}

/* Past 512 MiB the bit count needs its high word: 513 MiB in 1 MiB pieces. */
TEST(Md5, LengthBeyondThirtyTwoBitsOfBits)
{
  std::string mib = pattern(1u << 20);
  Md5 md5;
  for (unsigned i = 0; i < 513; ++i)
    md5.update(mib.data(), mib.size());
  EXPECT_EQ(hex_of(md5), "fdd5841f031f4a0070a4f5cb007f974c");
}

}
