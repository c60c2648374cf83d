/*
 * The delta transfer's board side: the inventory of the board's own image
 * and the assembly of a received segment stream. Every record is read byte
 * by byte (the stream keeps no alignment) and checked against what is left
 * of the stream and of the image before anything is copied.
 */
#include <string.h>

#include "ARCH-arm/park.h"
#include "addr.h"
#include "bulk.h"
#include "lz4_block.h"
#include "md5.h"
#include "mod_info.h"
#include "serial_boot_delta.h"
#include "support.h"

/// The linker script's label of the loader's data, behind its read-only data.
extern "C" const uint8_t _data_start[];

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

/// The module table's digest text as 16 bytes; false when it is none.
bool digest_of_text(const char *hex, uint8_t *md5)
{
  return hex_bytes(hex, md5, Md5::Digest_size) && hex[Md5::Hex_size] == '\0';
}

void digest_of_bytes(const uint8_t *at, uint32_t size, uint8_t *md5)
{
  Md5 m;
  m.update(at, size);
  m.finish(md5);
}

/// The reason an LZ4 segment is refused.
const char *lz4_error(Lz4::Result r)
{
  static const char prefix[] = "refused: an LZ4 segment ";
  static char text[sizeof(prefix) + 40]; // room for the decoder's longest reason
  const char *why = Lz4::result_text(r);
  size_t room = sizeof(text) - sizeof(prefix), n = strlen(why);
  n = n < room ? n : room;
  memcpy(text, prefix, sizeof(prefix) - 1);
  memcpy(text + sizeof(prefix) - 1, why, n);
  text[sizeof(prefix) - 1 + n] = '\0';
  return text;
}

/*
 * The dictionary a Dict_ref at `ref` names: `size` bytes (1 to Dict_max) of
 * a piece of the board, within it. Null when it is one, else the refusal's reason. The
 * pieces lie in the running image, below the receive window: the stream and
 * the assembly, which stay in the window, never write over them.
 */
const char *dictionary(const uint8_t *ref, const Base &base, Base_piece *dict)
{
  uint32_t k = le32(ref + offsetof(Dict_ref, piece));
  uint32_t offset = le32(ref + offsetof(Dict_ref, offset));
  uint32_t size = le32(ref + offsetof(Dict_ref, size));
  static_assert(Dict_max == 65536);
  if (size == 0 || size > Dict_max)
    return "refused: a dictionary of 0 or over 65536 bytes";
  Base_piece p = k < base.count ? base_piece(base, k, false) : Base_piece{};
  if (offset > p.size || size > p.size - offset) // size is not 0
    return "refused: a dictionary the board does not have";
  dict->at = p.at + offset;
  dict->size = size;
  return nullptr;
}

}

/*
 * The loader's code and read-only data: the entry code's parking words
 * (crt0.S, the parking code's last five), which parked CPUs write, split
 * them; its data (the module table's copy included) lies behind them.
 */
void own_base(Base *base)
{
  base->image = static_cast<unsigned long>(image_info.start_of_binary);
  // The words' place: their values are the parked CPUs'. The state words
  // and the release word behind them, as addresses: the C++ array names
  // the state words alone.
  unsigned long park = reinterpret_cast<unsigned long>(cpu_park_state);
  unsigned long park_end = park + (PARK_CPUS + 1) * sizeof(uint32_t);
  const uint8_t *bounds[2 * Loader_pieces] = { reinterpret_cast<const uint8_t *>(base->image),
                                               reinterpret_cast<const uint8_t *>(park),
                                               reinterpret_cast<const uint8_t *>(park_end),
                                               _data_start };
  for (unsigned k = 0; k < Loader_pieces; ++k)
    {
      Base_piece &p = base->loader[k];
      p.at = bounds[2 * k];
      p.size = static_cast<uint32_t>(bounds[2 * k + 1] - p.at);
      digest_of_bytes(p.at, p.size, p.md5);
    }
  base->modules = module_infos;
  base->listed = nullptr;
  unsigned long n = static_cast<unsigned long>(mod_end_iter() - module_infos) + Loader_pieces;
  base->count = n < Inventory_max_pieces ? unsigned(n) : unsigned{ Inventory_max_pieces };
}

Base_piece base_piece(const Base &base, unsigned k, bool md5)
{
  if (base.listed)
    return base.listed[k];
  if (k < Loader_pieces)
    return base.loader[k];
  const Mod_info &mi = base.modules[k - Loader_pieces];
  Base_piece p;
  p.at = reinterpret_cast<const uint8_t *>(str_at(mi.start));
  p.size = mi.size;
  const char *text = str_at(mi.md5sum_compr);
  if (md5 && !(text && digest_of_text(text, p.md5)))
    digest_of_bytes(p.at, p.size, p.md5);
  return p;
}

void send_inventory(Link &link, const Base &base)
{
  Crc_out out{ link };
  out.word(Inventory_magic);
  out.word(base.count);
  for (unsigned k = 0; k < base.count; ++k)
    {
      Base_piece p = base_piece(base, k, true);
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
          case Segment_piece: {
            Base_piece p = arg < base.count ? base_piece(base, arg, false) : Base_piece{};
            if (p.size != n) // n is not 0
              return "refused: a piece the board does not have";
            move_bytes(out + at, p.at, n);
            break;
          }
        case Segment_stored:
          if (arg != n || arg > data_left)
            return "refused: a stored segment past the stream's end";
          move_bytes(out + at, stream + pos, n);
          pos += arg;
          break;
        case Segment_lz4_dict:
          case Segment_lz4: {
            Base_piece dict = {};
            uint32_t ref = kind == Segment_lz4_dict ? uint32_t{ sizeof(Dict_ref) } : 0;
            if (ref > data_left || arg > data_left - ref)
              return "refused: an LZ4 segment past the stream's end";
            if (ref)
              if (const char *error = dictionary(stream + pos, base, &dict))
                return error;
            pos += ref;
            unsigned long written = 0;
            Lz4::Result r = Lz4::decode_block(stream + pos, arg, out + at, n, &written, dict.at,
                                              dict.size);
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
