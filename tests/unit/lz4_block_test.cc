/*
 * The loader's LZ4 block decoder on hand-made blocks: literal runs, matches
 * that overlap their own output (offsets 1 to 3), the length bytes behind a
 * nibble of 15 (0 and 255 among them), and every malformed form, each of
 * which must be refused with its reason and leave the bytes around the
 * room untouched; matches that reach into a dictionary. The fuzz target
 * compares it with liblz4 at large.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lz4_block.h"

namespace {

using Lz4::Result;
using Bytes = std::vector<uint8_t>;

Bytes operator+(Bytes a, const Bytes &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes text(const std::string &s)
{
  return Bytes(s.begin(), s.end());
}

Bytes repeat(uint8_t b, size_t n)
{
  return Bytes(n, b);
}

enum : uint8_t
{
  Guard = 0xa5
};

struct Decoded
{
  Result result;
  std::string out;
  bool guards_intact;
};

/* Decodes into `room` bytes with guard bytes on both sides, behind `dict`. */
Decoded decode(const Bytes &block, size_t room, const Bytes &dict = {})
{
  Bytes buf(room + 64, Guard);
  unsigned long written = 99;
  Result r = Lz4::decode_block(block.data(), block.size(), buf.data() + 32, room, &written,
                               dict.data(), dict.size());
  bool intact = true;
  for (size_t i = 0; i < 32; ++i)
    intact &= buf[i] == Guard && buf[32 + room + i] == Guard;
  if (r != Result::Ok)
    written = 0;
  return { r, std::string(buf.begin() + 32, buf.begin() + 32 + long(written)), intact };
}

/* A final run of twelve literals: the last match starts twelve bytes or
   more before the end, as the format has it. */
const std::string Tail = "opqrstuvwxyz";
const Bytes End = Bytes{ 0xc0 } + text(Tail);

struct Good
{
  const char *what;
  Bytes block;
  std::string out;
};

TEST(Lz4Block, DecodesWellFormedBlocks)
{
  std::string a271(271, 'q');
  const Good cases[] = {
    { "literals only", Bytes{ 0x50 } + text("hello"), "hello" },
    { "one token 0, no bytes", { 0x00 }, "" },
    { "offset 1 repeats a byte", Bytes{ 0x1c, 'a', 1, 0 } + End, std::string(17, 'a') + Tail },
    { "offset 2 repeats a pair", Bytes{ 0x22, 'a', 'b', 2, 0 } + End,
      std::string("abababab") + Tail },
    { "offset 3 repeats a triple", Bytes{ 0x33, 'a', 'b', 'c', 3, 0 } + End,
      std::string("abcabcabca") + Tail },
    { "match from the far start", Bytes{ 0x40 } + text("abcd") + Bytes{ 4, 0 } + End,
      std::string("abcdabcd") + Tail },
    { "15 literals: a length byte 0", Bytes{ 0xf0, 0 } + text("abcdefghijklmno"),
      "abcdefghijklmno" },
    { "271 literals: 255 then 1", Bytes{ 0xf0, 255, 1 } + text(a271), a271 },
    { "match of 19: a length byte 0", Bytes{ 0x1f, 'z', 1, 0, 0 } + End,
      std::string(20, 'z') + Tail },
    { "match of 274: 255 then 0", Bytes{ 0x1f, 'z', 1, 0, 255, 0 } + End,
      std::string(275, 'z') + Tail },
  };
  for (const Good &c : cases)
    {
      Decoded d = decode(c.block, c.out.size());
      EXPECT_EQ(d.result, Result::Ok) << c.what;
      EXPECT_EQ(d.out, c.out) << c.what;
      EXPECT_TRUE(d.guards_intact) << c.what;
    }
  // A larger room than the block fills: the bytes written are counted.
  Decoded d = decode(Bytes{ 0x1c, 'a', 1, 0 } + End, 100);
  EXPECT_EQ(d.result, Result::Ok);
  EXPECT_EQ(d.out, std::string(17, 'a') + Tail);
}

struct Bad
{
  const char *what;
  Bytes block;
  size_t room;
  Result result;
};

TEST(Lz4Block, RefusesMalformedBlocksWithinTheRoom)
{
  const Bad cases[] = {
    { "no bytes at all", {}, 8, Result::Past_input },
    { "literals behind the input's end", Bytes{ 0x50, 'a', 'b' }, 8, Result::Past_input },
    { "a literal length without its bytes", { 0xf0 }, 300, Result::Past_input },
    { "a literal length of 255s to the end", { 0xf0, 255, 255 }, 1000, Result::Past_input },
    { "literals past the room", Bytes{ 0x50 } + text("hello"), 4, Result::Past_output },
    { "a length longer than the room", Bytes{ 0xf0 } + repeat(255, 40), 300, Result::Past_output },
    { "room 0 and one literal", Bytes{ 0x10, 'a' }, 0, Result::Past_output },
    { "a match before the output's start", Bytes{ 0x10, 'a', 2, 0 } + End, 22, Result::Bad_offset },
    { "a match far before it", Bytes{ 0x10, 'a', 0xff, 0xff } + End, 22, Result::Bad_offset },
    { "a match of offset 0", Bytes{ 0x10, 'a', 0, 0 } + End, 22, Result::Zero_offset },
    { "a match past the room", Bytes{ 0x1f, 'z', 1, 0, 255, 0 } + End, 200, Result::Past_output },
    { "a match length of 255s to the end", Bytes{ 0x1f, 'z', 1, 0 } + repeat(255, 9), 3000,
      Result::Past_input },
    { "a match into the room's last five", Bytes{ 0x1c, 'a', 1, 0 } + End, 21, Result::End_rule },
    { "bytes behind the last literals", Bytes{ 0x50 } + text("hello") + Bytes{ 0 }, 5,
      Result::End_rule },
    { "literals into the last twelve, then a match", Bytes{ 0x1c, 'a', 1, 0 } + End, 12,
      Result::End_rule },
  };
  for (const Bad &c : cases)
    {
      Decoded d = decode(c.block, c.room);
      EXPECT_EQ(d.result, c.result) << c.what << ": " << Lz4::result_text(d.result);
      EXPECT_TRUE(d.guards_intact) << c.what;
    }
}

}

namespace {

/// A block of one sequence: `lits`, a match `offset` back of `len` bytes, then End.
Bytes one_match(const std::string &lits, unsigned offset, unsigned len)
{
  Bytes b = { static_cast<uint8_t>(lits.size() << 4 | (len - 4)) };
  return b + text(lits) + Bytes{ uint8_t(offset), uint8_t(offset >> 8) } + End;
}

}

/* The dictionary lies virtually right before the output, but elsewhere in
   memory: a match takes its bytes from the dictionary's end, then goes on
   into the output, which it may repeat. */
TEST(Lz4Block, MatchesReachIntoTheDictionary)
{
  const Bytes dict = text("ABCDEFGHIJKLMNOP");
  Bytes big(0x10000);
  for (size_t i = 0; i < big.size(); ++i)
    big[i] = uint8_t(i * 13 + (i >> 8));
  struct Dict_case
  {
    const char *what;
    Bytes block;
    Bytes dict;
    std::string out;
  };
  const Dict_case cases[] = {
    { "a match from the dictionary's start", one_match("", 16, 4), dict, "ABCD" + Tail },
    { "a match within its end", one_match("xy", 5, 6), dict, "xyNOPxyN" + Tail },
    { "a match across its end into the output", one_match("x", 3, 7), dict, "xOPxOPxO" + Tail },
    { "a match ending at its last byte", one_match("", 2, 4), text("ab"), "abab" + Tail },
    { "the farthest offset into 64 KiB", one_match("", 0xffff, 4), big,
      std::string(big.begin() + 1, big.begin() + 5) + Tail },
    { "a match in the output alone", Bytes{ 0x1c, 'a', 1, 0 } + End, dict,
      std::string(17, 'a') + Tail },
  };
  for (const Dict_case &c : cases)
    {
      Decoded d = decode(c.block, c.out.size(), c.dict);
      EXPECT_EQ(d.result, Result::Ok) << c.what << ": " << Lz4::result_text(d.result);
      EXPECT_EQ(d.out, c.out) << c.what;
      EXPECT_TRUE(d.guards_intact) << c.what;
    }
}

TEST(Lz4Block, RefusesMatchesBeforeTheDictionary)
{
  const Bytes dict = text("ABCDEFGHIJKLMNOP");
  const Bad cases[] = {
    { "one past the dictionary's start", one_match("", 17, 4), 16, Result::Bad_offset },
    { "one past it behind a literal", one_match("x", 18, 4), 17, Result::Bad_offset },
    { "the farthest offset", one_match("", 0xffff, 4), 16, Result::Bad_offset },
    { "a match of offset 0", one_match("x", 0, 4), 17, Result::Zero_offset },
  };
  for (const Bad &c : cases)
    {
      Decoded d = decode(c.block, c.room + Tail.size(), dict);
      EXPECT_EQ(d.result, c.result) << c.what << ": " << Lz4::result_text(d.result);
      EXPECT_TRUE(d.guards_intact) << c.what;
    }
  // An empty dictionary is none: its pointer is never read.
  Decoded d = decode(one_match("", 1, 4), 4 + Tail.size(), Bytes{});
  EXPECT_EQ(d.result, Result::Bad_offset);
  Bytes block = one_match("", 1, 4);
  unsigned long written = 0;
  Bytes out(16);
  EXPECT_EQ(
    Lz4::decode_block(block.data(), block.size(), out.data(), out.size(), &written, dict.data(), 0),
    Result::Bad_offset);
}
