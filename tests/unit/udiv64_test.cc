#include <gtest/gtest.h>

#include "udiv64.h"

namespace {

void expect_divides(uint64_t n, uint32_t d)
{
  SCOPED_TRACE(testing::Message() << std::hex << n << " / " << d);
  Udiv64 got = udiv64(n, d);
  EXPECT_EQ(got.quot, n / d);
  EXPECT_EQ(got.rem, n % d);
}

}

TEST(Udiv64, AgreesWithTheCompilersDivision)
{
  // The 32-bit path, the long division, a remainder that carries out of
  // bit 31 (divisors above 2^31), the extremes.
  const struct
  {
    uint64_t n;
    uint32_t d;
  } cases[] = {
    { 0, 1 },
    { 0xffffffffu, 10 },
    { 0x100000000ull, 10 },
    { 0xffffffffffffffffull, 1 },
    { 0xffffffffffffffffull, 10 },
    { 0xffffffffffffffffull, 0xffffffffu },
    { 0xfffffffeffffffffull, 0xffffffffu },
    { 0x80000000ffffffffull, 0x80000001u },
    { 0x7fffffff00000000ull, 0x80000000u },
    { 4ull * 3999999999u + 1000, 2000 }, // a PL011 rate from a clock near 4 GHz
    { 0x3b9aca00ull * 4 + 32, 65 },
  };
  for (const auto &c : cases)
    expect_divides(c.n, c.d);

  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (int i = 0; i < 2000; ++i)
    {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      uint32_t d = static_cast<uint32_t>(x >> (i % 32)) | 1;
      expect_divides(x >> (i % 40), d);
    }
}
