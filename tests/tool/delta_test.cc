// The new image as segments against the board's pieces: what is reused, what
// is compressed or stored, and that the segments make the image again.
#include "delta.h"

#include <gtest/gtest.h>

#include <random>

#include "error.h"
#include "serial_boot_proto.h"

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

/* `older` one edit later: a stretch of other bytes, bytes gained in the middle, and behind
   them every 16th word different, as a rebuilt module is. */
std::string edited(const std::string &older, unsigned seed)
{
  std::string s = older;
  s.replace(s.size() / 5, 2048, random_bytes(2048, seed));
  size_t middle = s.size() / 2;
  s.insert(middle, random_bytes(4096, seed + 1));
  for (size_t at = middle + 4096; at + 4 <= s.size(); at += 64)
    s.replace(at, 4, random_bytes(4, seed + 2 + unsigned(at)));
  return s;
}

/* A loader part, the module table, a module and a server; the board holds the loader part,
   an older module and the server, the host a copy of the board's image. */
struct Base_fixture
{
  std::string loader = random_bytes(3000, 20), table = "module table",
              older = random_bytes(150000, 21), module = edited(older, 22),
              server = random_bytes(20000, 23);
  std::string image = loader + table + module + server;
  std::vector<Range> ranges = { { 0, loader.size() },
                                { loader.size() + table.size(), module.size(), "kernel", "k.elf" },
                                { loader.size() + table.size() + module.size(), server.size(),
                                  "none", "server" } };
  std::vector<Piece> board = { piece_of(loader), piece_of(older), piece_of(server) };
  std::vector<std::string_view> held = { loader, older, server };

  std::vector<Base_piece> base(std::string_view older_copy, std::string role,
                               std::string name) const
  {
    return { { loader }, { older_copy, role, name }, { server, "none", "server" } };
  }
};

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
  // Dictionaries outside the pieces: another piece, past its end, empty, above 64 KiB.
  Segment dict = segs[0];
  dict.kind = K::lz4_dict;
  std::vector<Segment> bad_dicts(4, dict);
  bad_dicts[0].dict = { 1, 0, 10 };
  bad_dicts[1].dict = { 0, 5, 6 };
  bad_dicts[2].dict = { 0, 0, 0 };
  bad_dicts[3].dict = { 0, 0, Serial_boot::Dict_max + 1 };
  std::vector<Segment> bad = { longer, cut, wrong_piece };
  bad.insert(bad.end(), bad_dicts.begin(), bad_dicts.end());
  std::string big(Serial_boot::Dict_max + 1, 'x');
  for (const Segment &b : bad)
    EXPECT_THROW(assemble({ b }, { b.dict.size > 10 ? big : "0123456789" }), Tool_error);
  dict.dict = { 0, 0, 10 }; // a dictionary the block does not use still decodes
  EXPECT_EQ(assemble({ dict }, { "0123456789" }), data);
}

/* The board's pieces are candidates at their own offset too: the loader's code pieces where
   the new image has the same bytes, whatever ranges the image's own table names. */
TEST(DeltaSegments, MatchesBoardPiecesAtTheirOwnOffset)
{
  std::string code = random_bytes(4000, 11), data = random_bytes(600, 12),
              rodata = random_bytes(2000, 13);
  std::string image = code + data + rodata + random_bytes(100, 14);
  Piece first = piece_of(code), second = piece_of(rodata);
  second.offset = static_cast<uint32_t>(code.size() + data.size());
  std::vector<Segment> segs = segment_image(image, { { 0, image.size() } }, { first, second });
  EXPECT_EQ(kinds(segs), (std::vector<K>{ K::piece, K::stored, K::piece, K::stored }));
  EXPECT_EQ(assemble(segs, { code, rodata }), image);
}

/*
 * A module that matches no piece goes against its older copy on the board, found by role (the
 * kernel) or by name: the random bytes that do not compress alone come to a fraction, and the
 * segments make the image again. A copy of another role and name is no dictionary.
 */
TEST(DeltaSegments, ChangedModuleCompressedAgainstItsOlderCopy)
{
  Base_fixture f;
  struct Case
  {
    const char *what;
    std::string role, name;
    bool used;
  } cases[] = {
    { "same role", "kernel", "old-kernel.elf", true },
    { "same name", "none", "k.elf", true },
    { "neither", "none", "other.elf", false },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      Options opt;
      opt.base = f.base(f.older, c.role, c.name);
      std::vector<Segment> segs = segment_image(f.image, f.ranges, f.board, opt);
      EXPECT_EQ(assemble(segs, f.held), f.image);
      Figures fig = figures(segs);
      EXPECT_EQ(fig.reused, f.loader.size() + f.server.size());
      if (!c.used)
        {
          EXPECT_EQ(fig.dict, 0u);
          continue;
        }
      EXPECT_GT(fig.dict, 0.9 * double(f.module.size()));
      // What changed (about 16 KiB of other bytes) and the matches: far below the module.
      EXPECT_LT(double(fig.payload), 0.25 * double(f.module.size()));
      for (const Segment &s : segs)
        if (s.kind == K::lz4_dict)
          {
            EXPECT_LE(s.size, Dict_chunk);
            EXPECT_EQ(s.dict.piece, 1u);
            EXPECT_LE(s.dict.size, Dict_window);
            EXPECT_LE(s.dict.offset + s.dict.size, f.older.size());
          }
    }
}

/*
 * A copy on the host that is not what the board holds (another size, one byte other: its MD5
 * differs) is never a dictionary: the board would decode against other bytes.
 */
TEST(DeltaSegments, BaseCopyTheInventoryDoesNotConfirmIsNeverUsed)
{
  Base_fixture f;
  std::string one_byte_off = f.older, shorter = f.older.substr(1);
  one_byte_off[one_byte_off.size() / 2] ^= 1;
  for (const std::string *copy : { &one_byte_off, &shorter })
    {
      Options opt;
      opt.base = f.base(*copy, "kernel", "k.elf");
      EXPECT_EQ(trusted_pieces(opt.base, f.board), 2u);
      std::vector<Segment> segs = segment_image(f.image, f.ranges, f.board, opt);
      EXPECT_EQ(figures(segs).dict, 0u);
      EXPECT_EQ(assemble(segs, f.held), f.image);
    }
  // From a base file: the pieces at the inventory's offsets, those the MD5s confirm, with the
  // roles of the file's modules; a file of other bytes confirms none.
  std::string file = f.loader + f.older + f.server;
  std::vector<Piece> board = f.board;
  board[1].offset = static_cast<uint32_t>(f.loader.size());
  board[2].offset = static_cast<uint32_t>(f.loader.size() + f.older.size());
  std::vector<Range> modules = { { f.loader.size(), f.older.size(), "kernel", "k.elf" } };
  std::vector<Base_piece> from_file = base_pieces(file, modules, board);
  EXPECT_EQ(trusted_pieces(from_file, board), 3u);
  EXPECT_EQ(from_file[1].bytes, f.older);
  EXPECT_EQ(from_file[1].role, "kernel");
  file[f.loader.size() + 5] ^= 1;
  EXPECT_TRUE(base_pieces(file, modules, board)[1].bytes.empty());
  EXPECT_EQ(trusted_pieces(base_pieces(random_bytes(100, 30), modules, board), board), 0u);
}

/* Random bytes against an unrelated copy: stored as without one, within 0.5% of plain. */
TEST(DeltaSegments, IncompressibleModuleStaysWithinTheBoundWithACopy)
{
  Base_fixture f;
  std::string unrelated = random_bytes(f.older.size(), 40);
  Options opt;
  opt.base = f.base(unrelated, "kernel", "k.elf");
  f.board[1] = piece_of(unrelated);
  f.held[1] = unrelated;
  std::vector<Segment> segs = segment_image(f.image, f.ranges, f.board, opt);
  EXPECT_EQ(assemble(segs, f.held), f.image);
  Figures fig = figures(segs);
  size_t records = 0;
  for (const Segment &s : segs)
    records += 12 + (s.kind == K::lz4_dict ? 12 : 0);
  EXPECT_LE(double(fig.payload + records), 1.005 * double(fig.literal));
}
