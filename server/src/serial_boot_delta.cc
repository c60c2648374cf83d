/*
 * The delta transfer's board side: the inventory of the board's own image
 * and the assembly of a received segment stream. Every record is read byte
 * by byte (the stream keeps no alignment) and checked against what is left
 * of the stream and of the image before anything is copied.
 */
#include <stdio.h>
#include <string.h>

#include "addr.h"
#include "bulk.h"
#include "lz4_block.h"
#include "md5.h"
#include "mod_info.h"
#include "serial_boot_delta.h"
#include "support.h"

namespace Serial_boot {

namespace {

uint32_t le32(const uint8_t *p)
{
  return p[0] | uint32_t{ p[1] } << 8 | uint32_t{ p[2] } << 16 | uint32_t{ p[3] } << 24;
}

/// Bytes out one by one, folded into a running CRC-32 register.
struct Crc_out
{
  Link &link;
  uint32_t reg = ~0u;

  void bytes(const uint8_t *p, unsigned long n)
  {
    for (unsigned long i = 0; i < n; ++i)
      {
        link.put_byte(p[i]);
        reg = crc32_byte(reg, p[i]);
      }
  }
  void word(uint32_t v)
  {
    uint8_t b[4] = { uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24) };
    bytes(b, 4);
  }
};

int hex_digit(char c)
{
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

/// The module table's digest text as 16 bytes; false when it is none.
bool digest_of_text(const char *hex, uint8_t *md5)
{
  for (unsigned i = 0; i < Md5::Digest_size; ++i)
    {
      int hi = hex_digit(hex[2 * i]), lo = hi < 0 ? -1 : hex_digit(hex[2 * i + 1]);
      if (lo < 0)
        return false;
      md5[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  return hex[Md5::Hex_size] == '\0';
}

void add_piece(Base *base, const uint8_t *at, uint32_t size, const char *digest)
{
  if (base->count == Inventory_max_pieces)
    return;
  Base_piece &p = base->piece[base->count++];
  p.at = at;
  p.size = size;
  if (digest && digest_of_text(digest, p.md5))
    return;
  Md5 md5;
  md5.update(at, size);
  md5.finish(p.md5);
}

/// The reason an LZ4 segment is refused.
const char *lz4_error(Lz4::Result r)
{
  static char text[80];
  snprintf(text, sizeof(text), "refused: an LZ4 segment %s", Lz4::result_text(r));
  return text;
}

}

void own_base(Base *base)
{
  base->image = static_cast<unsigned long>(image_info.start_of_binary);
  base->count = 0;
  unsigned long area = static_cast<unsigned long>(image_info.module_data_start);
  add_piece(base, reinterpret_cast<const uint8_t *>(base->image),
            static_cast<uint32_t>(area - base->image), nullptr);
  for (const Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    add_piece(base, reinterpret_cast<const uint8_t *>(str_at(mi->start)), mi->size,
              str_at(mi->md5sum_compr));
}

void send_inventory(Link &link, const Base &base)
{
  Crc_out out{ link };
  out.word(Inventory_magic);
  out.word(base.count);
  for (unsigned k = 0; k < base.count; ++k)
    {
      const Base_piece &p = base.piece[k];
      out.word(static_cast<uint32_t>(reinterpret_cast<unsigned long>(p.at) - base.image));
      out.word(p.size);
      out.bytes(p.md5, sizeof(p.md5));
    }
  uint32_t crc = ~out.reg;
  for (unsigned i = 0; i < 4; ++i)
    link.put_byte(static_cast<uint8_t>(crc >> (8 * i)));
}

const char *assemble(const uint8_t *stream, uint32_t stream_size, const Base &base, uint8_t *out,
                     uint32_t size)
{
  uint32_t at = 0; // bytes of the image assembled
  for (uint32_t pos = 0; pos < stream_size;)
    {
      if (stream_size - pos < sizeof(Segment))
        return "refused: a segment record cut short";
      uint32_t kind = le32(stream + pos + offsetof(Segment, kind));
      uint32_t n = le32(stream + pos + offsetof(Segment, size));
      uint32_t arg = le32(stream + pos + offsetof(Segment, arg));
      pos += sizeof(Segment);
      uint32_t data_left = stream_size - pos;
      if (n == 0 || n > size - at)
        return "refused: a segment past the image's size";

      switch (kind)
        {
        case Segment_piece:
          if (arg >= base.count || base.piece[arg].size != n)
            return "refused: a piece the board does not have";
          move_bytes(out + at, base.piece[arg].at, n);
          break;
        case Segment_stored:
          if (arg != n || arg > data_left)
            return "refused: a stored segment past the stream's end";
          move_bytes(out + at, stream + pos, n);
          pos += arg;
          break;
          case Segment_lz4: {
            if (arg > data_left)
              return "refused: an LZ4 segment past the stream's end";
            unsigned long written = 0;
            Lz4::Result r = Lz4::decode_block(stream + pos, arg, out + at, n, &written);
            if (r != Lz4::Result::Ok)
              return lz4_error(r);
            if (written != n)
              return "refused: an LZ4 segment ends short of its size";
            pos += arg;
            break;
          }
        default: return "refused: a segment of unknown kind";
        }
      at += n;
    }
  if (at != size)
    return "refused: the segments end short of the image's size";
  return nullptr;
}

}
