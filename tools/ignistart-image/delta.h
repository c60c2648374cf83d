/*
 * The new image described against what the board already holds: a run of
 * segments, each either "the bytes of piece k of the board's image" (matched
 * by size and MD5) or literal bytes, LZ4-compressed or stored as they are.
 * With a copy of the board's image on the host, a changed module is
 * LZ4-compressed against a window of the board's older one (a dictionary).
 * The wire form of the segments is in serial_boot_proto.h; this unit decides
 * which segments the image becomes.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Delta {

/// A piece of the board's image as its inventory names it.
struct Piece
{
  uint32_t size;
  std::array<uint8_t, 16> md5;
  uint32_t offset = 0; ///< where it lies in the board's image
};

/// A range of the new image that may equal a board piece (the loader part,
/// a module's payload); a module's role and name find its older copy.
struct Range
{
  size_t offset, size;
  std::string role = {}, name = {};
};

/// The host's copy of a board piece, taken from the board's image file, with
/// the role and name of the module it is (empty for the loader's pieces).
struct Base_piece
{
  std::string_view bytes; ///< empty: the host holds no copy it trusts
  std::string role = {}, name = {};
};

struct Segment
{
  enum class Kind
  {
    piece,  ///< the board's piece `piece`
    lz4,    ///< `bytes` is an LZ4 block that decodes to `size` bytes
    stored, ///< `bytes` are the `size` bytes themselves
    /// `bytes` is an LZ4 block that decodes to `size` bytes with the
    /// dictionary `dict` lying right before its output
    lz4_dict,
  };
  struct Dict
  {
    uint32_t piece, offset, size; ///< `size` bytes of board piece `piece` from `offset`
  };
  Kind kind;
  uint32_t piece; ///< for Kind::piece
  uint32_t size;  ///< bytes of the image this segment makes
  std::string bytes;
  Dict dict = {}; ///< for Kind::lz4_dict
};

enum : size_t
{
  /// Literal bytes go in chunks of this size at most, each compressed only
  /// when that makes it smaller: incompressible data costs one segment
  /// record per chunk more than plain.
  Literal_chunk = 64 * 1024,
  /// A module compressed against its older copy goes in chunks of this size,
  /// each against a window of the copy around the chunk's place in it. LZ4
  /// reaches 65,535 bytes back: a byte of the window lies as far from the
  /// chunk's byte at the same place behind the window's start as the window
  /// is long, so the window stays one byte short of Dict_max, and the chunk
  /// at half of it keeps the rest of the window within reach to its end.
  Dict_chunk = 32 * 1024,
  Dict_window = 0xffff,
};

struct Options
{
  bool reuse = true;    ///< match ranges against the board's pieces
  bool compress = true; ///< literal chunks LZ4-compressed where that is smaller
  /// The host's copies of the board's pieces, indexed as the board's
  /// inventory: a candidate that matches no piece is compressed against the
  /// copy of the same role or name. Each copy is used only when its size and
  /// MD5 are those the inventory lists. Empty: no dictionaries.
  std::vector<Base_piece> base = {};
};

/// The image as segments: each of `candidates` equal to a board piece (same
/// size and MD5) becomes that piece, everything else literal chunks. Each
/// board piece's own offset and size in the image is a candidate too. The
/// candidates are taken in order of their offset; one that overlaps an
/// earlier match or lies outside the image is passed over.
std::vector<Segment> segment_image(std::string_view image, std::vector<Range> candidates,
                                   const std::vector<Piece> &board, const Options &opt = {});

/// The board's pieces as the image file `base` holds them, at the offsets
/// the inventory names, with the roles and names of `modules` (the base's
/// module payloads) at the same offset and size; a piece the file does not
/// hold with the inventory's size and MD5 stays empty.
std::vector<Base_piece> base_pieces(std::string_view base, const std::vector<Range> &modules,
                                    const std::vector<Piece> &board);

/// How many of `base` hold a copy that the board's inventory confirms.
size_t trusted_pieces(const std::vector<Base_piece> &base, const std::vector<Piece> &board);

/// The image the segments make with the board's pieces `pieces` (their
/// bytes): the host's own check of a segment run, and the tests'. Fails
/// with a Tool_error on a segment that does not decode to its size.
std::string assemble(const std::vector<Segment> &segments,
                     const std::vector<std::string_view> &pieces);

struct Figures
{
  uint64_t reused = 0;  ///< image bytes taken from the board
  uint64_t literal = 0; ///< image bytes in literal segments
  uint64_t payload = 0; ///< bytes of the literal segments' data
  uint64_t dict = 0;    ///< image bytes in segments compressed against a dictionary
};

Figures figures(const std::vector<Segment> &segments);

/// The MD5 of `data` as 16 bytes.
std::array<uint8_t, 16> md5_bytes(std::string_view data);

}
