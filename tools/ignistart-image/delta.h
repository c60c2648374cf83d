/*
 * The new image described against what the board already holds: a run of
 * segments, each either "the bytes of piece k of the board's image" (matched
 * by size and MD5) or literal bytes, LZ4-compressed or stored as they are.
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
};

/// A range of the new image that may equal a board piece (the loader part,
/// a module's payload).
struct Range
{
  size_t offset, size;
};

struct Segment
{
  enum class Kind
  {
    piece,  ///< the board's piece `piece`
    lz4,    ///< `bytes` is an LZ4 block that decodes to `size` bytes
    stored, ///< `bytes` are the `size` bytes themselves
  };
  Kind kind;
  uint32_t piece; ///< for Kind::piece
  uint32_t size;  ///< bytes of the image this segment makes
  std::string bytes;
};

enum : size_t
{
  /// Literal bytes go in chunks of this size at most, each compressed only
  /// when that makes it smaller: incompressible data costs one segment
  /// record per chunk more than plain.
  Literal_chunk = 64 * 1024,
};

struct Options
{
  bool reuse = true;    ///< match ranges against the board's pieces
  bool compress = true; ///< literal chunks LZ4-compressed where that is smaller
};

/// The image as segments: each of `candidates` equal to a board piece (same
/// size and MD5) becomes that piece, everything else literal chunks. The
/// candidates are taken in order of their offset; one that overlaps an
/// earlier match or lies outside the image is passed over.
std::vector<Segment> segment_image(std::string_view image, std::vector<Range> candidates,
                                   const std::vector<Piece> &board, const Options &opt = {});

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
};

Figures figures(const std::vector<Segment> &segments);

/// The MD5 of `data` as 16 bytes.
std::array<uint8_t, 16> md5_bytes(std::string_view data);

}
