/*
 * Reads a finished image file back, to list it as text or JSON, summarise it for other code or
 * verify it. Each entry point builds an Image, whose constructor first cuts off a trailing
 * signature record and then parses the description record, the attributes, the module table header
 * and the module records. Problems collect as strings in the Image, and usable() tells whether
 * parsing reached its end; without that, the table data must not be relied on. The verify
 * functions add their findings to the same list, and verify_image() turns that list into messages
 * and an exit status. Positions are kept as file offsets, and load() is added to print them as
 * addresses.
 */
#include <elf.h>

#include <cstring>
#include <functional>
#include <iomanip>
#include <map>
#include <optional>
#include <vector>

#include "digest.h"
#include "elf_file.h"
#include "error.h"
#include "files.h"
#include "json.h"
#include "image_attrs.h"
#include "image_reader.h"
#include "mod_info.h"
#include "module_list.h"

namespace {

// Looks at the role bits alone, so a record's flags can be passed unmasked. Values from 4 up have
// no name and give "role?".
const char *role_name(uint64_t flags)
{
  static const char *const names[] = { "none", "kernel", "ombra0", "roottask" };
  uint64_t r = flags & Mod_info_flag_mod_mask;
  return r < 4 ? names[r] : "role?";
}

// Pads to at least eight digits, so 0x2c becomes "0x0000002c". A full 64-bit value takes 18
// characters and the NUL, which fits the buffer.
std::string hex(uint64_t v)
{
  char b[24];
  std::snprintf(b, sizeof(b), "0x%08llx", static_cast<unsigned long long>(v));
  return b;
}

/* One module record as found in the file: file offsets of what it names. */
struct Record
{
  // A copy of the record with its fields as stored; the optionals below hold what they resolve to,
  // and stay empty where a field points outside the image or to an unterminated string.
  Mod_info mi;
  uint64_t off; ///< the record's own file offset
  std::optional<uint64_t> start;
  std::optional<std::string> name, cmdline, md5_compr, md5_uncompr;
};

/*
 * The image as a bounds-checked view. Every problem found on the way is kept;
 * `fatal` ones leave nothing behind them to read.
 */
class Image
{
public:
  Image(const std::string &path) : _path(path), _file(path, path), _b(_file.bytes())
  {
    // The signature has to go first: parse() and its bounds checks use the size of _b, which must
    // no longer count the signature record.
    split_signature();
    parse();
  }

  const std::string &path() const { return _path; }
  const std::vector<std::string> &problems() const { return _problems; }
  bool usable() const { return _usable; }

  /// The signature record that ends the file, if it has one; the image
  /// proper (everything else here) is the file without it.
  std::optional<Image_signature> signature;
  // Zero until parse() has found and copied the record. load() and through it resolve() depend on
  // it.
  Image_info info{};
  uint64_t info_off = 0;
  Mod_header hdr{};
  uint64_t hdr_off = 0;
  std::string loader_cmdline;
  // In file order with repeated keys kept, so several trust records can stand side by side;
  // attribute() returns the first match.
  std::vector<std::pair<std::string, std::string>> attrs;
  // Holds one entry for each table record, broken ones included, so that a position here is the
  // module's index in the table.
  std::vector<Record> recs;

  uint64_t load() const { return info.start_of_binary; }
  /// The image proper: the bytes the firmware loads and a signature covers.
  uint64_t size() const { return _b.size(); }
  /// The file: the image and its signature record, if it has one.
  uint64_t file_size() const { return _b.size() + (signature ? sizeof(Image_signature) : 0); }
  /// The bytes at [off, off + len) that the file has; none past its end.
  std::string_view bytes(uint64_t off, uint64_t len) const
  {
    // substr() throws for a start behind the end but shortens a length that is too long, so this
    // check is enough. Callers that need all `len` bytes must check the size themselves.
    if (off > _b.size())
      return {};
    return _b.substr(off, len);
  }

  template <typename T>
  std::optional<T> read(uint64_t off) const
  {
    // Comparing `off` first keeps the subtraction from wrapping; adding sizeof(T) to a huge `off`
    // could wrap and pass.
    if (off > _b.size() || _b.size() - off < sizeof(T))
      return std::nullopt;
    T v;
    // Copied, not cast, because `off` comes from the file and may be unaligned for T.
    std::memcpy(&v, _b.data() + off, sizeof(T));
    return v;
  }

  std::optional<std::string> string_at(uint64_t off) const
  {
    if (off >= _b.size())
      return std::nullopt;
    // The search ends with the image, so a string that would run on into the signature record
    // counts as unterminated.
    size_t nul = _b.find('\0', off);
    if (nul == std::string::npos)
      return std::nullopt;
    return std::string(_b.substr(off, nul - off));
  }

  /// The loader variant the image header names, by its architecture name;
  /// nothing for a loader whose header names none.
  std::optional<std::string> loader_variant() const
  {
    uint32_t v = image_loader_variant(reinterpret_cast<const uint8_t *>(_b.data()), _b.size());
    if (!v)
      return std::nullopt;
    // The number indexes Cpu_arch_names: 10 gives "ARMv7", while 15, one past the last entry,
    // gives "variant 15".
    return v < Cpu_arch_count ? Cpu_arch_names[v] : "variant " + std::to_string(v);
  }

  /// The value of the attribute `key`, if the block has it.
  std::optional<std::string> attribute(const std::string &key) const
  {
    for (auto &[k, v] : attrs)
      if (k == key)
        return v;
    return std::nullopt;
  }

  void problem(const std::string &s) { _problems.push_back(s); }

  /// One past the end of the header, the records and every string they name.
  uint64_t table_end = 0;

private:
  // Keeps a copy of the record and shortens the view by its size. A file without such a record is
  // left as it is.
  void split_signature()
  {
    if (auto *rec = image_signature(reinterpret_cast<const uint8_t *>(_b.data()), _b.size()))
      {
        signature = *rec;
        _b.remove_suffix(sizeof(Image_signature));
      }
  }
  void parse();
  void parse_attrs();
  void parse_record(unsigned i, uint64_t off);
  // Reads a string of the module table and moves table_end behind its NUL: "abc" at offset 0x100
  // raises it to at least 0x104. verify_contents() uses that to find payloads lying over the
  // strings.
  std::optional<std::string> table_string(std::optional<uint64_t> off)
  {
    auto s = off ? string_at(*off) : std::nullopt;
    if (s)
      table_end = std::max(table_end, *off + s->size() + 1);
    return s;
  }

  // Turns a table field into a file offset. A direct field is a load address, a relative one
  // counts from `base`, the offset of the header or record that holds it.
  std::optional<uint64_t> resolve(uint64_t field, bool direct, uint64_t base) const
  {
    // A direct address below load() wraps to a huge offset, which the next check rejects: load
    // 0x1000 and field 0xfff give 2^64 - 1.
    uint64_t off = direct ? field - load() : base + field;
    if (off >= _b.size())
      return std::nullopt;
    return off;
  }

  std::string _path;
  // Must stay declared ahead of _b: members are initialised in this order, and _b is a view of
  // this file's bytes.
  Mapped_file _file;
  std::string_view _b;
  std::vector<std::string> _problems;
  bool _usable = false;
};

// Returns early where nothing behind the problem can be read, and each such return records a
// problem first. Lesser faults are noted and parsing goes on.
void Image::parse()
{
  size_t at = _b.find(std::string_view(IMAGE_INFO_MAGIC, sizeof(IMAGE_INFO_MAGIC)));
  if (at == std::string::npos)
    return problem("no image description record (image_info): not an ignistart image");
  info_off = at;
  auto ii = read<Image_info>(at);
  if (!ii)
    return problem("the file ends inside the image description record (image_info)");
  info = *ii;
  // A zero in one of these fields marks a record that was not filled in; its offsets would lead
  // nowhere.
  if (!info.version || !info.end_of_binary || !info.module_data_start || !info.module_header)
    return problem("image_info is not filled in: the image tool did not run");

  // A bad attribute block ends parse_attrs() but not parse(): the module table is found without
  // it.
  parse_attrs();

  hdr_off = info.module_header;
  auto h = read<Mod_header>(hdr_off);
  if (!h)
    return problem("module table header at " + hex(hdr_off) + " lies outside the file");
  hdr = *h;
  if (hdr_off & 7)
    problem("module table header is not 8-byte aligned");
  if (std::memcmp(hdr.magic, MOD_HEADER_MAGIC, sizeof(hdr.magic)) != 0)
    problem("module table header has a wrong magic");
  // Fatal, unlike the alignment and magic checks above, because this count sets how many records
  // are read.
  if (hdr.num_mods > Max_image_modules)
    return problem("module table has " + std::to_string(hdr.num_mods) + " modules, more than "
                   + std::to_string(int(Max_image_modules)));

  // Covers the header's own two fields; each module record has an addressing flag of its own.
  bool direct = hdr.flags & Mod_header_flag_direct_addressing;
  auto cmd = resolve(hdr.mbi_cmdline, direct, hdr_off);
  auto s = table_string(cmd);
  if (!s)
    problem("the loader's command line is not a NUL-terminated string inside the file");
  else
    loader_cmdline = *s;

  auto mods = resolve(hdr.mods, direct, hdr_off);
  // The product is taken in 64 bits so that it cannot wrap. Passing this check is what lets
  // parse_record() read its record unconditionally.
  if (!mods || *mods + uint64_t(hdr.num_mods) * sizeof(Mod_info) > _b.size())
    return problem("module records lie outside the file");
  if (*mods & 7)
    problem("module records are not 8-byte aligned");
  table_end = std::max(table_end, *mods + uint64_t(hdr.num_mods) * sizeof(Mod_info));
  for (unsigned i = 0; i < hdr.num_mods; ++i)
    parse_record(i, *mods + i * sizeof(Mod_info));
  // Set last, so that each early return above leaves the image unusable.
  _usable = true;
}

// Behind the magic, an entry is a tag byte, a key length byte, a value length byte, the key and
// the value. A 3-byte key with a 4-byte value thus takes 3 + 3 + 4 = 10 bytes, and neither part
// can exceed 255.
void Image::parse_attrs()
{
  uint64_t p = info.attrs;
  if (bytes(p, 4) != MOD_ATTRS_MAGIC)
    return problem("no attribute block at " + hex(p));
  for (p += 4; p < _b.size() && uint8_t(_b[p]) == Mod_attr_tag;)
    {
      if (p + 3 > _b.size())
        break;
      // Read as unsigned: a plain char may be signed, and a length of 200 would turn into a huge
      // size_t.
      size_t kl = uint8_t(_b[p + 1]), vl = uint8_t(_b[p + 2]);
      // An entry cut off by the image's end leaves the loop with `p` still on its tag, so the
      // check for the zero byte reports it.
      if (p + 3 + kl + vl > _b.size())
        break;
      attrs.emplace_back(std::string(_b.substr(p + 3, kl)), std::string(_b.substr(p + 3 + kl, vl)));
      p += 3 + kl + vl;
    }
  if (p >= _b.size() || _b[p] != '\0')
    problem("attribute block is not terminated by a zero byte");
}

// `off` must have been checked by the caller, since the result of read() is used without a test.
// Faults in a record are noted, and the record is kept all the same.
void Image::parse_record(unsigned i, uint64_t off)
{
  Record r{ *read<Mod_info>(off), off, {}, {}, {}, {}, {} };
  std::string what = "module " + std::to_string(i);
  if (std::memcmp(r.mi.magic, MOD_INFO_MAGIC, sizeof(r.mi.magic)) != 0)
    problem(what + ": wrong record magic");
  if (r.mi.flags & ~uint64_t(Mod_info_flag_mod_mask | Mod_info_flag_direct_addressing))
    problem(what + ": unknown flag bits " + hex(r.mi.flags));

  bool direct = r.mi.flags & Mod_info_flag_direct_addressing;
  r.start = resolve(r.mi.start, direct, off);
  // Resolves a field against this record's own offset and reports a string that cannot be read,
  // leaving the optional empty.
  auto str = [&](uint64_t field, const char *kind) -> std::optional<std::string> {
    auto s = table_string(resolve(field, direct, off));
    if (!s)
      problem(what + ": its " + kind + " is not a NUL-terminated string inside the file");
    return s;
  };
  r.name = str(r.mi.name, "name");
  r.cmdline = str(r.mi.cmdline, "command line");
  r.md5_compr = str(r.mi.md5sum_compr, "digest");
  r.md5_uncompr = str(r.mi.md5sum_uncompr, "uncompressed digest");
  recs.push_back(r);
}

/* The checks beyond what parsing found: payloads, digests, the end words. */
void verify_contents(Image &img)
{
  // The address one past the image proper, without the signature record. The end words checked
  // below have to hold it.
  uint64_t end = img.load() + img.size();
  const Image_info &ii = img.info;
  if (ii.version != Image_info_version)
    img.problem("image_info has version " + std::to_string(ii.version) + ", expected "
                + std::to_string(Image_info_version));
  // Rounds end_of_binary up: with 4 KiB, 0x80012345 gives 0x80013000, and a value already on a
  // boundary stays. The attribute block must sit right at the start of the module area.
  if (ii.module_data_start
        != ((ii.end_of_binary + Mod_area_align - 1) & ~uint64_t(Mod_area_align - 1))
      || ii.attrs != ii.module_data_start - ii.start_of_binary)
    img.problem("module area does not start at the first 4 KiB boundary behind the loader");
  // Zero means that the loader names no such slot. The end address is expected 4 bytes behind the
  // address given here.
  if (ii.bin_addr_end_bin)
    {
      auto w = img.read<uint32_t>(ii.bin_addr_end_bin - img.load() + 4);
      if (!w || *w != end)
        img.problem("end-of-image slot crt_end_bin does not hold the image end " + hex(end));
    }
  // An image too short for the magic word yields an empty optional, which equals no value, so the
  // check is skipped. With the magic present, a missing end word counts as wrong.
  if (img.read<uint32_t>(Image_header_magic_word) == Image_header_magic
      && img.read<uint32_t>(Image_header_end_word) != end)
    img.problem("image header word 0x2c does not hold the image end " + hex(end));

  // Images written before the checksum was kept have 0 there.
  uint64_t loaded = ii.end_of_binary - ii.start_of_binary;
  // The order matters: the range tests stand before loader_crc32(), so it runs only on a range
  // that lies inside the image and contains the description record. An end below the start would
  // have wrapped `loaded`.
  if (ii.crc32
      && (ii.end_of_binary < ii.start_of_binary || loaded > img.size() || img.info_off >= loaded
          || loader_crc32(img.bytes(0, loaded), img.info_off) != ii.crc32))
    img.problem("the loader's bytes up to end_of_binary " + hex(ii.end_of_binary)
                + " do not match the checksum in image_info");

  // Maps each of the roles 1 to 3 to the first module that has it. Modules with role 0 may be any
  // number.
  std::map<uint64_t, unsigned> base_roles;
  // Payloads must follow the table and each other in ascending order; this is the lowest offset
  // the next one may start at.
  uint64_t next_free = img.table_end;
  for (const Record &r : img.recs)
    {
      unsigned i = &r - img.recs.data();
      std::string what = "module " + std::to_string(i) + (r.name ? " '" + *r.name + "'" : "");
      uint64_t role = r.mi.flags & Mod_info_flag_mod_mask;
      if (role >= 1 && role <= 3 && !base_roles.emplace(role, i).second)
        img.problem(what + ": a second " + role_name(role) + " module (the first is module "
                    + std::to_string(base_roles[role]) + ")");
      // Compares the first word: "kernel -x" fits the name "kernel". Without a blank, find()
      // returns npos and the whole line is compared.
      if (r.name && r.cmdline && r.cmdline->substr(0, r.cmdline->find(' ')) != *r.name)
        img.problem(what + ": command line does not start with the module's name");

      if (!r.start || *r.start + r.mi.size > img.size())
        {
          img.problem(what + ": payload lies outside the file");
          // Skips the digest and ELF checks, which need the bytes. next_free keeps its value, so
          // the next module is measured against the last payload that could be placed.
          continue;
        }
      if (!r.mi.size)
        img.problem(what + ": empty payload");
      if (r.mi.size_uncompressed != r.mi.size)
        img.problem(what + ": size_uncompressed differs from size");
      // The address in memory counts here, not the file offset; the two differ in alignment if the
      // load address is not itself on a boundary.
      if ((img.load() + *r.start) % Mod_area_align)
        img.problem(what + ": payload is not on a 4 KiB boundary");
      if (*r.start < next_free)
        img.problem(what + ": payload overlaps the table or the previous payload");
      next_free = *r.start + r.mi.size;

      std::string_view payload = img.bytes(*r.start, r.mi.size);
      std::string md5 = md5_hex(payload);
      if (r.md5_compr && *r.md5_compr != md5)
        img.problem(what + ": MD5 digest mismatch: table says " + *r.md5_compr + ", payload has "
                    + md5);
      // Stored payloads carry the same digest twice: one mismatch, one line.
      if (r.md5_uncompr && *r.md5_uncompr != md5 && r.md5_uncompr != r.md5_compr)
        img.problem(what + ": uncompressed MD5 digest mismatch: table says " + *r.md5_uncompr
                    + ", payload has " + md5);
      // Only the three named roles must be ARM ELF files. The exception becomes a problem like the
      // others, so the remaining modules are still checked.
      if (role >= 1 && role <= 3)
        try
          {
            check_arm_elf(payload.substr(0, Elf_head_size), payload.size(), what);
          }
        catch (const Tool_error &e)
          {
            img.problem(e.what());
          }
    }
  // The writer pads the image to a word; images written before end at the last payload.
  uint64_t padded = (next_free + Image_end_align - 1) & ~uint64_t(Image_end_align - 1);
  // Both ends are accepted: with an alignment of 4, a last payload ending at 0x5002 allows an
  // image size of 0x5002 or 0x5004. Without modules there is no payload to compare with.
  if (!img.recs.empty() && img.size() != next_free && img.size() != padded)
    img.problem("the last payload does not end the image");
}

// The key the record itself states. Whether that key made the signature is for signature_valid()
// to tell.
Public_key signer(const Image_signature &rec)
{
  Public_key k;
  std::memcpy(k.data(), rec.key, k.size());
  return k;
}

/* The trust records, the signature, and the key `verify --key` asks for. */
void verify_signature(Image &img, const std::optional<Public_key> &key)
{
  // Trust records are checked whether or not the image is signed. Each value must first parse as a
  // key and then pass key_unfit().
  for (auto &[k, v] : img.attrs)
    if (k == IMAGE_ATTR_TRUST_KEY)
      {
        std::optional<Public_key> pk = key_from_hex(v);
        if (!pk)
          img.problem("trust record \"" + v + "\" is no public key (64 lower-case hex digits)");
        else if (std::optional<std::string> why = key_unfit(*pk))
          img.problem("trusted key " + v + " is unfit: " + *why);
      }
  // The signature covers the image without its own record. The key's fitness is looked at once the
  // signature verifies, so one bad signature gives one message.
  if (img.signature && !signature_valid(*img.signature, img.bytes(0, img.size())))
    img.problem("the signature does not verify: the image or its signature record changed"
                " after signing");
  else if (std::optional<std::string> why = img.signature ? key_unfit(signer(*img.signature))
                                                          : std::nullopt)
    img.problem("signed by key " + key_hex(signer(*img.signature))
                + ", which proves nothing: " + *why);
  // Being unsigned is a problem only if the caller asked for a certain key.
  if (!key)
    return;
  if (!img.signature)
    img.problem("image not signed (--key asks for a signature by " + key_hex(*key) + ")");
  else if (signer(*img.signature) != *key)
    img.problem("signed by key " + key_hex(signer(*img.signature)) + ", not by the key of --key ("
                + key_hex(*key) + ")");
}

// Shows the description record's fields as stored: module_header and attrs are file offsets,
// whereas the lines with "at" give load addresses.
void print_info(const Image &img, std::ostream &out)
{
  const Image_info &ii = img.info;
  out << "image " << img.path() << ": " << img.file_size() << " bytes";
  if (img.signature)
    out << " (" << img.size() << " of the image, " << sizeof(Image_signature)
        << " of its signature record)";
  out << ", loaded at " << hex(img.load()) << ", ends at " << hex(img.load() + img.size()) << "\n"
      << "image description at " << hex(img.load() + img.info_off) << ": version " << ii.version
      << ", flags " << hex(ii.flags) << ", crc32 " << hex(ii.crc32) << "\n"
      << "  start_of_binary    " << hex(ii.start_of_binary) << "\n"
      << "  end_of_binary      " << hex(ii.end_of_binary) << "\n"
      << "  module_data_start  " << hex(ii.module_data_start) << "\n"
      << "  bin_addr_end_bin   " << hex(ii.bin_addr_end_bin) << "\n"
      << "  module_header      " << hex(ii.module_header) << "\n"
      << "  attrs              " << hex(ii.attrs) << "\n";
  out << "loader variant (image header): "
      << img.loader_variant().value_or("none (a loader from before the header named it)") << "\n";
  out << "attributes:\n";
  for (auto &[k, v] : img.attrs)
    out << "  " << std::left << std::setw(24) << k << v << "\n";
  if (img.signature)
    out << "signature record at " << hex(img.load() + img.size()) << ": Ed25519 by key "
        << key_hex(signer(*img.signature)) << ", over the image's " << img.size() << " bytes\n";
}

void print_table(const Image &img, std::ostream &out)
{
  const Mod_header &h = img.hdr;
  out << "module table at " << hex(img.load() + img.hdr_off) << ": " << h.num_mods << " modules, "
      << (h.flags & Mod_header_flag_direct_addressing ? "direct" : "relative")
      << " addressing\n  loader command line: \"" << img.loader_cmdline << "\"\n";
  out << "  #  role      address     size        name / command line / MD5\n";
  for (const Record &r : img.recs)
    {
      char line[80];
      // The string made by hex() lives until this call has returned, so its c_str() stays valid
      // for the formatting.
      std::snprintf(line, sizeof(line), "%3u  %-8s  %-10s  %-10u  ", unsigned(&r - img.recs.data()),
                    role_name(r.mi.flags), r.start ? hex(img.load() + *r.start).c_str() : "?",
                    r.mi.size);
      out << line << r.name.value_or("?") << "\n"
          << std::string(40, ' ') << "\"" << r.cmdline.value_or("?") << "\"\n"
          << std::string(40, ' ') << r.md5_compr.value_or("?");
      // Two missing digests compare equal, and then a single "?" is printed.
      if (r.md5_uncompr != r.md5_compr)
        out << " / " << r.md5_uncompr.value_or("?");
      out << "\n";
    }
}

/* The same facts as the listing, as one JSON object. */
void print_json(const Image &img, std::ostream &out)
{
  // Addresses and sizes are written in decimal, as JSON has no hexadecimal numbers. "size" leaves
  // out the signature record, "file_size" includes it.
  const Image_info &ii = img.info;
  out << "{\n  \"image\": " << json_string(img.path()) << ",\n  \"size\": " << img.size()
      << ",\n  \"file_size\": " << img.file_size() << ",\n  \"load\": " << img.load()
      << ",\n  \"end\": " << img.load() + img.size()
      << ",\n  \"image_info\": {\"address\": " << img.load() + img.info_off
      << ", \"version\": " << ii.version << ", \"flags\": " << ii.flags
      << ", \"crc32\": " << ii.crc32 << ", \"start_of_binary\": " << ii.start_of_binary
      << ", \"end_of_binary\": " << ii.end_of_binary
      << ", \"module_data_start\": " << ii.module_data_start
      << ", \"bin_addr_end_bin\": " << ii.bin_addr_end_bin
      << ", \"module_header\": " << ii.module_header << ", \"attrs\": " << ii.attrs << "},\n"
      << "  \"signature\": ";
  if (img.signature)
    out << "{\"key\": \"" << key_hex(signer(*img.signature))
        << "\", \"signed_bytes\": " << img.size() << "}";
  else
    out << "null";
  std::optional<std::string> variant = img.loader_variant();
  out << ",\n  \"loader_variant\": " << (variant ? json_string(*variant) : "null");
  out << ",\n  \"attributes\": {";
  // Comparing addresses finds the first entry, which gets no comma. This needs the loop to bind by
  // reference; a copy would have another address.
  for (auto &[k, v] : img.attrs)
    out << (&k == &img.attrs.front().first ? "" : ", ") << json_string(k) << ": " << json_string(v);
  out << "},\n  \"module_table\": {\"address\": " << img.load() + img.hdr_off
      << ", \"addressing\": \""
      << (img.hdr.flags & Mod_header_flag_direct_addressing ? "direct" : "relative")
      << "\", \"loader_cmdline\": " << json_string(img.loader_cmdline) << "},\n"
      << "  \"modules\": [";
  for (const Record &r : img.recs)
    {
      out << (&r == img.recs.data() ? "\n" : ",\n") << "    {\"index\": " << &r - img.recs.data()
          << ", \"role\": \"" << role_name(r.mi.flags)
          << "\", \"name\": " << (r.name ? json_string(*r.name) : "null")
          << ", \"cmdline\": " << (r.cmdline ? json_string(*r.cmdline) : "null")
          << ", \"address\": ";
      if (r.start)
        out << img.load() + *r.start;
      else
        out << "null";
      out << ", \"size\": " << r.mi.size
          << ", \"md5\": " << (r.md5_compr ? json_string(*r.md5_compr) : "null") << "}";
    }
  out << (img.recs.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}

// Prints what could be parsed. Problems that did not stop parsing are not reported here;
// verify_image() does that.
int list_image(const std::string &path, std::ostream &out, bool json)
{
  Image img(path);
  // An unusable image has at least one problem, so front() is valid.
  if (!img.usable())
    fail(path, img.problems().front());
  if (json)
    {
      print_json(img, out);
      return 0;
    }
  print_info(img, out);
  print_table(img, out);
  return 0;
}

// Empty for an image that cannot be parsed to its end. Modules whose start lies outside the image
// are left out, so a position in the summary may differ from the table index.
std::optional<Image_summary> image_summary(const std::string &path)
{
  Image img(path);
  if (!img.usable())
    return std::nullopt;
  Image_summary s{ img.load(), img.size(), img.info.end_of_binary, {}, img.info.module_data_start };
  for (const Record &r : img.recs)
    if (r.start)
      s.modules.push_back(
        { role_name(r.mi.flags), r.name.value_or("?"), img.load() + *r.start, r.mi.size });
  return s;
}

// Returns 1 if parsing or a check found a problem, each of them printed to `err`, and 0 otherwise.
int verify_image(const std::string &path, std::ostream &out, std::ostream &err,
                 const std::optional<Public_key> &key)
{
  Image img(path);
  if (img.usable())
    verify_contents(img);
  // Also runs for an unusable image: the signature covers plain bytes and needs no module table.
  // The trust records seen are those parsed before the failure.
  verify_signature(img, key);
  for (const std::string &p : img.problems())
    err << "ignistart-image: " << path << ": " << p << "\n";
  if (!img.problems().empty())
    return 1;
  out << path << ": OK, " << img.recs.size() << " modules, all digests match";
  if (img.signature)
    out << ", signed by key " << key_hex(signer(*img.signature));
  out << "\n";
  return 0;
}

// The header's variant is read from the raw bytes and so is found even if parsing failed. The
// attribute is the fallback and needs a usable image.
std::optional<std::string> image_loader_variant(const std::string &path)
{
  Image img(path);
  if (std::optional<std::string> v = img.loader_variant())
    return v;
  return img.usable() ? img.attribute(IMAGE_ATTR_CPU_ARCH) : std::nullopt;
}
