#include "delta.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <lz4.h>
#include <lz4hc.h>

#include "digest.h"
#include "error.h"
#include "serial_boot_proto.h"

namespace Delta {

static_assert(size_t{ Dict_window } < size_t{ Serial_boot::Dict_max } && Dict_chunk < Dict_window);
static_assert(sizeof(Segment::Dict) == sizeof(Serial_boot::Dict_ref));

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

bool trusted(const Base_piece &b, const Piece &p)
{
  return !b.bytes.empty() && b.bytes.size() == p.size && md5_bytes(b.bytes) == p.md5;
}

/* A literal range of the image that is a changed module, and the board piece that holds its
   older copy. */
struct Dict_span
{
  size_t offset, size;
  uint32_t piece;
};

/* The trusted base piece of the same role (other than "none") or, failing that, of the same
   name as `r`; -1 for none. */
long older_copy(const Range &r, const std::vector<Base_piece> &base, const std::vector<bool> &ok)
{
  long by_name = -1;
  for (size_t k = 0; k < base.size(); ++k)
    {
      if (!ok[k])
        continue;
      if (!r.role.empty() && r.role != "none" && r.role == base[k].role)
        return static_cast<long>(k);
      if (by_name < 0 && !r.name.empty() && r.name == base[k].name)
        by_name = static_cast<long>(k);
    }
  return by_name;
}

struct Hc_stream_free
{
  void operator()(LZ4_streamHC_t *s) const { LZ4_freeStreamHC(s); }
};

/*
 * Compresses chunks against windows of an older copy. The chunk's content is looked for around
 * the same relative place in the copy: a few windows around that place, the smallest block
 * wins, and the chunk as literal_chunk() makes it when that is no larger.
 */
class Dict_coder
{
public:
  Dict_coder() : _hc(LZ4_createStreamHC()) {}

  Segment chunk(std::string_view chunk, size_t place, std::string_view copy, uint32_t piece)
  {
    Segment best = literal_chunk(chunk, true);
    size_t best_cost = best.bytes.size();
    if (!_hc)
      return best;
    size_t window = std::min<size_t>(Dict_window, copy.size());
    for (size_t start : window_starts(place, chunk.size(), window, copy.size()))
      {
        std::string block = compress(chunk, copy.substr(start, window));
        if (block.empty() || block.size() + sizeof(Segment::Dict) >= best_cost)
          continue;
        best_cost = block.size() + sizeof(Segment::Dict);
        best = { Segment::Kind::lz4_dict,
                 0,
                 static_cast<uint32_t>(chunk.size()),
                 std::move(block),
                 { piece, static_cast<uint32_t>(start), static_cast<uint32_t>(window) } };
      }
    return best;
  }

private:
  std::unique_ptr<LZ4_streamHC_t, Hc_stream_free> _hc;

  /* Windows whose bytes stay within LZ4's reach of the whole chunk when the chunk's content lies
     at `place` in the copy (the chunk in the window's middle), and two shifted by three eighths
     of the room the chunk leaves in the window, for content that moved further. */
  static std::vector<size_t> window_starts(size_t place, size_t chunk, size_t window, size_t copy)
  {
    long slack = static_cast<long>(window > chunk ? window - chunk : 0);
    long centre = static_cast<long>(place) - slack / 2;
    std::vector<size_t> starts;
    for (long shift : { 0L, -slack * 3 / 8, slack * 3 / 8 })
      {
        long s = std::clamp(centre + shift, 0L, static_cast<long>(copy - window));
        if (std::find(starts.begin(), starts.end(), size_t(s)) == starts.end())
          starts.push_back(static_cast<size_t>(s));
      }
    return starts;
  }

  std::string compress(std::string_view chunk, std::string_view dict)
  {
    LZ4_resetStreamHC_fast(_hc.get(), LZ4HC_CLEVEL_MAX);
    LZ4_loadDictHC(_hc.get(), dict.data(), static_cast<int>(dict.size()));
    std::string block(static_cast<size_t>(LZ4_compressBound(static_cast<int>(chunk.size()))), '\0');
    int n = LZ4_compress_HC_continue(_hc.get(), chunk.data(), block.data(),
                                     static_cast<int>(chunk.size()),
                                     static_cast<int>(block.size()));
    block.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return block;
  }
};

/* A changed module against its older copy, chunk by chunk: chunk bytes at a share of the
   module are looked for at the same share of the copy. */
void add_against_copy(std::vector<Segment> &out, std::string_view module, std::string_view copy,
                      uint32_t piece, Dict_coder &coder)
{
  for (size_t at = 0; at < module.size(); at += Dict_chunk)
    {
      size_t place = static_cast<size_t>(static_cast<double>(at) * static_cast<double>(copy.size())
                                         / static_cast<double>(module.size()));
      out.push_back(coder.chunk(module.substr(at, Dict_chunk), place, copy, piece));
    }
}

/* The literal range [from, to) of the image: the changed modules in it against their older
   copies, the rest in literal chunks. */
void add_literal_range(std::vector<Segment> &out, std::string_view image, size_t from, size_t to,
                       const std::vector<Dict_span> &spans, const std::vector<Base_piece> &base,
                       bool compress, Dict_coder &coder)
{
  for (const Dict_span &d : spans)
    {
      if (d.offset < from || d.offset + d.size > to)
        continue;
      add_literal(out, image.substr(from, d.offset - from), compress);
      add_against_copy(out, image.substr(d.offset, d.size), base[d.piece].bytes, d.piece, coder);
      from = d.offset + d.size;
    }
  add_literal(out, image.substr(from, to - from), compress);
}

bool inside(const Range &r, size_t image_size)
{
  return r.size != 0 && r.offset <= image_size && r.size <= image_size - r.offset;
}

}

std::vector<Base_piece> base_pieces(std::string_view base, const std::vector<Range> &modules,
                                    const std::vector<Piece> &board)
{
  std::vector<Base_piece> pieces(board.size());
  for (size_t k = 0; k < board.size(); ++k)
    {
      const Piece &p = board[k];
      if (p.offset > base.size() || p.size > base.size() - p.offset)
        continue;
      Base_piece b{ base.substr(p.offset, p.size) };
      if (!trusted(b, p))
        continue;
      for (const Range &m : modules)
        if (m.offset == p.offset && m.size == p.size)
          {
            b.role = m.role;
            b.name = m.name;
          }
      pieces[k] = b;
    }
  return pieces;
}

size_t trusted_pieces(const std::vector<Base_piece> &base, const std::vector<Piece> &board)
{
  size_t n = 0;
  for (size_t k = 0; k < base.size() && k < board.size(); ++k)
    n += trusted(base[k], board[k]);
  return n;
}

std::vector<Segment> segment_image(std::string_view image, std::vector<Range> candidates,
                                   const std::vector<Piece> &board, const Options &opt)
{
  for (const Piece &p : board) // the loader's code where the new image has it too
    candidates.push_back({ p.offset, p.size });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Range &a, const Range &b) { return a.offset < b.offset; });
  std::vector<bool> ok(opt.base.size());
  for (size_t k = 0; k < ok.size() && k < board.size(); ++k)
    ok[k] = trusted(opt.base[k], board[k]);
  std::vector<Segment> out;
  std::vector<Dict_span> spans; // changed modules with an older copy, in order
  std::vector<std::pair<size_t, Segment>> matches;
  size_t done = 0; // image bytes described so far
  for (const Range &r : candidates)
    {
      if (!inside(r, image.size()) || r.offset < done)
        continue;
      long k = opt.reuse ? matching_piece(image.substr(r.offset, r.size), board) : -1;
      if (k >= 0)
        {
          matches.push_back({ r.offset,
                              { Segment::Kind::piece,
                                static_cast<uint32_t>(k),
                                static_cast<uint32_t>(r.size),
                                {} } });
          done = r.offset + r.size;
          continue;
        }
      long copy = opt.reuse && opt.compress ? older_copy(r, opt.base, ok) : -1;
      if (copy >= 0 && (spans.empty() || spans.back().offset + spans.back().size <= r.offset))
        spans.push_back({ r.offset, r.size, static_cast<uint32_t>(copy) });
    }
  Dict_coder coder;
  done = 0;
  for (auto &[offset, piece] : matches)
    {
      add_literal_range(out, image, done, offset, spans, opt.base, opt.compress, coder);
      done = offset + piece.size;
      out.push_back(std::move(piece));
    }
  add_literal_range(out, image, done, image.size(), spans, opt.base, opt.compress, coder);
  return out;
}

namespace {

/* The bytes of piece `d.piece` that dictionary `d` names. */
std::string_view dictionary(const Segment::Dict &d, const std::vector<std::string_view> &pieces)
{
  if (d.piece >= pieces.size())
    fail("send", "a segment's dictionary names piece " + std::to_string(d.piece) + " of "
                   + std::to_string(pieces.size()));
  std::string_view p = pieces[d.piece];
  if (d.size == 0 || d.size > Serial_boot::Dict_max || d.offset > p.size()
      || d.size > p.size() - d.offset)
    fail("send", "a segment's dictionary lies outside piece " + std::to_string(d.piece));
  return p.substr(d.offset, d.size);
}

/* An LZ4 segment's `size` bytes, its dictionary lying right before them. */
std::string decoded(const Segment &s, std::string_view dict)
{
  std::string out(s.size, '\0');
  if (s.bytes.size() > INT_MAX || s.size > INT_MAX
      || LZ4_decompress_safe_usingDict(s.bytes.data(), out.data(), static_cast<int>(s.bytes.size()),
                                       static_cast<int>(s.size), dict.data(),
                                       static_cast<int>(dict.size()))
           != static_cast<int>(s.size))
    fail("send", "an LZ4 segment does not decode to its " + std::to_string(s.size) + " bytes");
  return out;
}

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
      case Segment::Kind::lz4: image += decoded(s, {}); break;
      case Segment::Kind::lz4_dict: image += decoded(s, dictionary(s.dict, pieces)); break;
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
        f.dict += s.kind == Segment::Kind::lz4_dict ? s.size : 0;
      }
  return f;
}

}
