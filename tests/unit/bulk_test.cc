/*
 * Runs move_bytes, fill_bytes and memcpy_aligned beside memmove or memset and compares the
 * results. Two Arena objects start with identical contents; the routine under test works on one,
 * the standard function on the other with the same offsets and size. Comparing the whole arrays
 * then covers the target range, its surroundings and the guards together.
 */
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "bulk.h"
#include "memcpy_aligned.h"

namespace {

/* A buffer with guard bytes on both sides, 8-byte aligned at offset 0. */
struct Arena
{
  enum
  {
    Guard = 64,
    Room = 8192
  };
  alignas(8) unsigned char bytes[Guard + Room + Guard];

  // The count is stored modulo 256: bytes[254] holds 255, bytes[255] holds 0, and at(0) starts
  // with 65.
  Arena() { std::iota(std::begin(bytes), std::end(bytes), 1); }
  unsigned char *at(size_t ofs) { return bytes + Guard + ofs; }
};

struct Move_case
{
  size_t dst, src, size;
  const char *what;
};

/* Sizes around the burst (64) and unit (8) boundaries, in both directions,
   overlapping by less than a burst, by more, and not at all. */
const Move_case Move_cases[] = {
  { 0, 0, 100, "same place" },
  { 0, 512, 0, "nothing" },
  { 0, 1024, 3, "bytes only" },
  { 0, 1024, 1000, "apart, aligned" },
  { 1024, 0, 1000, "apart, upwards" },
  { 0, 8, 1000, "down by one unit" },
  { 8, 0, 1000, "up by one unit" },
  { 0, 72, 777, "down by a burst and a unit" },
  { 72, 0, 777, "up by a burst and a unit" },
  { 3, 27, 1500, "down, heads and tails" },
  { 27, 3, 1500, "up, heads and tails" },
  { 5, 11, 700, "down, different places in the unit" },
  { 11, 5, 700, "up, different places in the unit" },
  { 4096 - 5, 4096 - 5 - 512, 5, "up, tail inside one unit" },
  { 1, 0, 4095, "up by one byte over a page" },
};

TEST(MoveBytes, MatchesMemmoveAndTouchesNothingElse)
{
  for (const Move_case &c : Move_cases)
    {
      SCOPED_TRACE(c.what);
      Arena got, want;
      move_bytes(got.at(c.dst), got.at(c.src), c.size);
      std::memmove(want.at(c.dst), want.at(c.src), c.size);
      // bytes is an array, so sizeof yields all 8320 bytes, both guards included.
      EXPECT_EQ(0, std::memcmp(got.bytes, want.bytes, sizeof(got.bytes)));
    }
}

TEST(FillBytes, SetsExactlyTheRange)
{
  struct Case
  {
    size_t ofs, size;
  };
  // Offset 5 with size 511 has 3 bytes up to the unit boundary, then 7 bursts, 7 units and 4
  // bytes.
  const Case cases[] = { { 0, 0 },  { 0, 7 },   { 3, 5 },    { 0, 64 },
                         { 1, 64 }, { 5, 511 }, { 8, 1024 }, { 7, 4089 } };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(testing::Message() << c.ofs << "+" << c.size);
      Arena got, want;
      fill_bytes(got.at(c.ofs), 0xA5, c.size);
      std::memset(want.at(c.ofs), 0xA5, c.size);
      EXPECT_EQ(0, std::memcmp(got.bytes, want.bytes, sizeof(got.bytes)));
    }
}

TEST(MemcpyAligned, CopiesBurstsUnitsAndBytes)
{
  // 575 is 8 bursts, 7 units and 7 bytes. The largest size, 4088, ends below the source at 4096,
  // so the ranges never overlap.
  for (size_t size : { 0u, 5u, 8u, 63u, 64u, 72u, 575u, 4096u - 8u })
    {
      SCOPED_TRACE(size);
      Arena got, want;
      memcpy_aligned(got.at(0), got.at(4096), size);
      std::memmove(want.at(0), want.at(4096), size);
      EXPECT_EQ(0, std::memcmp(got.bytes, want.bytes, sizeof(got.bytes)));
    }
}

}
