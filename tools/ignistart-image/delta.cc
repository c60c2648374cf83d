#include "delta.h"

#include <algorithm>
#include <climits>

#include <lz4.h>
#include <lz4hc.h>

#include "digest.h"
#include "error.h"

namespace Delta {

std::array<uint8_t, 16> md5_bytes(std::string_view data)
{
  std::string hex = md5_hex(data);
  std::array<uint8_t, 16> md5{};
  for (unsigned i = 0; i < md5.size(); ++i)
    md5[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return md5;
}

namespace {

/* The board's piece holding exactly `bytes`, or -1. */
long matching_piece(std::string_view bytes, const std::vector<Piece> &board)
{
  std::array<uint8_t, 16> md5{};
  bool hashed = false;
  for (size_t k = 0; k < board.size(); ++k)
    {
      if (board[k].size != bytes.size())
        continue;
      if (!hashed)
        md5 = md5_bytes(bytes);
      hashed = true;
      if (board[k].md5 == md5)
        return static_cast<long>(k);
    }
  return -1;
}

Segment literal_chunk(std::string_view chunk, bool compress)
{
  Segment s{ Segment::Kind::stored, 0, static_cast<uint32_t>(chunk.size()), std::string(chunk) };
  if (!compress)
    return s;
  std::string packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(chunk.size()))), '\0');
  int n = LZ4_compress_HC(chunk.data(), packed.data(), static_cast<int>(chunk.size()),
                          static_cast<int>(packed.size()), LZ4HC_CLEVEL_MAX);
  if (n > 0 && static_cast<size_t>(n) < chunk.size())
    {
      packed.resize(static_cast<size_t>(n));
      s.kind = Segment::Kind::lz4;
      s.bytes = std::move(packed);
    }
  return s;
}

void add_literal(std::vector<Segment> &out, std::string_view bytes, bool compress)
{
  for (size_t at = 0; at < bytes.size(); at += Literal_chunk)
    out.push_back(literal_chunk(bytes.substr(at, Literal_chunk), compress));
}

}

std::vector<Segment> segment_image(std::string_view image, std::vector<Range> candidates,
                                   const std::vector<Piece> &board, const Options &opt)
{
  std::sort(candidates.begin(), candidates.end(),
            [](const Range &a, const Range &b) { return a.offset < b.offset; });
  std::vector<Segment> out;
  size_t done = 0; // image bytes described so far
  for (const Range &r : candidates)
    {
      if (!opt.reuse || r.size == 0 || r.offset < done || r.offset > image.size()
          || r.size > image.size() - r.offset)
        continue;
      long k = matching_piece(image.substr(r.offset, r.size), board);
      if (k < 0)
        continue;
      add_literal(out, image.substr(done, r.offset - done), opt.compress);
      out.push_back(
        { Segment::Kind::piece, static_cast<uint32_t>(k), static_cast<uint32_t>(r.size), {} });
      done = r.offset + r.size;
    }
  add_literal(out, image.substr(done), opt.compress);
  return out;
}

std::string assemble(const std::vector<Segment> &segments,
                     const std::vector<std::string_view> &pieces)
{
  std::string image;
  for (const Segment &s : segments)
    switch (s.kind)
      {
      case Segment::Kind::piece:
        if (s.piece >= pieces.size() || pieces[s.piece].size() != s.size)
          fail("send", "a segment names piece " + std::to_string(s.piece) + " of "
                         + std::to_string(pieces.size()) + " with another size");
        image += pieces[s.piece];
        break;
      case Segment::Kind::stored:
        if (s.bytes.size() != s.size)
          fail("send", "a stored segment's bytes differ from its size");
        image += s.bytes;
        break;
        case Segment::Kind::lz4: {
          std::string out(s.size, '\0');
          if (s.bytes.size() > INT_MAX || s.size > INT_MAX
              || LZ4_decompress_safe(s.bytes.data(), out.data(), static_cast<int>(s.bytes.size()),
                                     static_cast<int>(s.size))
                   != static_cast<int>(s.size))
            fail("send",
                 "an LZ4 segment does not decode to its " + std::to_string(s.size) + " bytes");
          image += out;
          break;
        }
      }
  return image;
}

Figures figures(const std::vector<Segment> &segments)
{
  Figures f;
  for (const Segment &s : segments)
    if (s.kind == Segment::Kind::piece)
      f.reused += s.size;
    else
      {
        f.literal += s.size;
        f.payload += s.bytes.size();
      }
  return f;
}

}
