/*
 * The loader's MD5 against digests computed with OpenSSL (`openssl md5`):
 * the RFC 1321 strings, and patterned inputs at every padding boundary
 * (one block of padding or two, a length that fills a block exactly).
 */
#include <algorithm>
#include <cstdio>
#include <string>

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

std::string hex_of(const std::string &s)
{
  char hex[Md5::Hex_size + 1];
  md5_hex(s.data(), s.size(), hex);
  return hex;
}

struct Vector { std::string input; const char *md5; };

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
      uint8_t d[Md5::Digest_size];
      md5.finish(d);
      char hex[Md5::Hex_size + 1];
      for (unsigned i = 0; i < Md5::Digest_size; ++i)
        snprintf(hex + 2 * i, 3, "%02x", d[i]);
      EXPECT_STREQ(hex, "2b1e78d5765de9e10495a01412a1cf22") << "pieces of " << piece;
    }
}

}
