// The new image as segments against the board's pieces: what is reused, what
// is compressed or stored, and that the segments make the image again.
#include "delta.h"

#include <gtest/gtest.h>

#include <random>

#include "error.h"

using namespace Delta;

namespace {

std::string random_bytes(size_t n, unsigned seed)
{
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char &c : s)
    c = static_cast<char>(gen());
  return s;
}

/* Text-like bytes that compress: words drawn from a small vocabulary. */
std::string wordy_bytes(size_t n, unsigned seed)
{
  static const char *words[] = { "ldr r0, ", "str r1, ", "bl ",     "mov ",
                                 "[sp, #4]", "add ",     "0x10000", "\n" };
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n)
    s += words[gen() % 8];
  s.resize(n);
  return s;
}

Piece piece_of(std::string_view bytes)
{
  return { static_cast<uint32_t>(bytes.size()), md5_bytes(bytes) };
}

std::vector<Segment::Kind> kinds(const std::vector<Segment> &segs)
{
  std::vector<Segment::Kind> k;
  for (const Segment &s : segs)
    k.push_back(s.kind);
  return k;
}

using K = Segment::Kind;

}

/*
 * An image of a loader part, a kernel and a server; the board holds the loader
 * and the server (in another order), and pieces that match in size or MD5 alone.
 */
TEST(DeltaSegments, ReusesOnlyPiecesEqualInSizeAndDigest)
{
  std::string loader = random_bytes(5000, 1), kernel = random_bytes(3000, 2),
              server = random_bytes(7000, 3), table = "module table";
  std::string image = loader + table + kernel + server;
  std::vector<Range> ranges = { { loader.size() + table.size(), kernel.size() },
                                { loader.size() + table.size() + kernel.size(), server.size() },
                                { 0, loader.size() } };
  std::string old_kernel = random_bytes(3000, 4);
  Piece same_md5_other_size = piece_of(kernel);
  same_md5_other_size.size += 1;
  std::vector<Piece> board = { piece_of(server), piece_of(old_kernel), same_md5_other_size,
                               piece_of(loader) };
  std::vector<std::string_view> held = { server, old_kernel, std::string_view(), loader };

  std::vector<Segment> segs = segment_image(image, ranges, board);
  // The table and the new kernel are one literal run (random: stored).
  ASSERT_EQ(kinds(segs), (std::vector<K>{ K::piece, K::stored, K::piece }));
  EXPECT_EQ(segs[0].piece, 3u);
  EXPECT_EQ(segs[2].piece, 0u);
  EXPECT_EQ(assemble(segs, held), image);
  Figures f = figures(segs);
  EXPECT_EQ(f.reused, loader.size() + server.size());
  EXPECT_EQ(f.literal, table.size() + kernel.size());

  // The whole image literal: without reuse, and against a board that shares nothing.
  for (const auto &[opt, other] :
       { std::pair{ Options{ false, true }, board }, std::pair{ Options{}, std::vector<Piece>{} } })
    {
      std::vector<Segment> plain = segment_image(image, ranges, other, opt);
      EXPECT_EQ(figures(plain).reused, 0u);
      EXPECT_EQ(assemble(plain, held), image);
    }
}

/* Candidates that overlap a match, run past the image or are empty are passed over. */
TEST(DeltaSegments, PassesOverRangesOutsideOrOverlapping)
{
  std::string a = random_bytes(2000, 5), b = random_bytes(2000, 6);
  std::string image = a + b;
  std::vector<Piece> board = { piece_of(a), piece_of(b), piece_of(image.substr(1000, 2000)) };
  std::vector<Range> ranges = { { 0, 2000 }, { 1000, 2000 },    { 2000, 2000 },   { 3000, 2000 },
                                { 4000, 0 }, { size_t(-1), 2 }, { 2, size_t(-1) } };
  std::vector<Segment> segs = segment_image(image, ranges, board);
  EXPECT_EQ(kinds(segs), (std::vector<K>{ K::piece, K::piece }));
  EXPECT_EQ(assemble(segs, { a, b, image.substr(1000, 2000) }), image);
}

/*
 * Literal bytes: in chunks of Literal_chunk, compressed where that is smaller. Random
 * bytes are stored (at most 0.5% more than plain with the records' own bytes, counted
 * at 16 a record here); code-like bytes shrink; --no-compress stores everything.
 */
TEST(DeltaSegments, LiteralsCompressedOnlyWhereSmaller)
{
  struct Case
  {
    const char *what;
    std::string data;
    Options opt;
    double most; ///< payload / size at most
    K kind;
  } cases[] = {
    { "random", random_bytes(3 * Literal_chunk + 123, 7), {}, 1.0, K::stored },
    { "code-like", wordy_bytes(2 * Literal_chunk, 8), {}, 0.5, K::lz4 },
    { "zeros", std::string(Literal_chunk, '\0'), {}, 0.01, K::lz4 },
    { "uncompressed", wordy_bytes(Literal_chunk, 9), { true, false }, 1.0, K::stored },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      std::vector<Segment> segs = segment_image(c.data, {}, {}, c.opt);
      ASSERT_EQ(segs.size(), (c.data.size() + Literal_chunk - 1) / Literal_chunk);
      for (const Segment &s : segs)
        {
          EXPECT_LE(s.size, Literal_chunk);
          EXPECT_EQ(s.kind, c.kind);
        }
      Figures f = figures(segs);
      EXPECT_LE(double(f.payload), c.most * double(c.data.size()));
      EXPECT_LE(double(f.payload + 16 * segs.size()), 1.005 * double(c.data.size()));
      EXPECT_EQ(assemble(segs, {}), c.data);
    }
}

/* The host's own check of a segment run fails on one that cannot make its size. */
TEST(DeltaSegments, AssembleRefusesSegmentsThatDoNotFit)
{
  std::string data = wordy_bytes(4000, 10);
  std::vector<Segment> segs = segment_image(data, {}, {});
  ASSERT_EQ(segs[0].kind, K::lz4);
  Segment longer = segs[0], cut = segs[0], wrong_piece{ K::piece, 1, 10, {} };
  longer.size += 1;
  cut.bytes.resize(cut.bytes.size() / 2);
  for (const Segment &bad : { longer, cut, wrong_piece })
    EXPECT_THROW(assemble({ bad }, { "0123456789" }), Tool_error);
}
