/*
 * Turns a linked loader and a module list into one raw image: the patched loader bytes, then an
 * area with attributes, header, records and strings, then the padded module files. read_loader,
 * image_attributes and scan_payloads gather the inputs; write_image computes the layout, fills in
 * the loader's own fields and streams the result. Payloads are matched to list entries by index,
 * so both must keep the same order. Module files are read twice, once to digest and once to copy,
 * and the two passes must agree.
 */
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "digest.h"
#include "elf_file.h"
#include "error.h"
#include "image_attrs.h"
#include "image_writer.h"
#include "mod_info.h"

namespace {

// Rounds `v` up to a multiple of `a`, which must not be zero: align(4097, 4096) is 8192 / 4096 *
// 4096 = 8192, and a multiple stays as it is.
uint64_t align(uint64_t v, uint64_t a)
{
  return (v + a - 1) / a * a;
}

// Goes through memcpy because `off` need not be aligned for T. There is no bounds check: the
// caller must have made `buf` reach off + sizeof(T).
template <typename T>
void put(std::string &buf, uint64_t off, const T &v)
{
  std::memcpy(buf.data() + off, &v, sizeof(v));
}

template <typename T>
T get(const std::string &buf, uint64_t off)
{
  T v;
  std::memcpy(&v, buf.data() + off, sizeof(v));
  return v;
}

uint32_t need_symbol(const Elf_file &elf, const char *name, const std::string &path)
{
  auto v = elf.symbol(name);
  if (!v)
    fail(path, std::string("no ") + name + " symbol: not an ignistart loader");
  return *v;
}

// attribute_block stores a value's length in one byte, so 255 is the longest text it can describe.
std::string trimmed(std::string s)
{
  return s.substr(0, 255);
}

// The UTC zone is spelled out in the format, so the text does not hang on the C library's name for
// it: 0 gives "1970-01-01 00:00:00 UTC +0000".
std::string date_text(time_t t, bool utc)
{
  struct tm tm;
  if (utc)
    gmtime_r(&t, &tm);
  else
    localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof(buf), utc ? "%Y-%m-%d %H:%M:%S UTC +0000" : "%Y-%m-%d %H:%M:%S %Z %z",
                &tm);
  return buf;
}

/// 9999-12-31 23:59:59 UTC.
const long long Last_epoch_second = 253402300799;

struct Creator
{
  std::string date, host, name, user;
};

Creator creator()
{
  if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"))
    {
      char *end;
      errno = 0;
      long long t = std::strtoll(epoch, &end, 10);
      // An empty string leaves `end` at its terminator, just as a full parse does, so it needs its
      // own test. "12x" stops at the 'x' and fails here; "-1" parses and fails the range check
      // below.
      if (!*epoch || *end)
        fail("SOURCE_DATE_EPOCH", std::string("not a number of seconds: '") + epoch + "'");
      // The dates are written with a four-digit year.
      if (errno == ERANGE || t < 0 || t > Last_epoch_second)
        fail("SOURCE_DATE_EPOCH", std::string("out of range: '") + epoch + "' (0 to "
                                    + std::to_string(Last_epoch_second) + ")");
      return { date_text(static_cast<time_t>(t), true), "-", "-", "-" };
    }

  Creator c{ date_text(std::time(nullptr), false), "", "", "" };
  char host[256] = "";
  // The array starts zeroed and its last byte is never offered to the call, so `host` stays
  // terminated even when a long name is cut.
  gethostname(host, sizeof(host) - 1);
  c.host = host;
  if (const passwd *pw = getpwuid(getuid()))
    {
      c.user = pw->pw_name;
      c.name = std::string(pw->pw_gecos ? pw->pw_gecos : "");
      // Keeps the text before the first comma: "Build Bot,Room 12" becomes "Build Bot". Without a
      // comma, find returns npos and the whole text stays.
      c.name = c.name.substr(0, c.name.find(','));
    }
  return c;
}

// Each record is the tag, the key's length, the value's length, then both texts without
// terminators. The lengths are single bytes, so neither text may exceed 255 bytes. A zero byte in
// place of a tag ends the block.
std::string attribute_block(const Attributes &attrs)
{
  std::string b = MOD_ATTRS_MAGIC;
  for (auto &[k, v] : attrs)
    {
      b += char(Mod_attr_tag);
      b += char(k.size());
      b += char(v.size());
      b += k + v;
    }
  b += '\0';
  return b;
}

/* The module area, built front to back; positions are offsets in the area. */
struct Area
{
  std::string bytes;

  uint64_t append_string(const std::string &s)
  {
    uint64_t pos = bytes.size();
    bytes += s;
    bytes += '\0';
    return pos;
  }
};

/* The table's layout, from the sizes of what it holds. */
struct Layout
{
  uint64_t area_off;                 ///< the area's offset in the image
  std::vector<uint64_t> payload_off; ///< offsets in the area
  uint64_t area_size;                ///< up to the end of the padded image
};

}

Loader_image read_loader(const std::string &path)
{
  Elf_file elf(read_file(path, path), path);
  Loader_image l;
  l.start = need_symbol(elf, "_start", path);
  uint32_t end = need_symbol(elf, "_end", path);
  l.image_info = need_symbol(elf, "image_info", path);
  // write_image later reads and patches the record at this offset without checking again, so it
  // must lie wholly inside the loaded bytes.
  if (end <= l.start || l.image_info < l.start || l.image_info + sizeof(Image_info) > end)
    fail(path, "image_info lies outside [_start, _end)");

  l.bytes = elf.load_image(l.start, end);
  if (std::memcmp(l.bytes.data() + (l.image_info - l.start), IMAGE_INFO_MAGIC,
                  sizeof(IMAGE_INFO_MAGIC))
      != 0)
    fail(path, "image_info does not hold the image description magic");

  // write_image stores the end address at end_slot + 4. Taking 4 from crt_end_bin_lsb makes that
  // store land on the symbol itself, so both spellings share one path.
  if (auto slot = elf.symbol("crt_end_bin"))
    l.end_slot = *slot;
  else if (auto lsb = elf.symbol("crt_end_bin_lsb"))
    l.end_slot = *lsb - 4;
  if (l.end_slot && (l.end_slot < l.start || l.end_slot + 8 > end))
    fail(path, "crt_end_bin lies outside [_start, _end)");
  l.cpu_arch = elf.cpu_arch();
  return l;
}

Attributes image_attributes(const Loader_image &loader)
{
  Creator c = creator();
  char addr[16];
  std::snprintf(addr, sizeof(addr), "0x%x", loader.start);
  Attributes a = {
    { "q7i:PT", "rpi" },
    { "q7i:creation-date", c.date },
    { "q7i:creation-host", trimmed(c.host) },
    { "q7i:creation-name", trimmed(c.name) },
    { "q7i:creation-user", trimmed(c.user) },
    { "q7i:info-url", IGNISTART_INFO_URL },
    { "q7i:loadaddr", addr },
    { "q7i:modification-date", c.date },
    { "q7i:modification-host", trimmed(c.host) },
    { "q7i:modification-name", trimmed(c.name) },
    { "q7i:modification-user", trimmed(c.user) },
    { "q7i:rambase", "0x0" },
    { "q7i:uefi", "n" },
  };
  // An architecture number beyond the name table gets no attribute, rather than an index past the
  // table's end.
  if (loader.cpu_arch && *loader.cpu_arch < Cpu_arch_count)
    a.push_back({ IMAGE_ATTR_CPU_ARCH, Cpu_arch_names[*loader.cpu_arch] });
  std::sort(a.begin(), a.end());
  return a;
}

std::vector<Payload> scan_payloads(const Module_list &list)
{
  std::vector<Payload> payloads;
  for (const Module_entry &m : list.mods)
    {
      std::string where = m.where + ": " + m.file;
      Input_file file(m.file, m.where);
      if (!file.size())
        fail(where, "empty module (modules must not have zero size)");
      if (file.size() > UINT32_MAX)
        fail(where, "module larger than 4 GiB");
      // Modules with a role must be ARM ELF files; those of unspecified role may hold any data.
      if (m.role != Mod_info_flag_mod_unspec)
        check_arm_elf(file.read_at(0, Elf_head_size), file.size(), where);
      Md5 md5;
      uint64_t size = 0;
      // The size is counted from the same bytes that feed the digest, so the pair describes one
      // reading of the file.
      file.each_chunk([&](std::string_view b) {
        md5.update(b);
        size += b.size();
      });
      payloads.push_back({ std::move(file), size, md5.hex(), where });
    }
  return payloads;
}

namespace {

/* Copies the payload into the image and checks it is still what was digested. */
void copy_payload(Output_file &out, const Payload &p)
{
  Md5 md5;
  uint64_t size = 0;
  p.file.each_chunk([&](std::string_view b) {
    md5.update(b);
    size += b.size();
    // A file that grew must not push later payloads off their computed offsets, so excess chunks
    // are counted but not written; the count then fails the check below.
    if (size <= p.size)
      out.write(b);
  });
  if (size != p.size || md5.hex() != p.md5)
    fail(p.where, "the file changed while the image was written");
}

}

void write_image(Output_file &out, Loader_image loader, const Module_list &list,
                 const std::vector<Payload> &payloads, Attributes attrs)
{
  Area area;
  area.bytes = attribute_block(attrs);
  // The header starts after the room kept for attributes, or after the attributes themselves,
  // rounded up to 8, when they need more.
  uint64_t hdr = std::max<uint64_t>(Mod_attrs_room, align(area.bytes.size(), 8));
  uint64_t recs = hdr + sizeof(Mod_header);
  area.bytes.resize(recs + sizeof(Mod_info) * list.mods.size(), '\0');

  Mod_header h{};
  std::memcpy(h.magic, MOD_HEADER_MAGIC, sizeof(h.magic));
  h.num_mods = static_cast<uint32_t>(list.mods.size());
  h.flags = Mod_header_flag_relative_addressing;
  // References are relative to the structure that holds them: a string at 4200 with the header at
  // 4096 is stored as 104. Fields in a module record count from that record instead.
  h.mbi_cmdline = area.append_string(list.loader_cmdline) - hdr;
  h.mods = recs - hdr;

  // The records are completed outside the area, since their payload offsets are known only once
  // all strings have been appended.
  std::vector<Mod_info> infos(list.mods.size());
  for (size_t i = 0; i < list.mods.size(); ++i)
    {
      Mod_info &mi = infos[i];
      uint64_t rec = recs + i * sizeof(Mod_info);
      std::memcpy(mi.magic, MOD_INFO_MAGIC, sizeof(mi.magic));
      mi.flags = list.mods[i].role | Mod_info_flag_relative_addressing;
      mi.size = mi.size_uncompressed = static_cast<uint32_t>(payloads[i].size);
      mi.name = area.append_string(list.mods[i].name) - rec;
      mi.cmdline = area.append_string(list.mods[i].cmdline) - rec;
      mi.md5sum_compr = area.append_string(payloads[i].md5) - rec;
      mi.md5sum_uncompr = area.append_string(payloads[i].md5) - rec;
      mi.attrs = 0;
    }

  Layout lay{ align(loader.bytes.size(), Mod_area_align), {}, 0 };
  uint64_t pos = area.bytes.size();
  for (size_t i = 0; i < payloads.size(); ++i)
    {
      pos = align(pos, Mod_area_align);
      lay.payload_off.push_back(pos);
      infos[i].start = pos - (recs + i * sizeof(Mod_info));
      pos += payloads[i].size;
    }
  // The entry code copies the image in words: the image ends on a word.
  lay.area_size = align(pos, Image_end_align);

  put(area.bytes, hdr, h);
  for (size_t i = 0; i < infos.size(); ++i)
    put(area.bytes, recs + i * sizeof(Mod_info), infos[i]);

  std::string &img = loader.bytes;
  uint64_t end_of_binary = loader.start + img.size();
  // Computed in 64 bits, so an end above 4 GiB is seen here before it is cut to the 32-bit word
  // below.
  uint64_t image_end = loader.start + lay.area_off + lay.area_size;
  if (image_end > UINT32_MAX)
    fail(list.mods.back().where, "the image would end above 4 GiB");

  Image_info ii = get<Image_info>(img, loader.image_info - loader.start);
  ii.version = Image_info_version;
  ii.flags = Image_info_flag_arch_width_32bit | Image_info_flag_arch_current;
  ii.start_of_binary = loader.start;
  ii.end_of_binary = end_of_binary;
  ii.module_data_start = loader.start + lay.area_off;
  ii.bin_addr_end_bin = loader.end_slot;
  // module_header and attrs are offsets from the image's start, while start_of_binary,
  // end_of_binary and module_data_start are addresses that include loader.start.
  ii.module_header = lay.area_off + hdr;
  ii.attrs = lay.area_off;
  put(img, loader.image_info - loader.start, ii);

  uint32_t end32 = static_cast<uint32_t>(image_end);
  if (loader.end_slot)
    put(img, loader.end_slot - loader.start + 4, end32);
  // Only a loader that carries the header magic has this word patched; the size test keeps the
  // store inside the loaded bytes.
  if (img.size() >= Image_header_end_word + 4
      && get<uint32_t>(img, Image_header_magic_word) == Image_header_magic)
    put(img, Image_header_end_word, end32);

  // The loaded part is final: its checksum lets verify see any change to it.
  ii.crc32 = loader_crc32(img, loader.image_info - loader.start);
  put(img, loader.image_info - loader.start, ii);

  // Padding waits until the checksum and end_of_binary have been taken, as both concern the loader
  // without it. area_off was rounded up from this size, so the resize cannot cut anything.
  img.resize(lay.area_off, '\0');
  out.write(img);
  out.write(area.bytes);
  for (size_t i = 0; i < payloads.size(); ++i)
    {
      // The unsigned difference cannot wrap: offsets only grow, and copy_payload either writes
      // exactly the digested size or fails.
      out.zeros(lay.area_off + lay.payload_off[i] - out.written());
      copy_payload(out, payloads[i]);
    }
  out.zeros(lay.area_off + lay.area_size - out.written());
}
