/*
 * Reads the few parts of an ELF file that the tool needs, checking offsets and sizes taken from
 * the file before following them. check_arm_elf tests the header and the extent of the program
 * headers; the Elf_file constructor runs it, so the other methods build on a known header. They
 * reach the bytes through at(), which throws Tool_error when a range leaves the file. The ARM
 * build attributes have a byte format of their own and are walked with Attribute_reader.
 */
#include <elf.h>

#include <cstring>

#include "elf_file.h"
#include "error.h"
#include "files.h"

std::string read_file(const std::string &path, const std::string &where)
{
  Input_file in(path, where);
  std::string b = in.read_at(0, in.size());
  if (b.size() != in.size())
    fail(where, "cannot read " + path + ": it shrank while being read");
  return b;
}

void check_arm_elf(std::string_view head, uint64_t size, const std::string &where)
{
  const char *why = nullptr;
  // Filled by the comma expression in the last test below, so it holds the header only when the
  // earlier tests passed. In the other cases why is set and fail ends the function before eh is
  // used.
  Elf32_Ehdr eh{};
  if (head.size() < sizeof(Elf32_Ehdr) || std::memcmp(head.data(), ELFMAG, SELFMAG) != 0)
    why = "not an ELF file";
  else if (head[EI_CLASS] != ELFCLASS32)
    why = "not a 32-bit ELF file";
  else if (head[EI_DATA] != ELFDATA2LSB)
    why = "not a little-endian ELF file";
  else if (std::memcpy(&eh, head.data(), sizeof(eh)), eh.e_machine != EM_ARM)
    why = "not an ARM ELF file";
  if (why)
    fail(where, std::string(why) + " (need a 32-bit little-endian ARM ELF file)");

  // The loader walks program headers of any entry size that holds one.
  if (eh.e_phnum && eh.e_phentsize < sizeof(Elf32_Phdr))
    fail(where, "bad ELF program header size " + std::to_string(eh.e_phentsize) + " (at least "
                  + std::to_string(sizeof(Elf32_Phdr)) + ")");
  // Testing e_phoff first keeps the subtraction from wrapping, and the product is made in 64 bits.
  // With size 1000 and e_phoff 900, three headers of 32 bytes need 96 and fit in the 100 left;
  // four need 128 and fail.
  if (eh.e_phoff > size || uint64_t{ eh.e_phnum } * eh.e_phentsize > size - eh.e_phoff)
    fail(where, "truncated ELF file");
}

template <typename T>
const T *Elf_file::at(uint64_t off, uint64_t count) const
{
  // Dividing the bytes left, instead of multiplying count, keeps a huge count from overflowing:
  // with 100 bytes left and a 40-byte T, a count of 2 passes and 3 fails.
  if (off > _bytes.size() || count > (_bytes.size() - off) / sizeof(T))
    fail(_where, "truncated ELF file");
  return reinterpret_cast<const T *>(_bytes.data() + off);
}

Elf_file::Elf_file(std::string bytes, const std::string &where)
: _bytes(std::move(bytes)), _where(where)
{
  check_arm_elf(std::string_view(_bytes).substr(0, Elf_head_size), _bytes.size(), where);
}

std::optional<uint32_t> Elf_file::symbol(const char *name) const
{
  const Elf32_Ehdr *eh = at<Elf32_Ehdr>(0);
  // A file without a section table has no symbols to offer, which is an answer and not an error.
  if (!eh->e_shnum)
    return std::nullopt;
  if (eh->e_shentsize != sizeof(Elf32_Shdr))
    fail(_where, "bad ELF section header size");
  const Elf32_Shdr *sh = at<Elf32_Shdr>(eh->e_shoff, eh->e_shnum);

  for (unsigned i = 0; i < eh->e_shnum; ++i)
    {
      // For a symbol table, sh_link is the index of the section with its names, so it must be in
      // range before it indexes sh.
      if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum)
        continue;
      const Elf32_Shdr &strtab = sh[sh[i].sh_link];
      const char *strs = at<char>(strtab.sh_offset, strtab.sh_size);
      unsigned count = sh[i].sh_size / sizeof(Elf32_Sym);
      const Elf32_Sym *syms = at<Elf32_Sym>(sh[i].sh_offset, count);
      for (unsigned s = 0; s < count; ++s)
        {
          if (syms[s].st_shndx == SHN_UNDEF || syms[s].st_name >= strtab.sh_size)
            continue;
          const char *n = strs + syms[s].st_name;
          // The name must end inside the string table before strcmp may run over it.
          if (strnlen(n, strtab.sh_size - syms[s].st_name) < strtab.sh_size - syms[s].st_name
              && std::strcmp(n, name) == 0)
            return syms[s].st_value;
        }
    }
  return std::nullopt;
}

// `to` must not lie below `from`, as the length is their unsigned difference. The string starts as
// zeros, which is what gaps and uninitialised parts keep.
std::string Elf_file::load_image(uint32_t from, uint32_t to) const
{
  std::string img(to - from, '\0');
  const Elf32_Ehdr *eh = at<Elf32_Ehdr>(0);
  for (unsigned i = 0; i < eh->e_phnum; ++i)
    {
      Elf32_Phdr ph;
      // Copied out, because an entry size that is no multiple of 4 can leave a header misaligned.
      std::memcpy(&ph, at<char>(eh->e_phoff + uint64_t{ i } * eh->e_phentsize, sizeof(ph)),
                  sizeof(ph));
      if (ph.p_type != PT_LOAD || !ph.p_filesz)
        continue;
      // Held in 64 bits, so that a segment near the top of the address space cannot wrap its end
      // past the range test.
      uint64_t b = ph.p_vaddr, e = b + ph.p_filesz;
      if (b < from || e > to)
        fail(_where, "loadable segment outside [_start, _end)");
      std::memcpy(img.data() + (b - from), at<char>(ph.p_offset, ph.p_filesz), ph.p_filesz);
    }
  return img;
}

namespace {

/* The ARM build attributes: a version byte 'A', then sections of { length,
   vendor name, sub-sections of { tag, length, attributes } }, where each
   attribute is a ULEB128 tag and a ULEB128 or NUL-terminated value. */
class Attribute_reader
{
public:
  Attribute_reader(const char *p, const char *end) : _p(p), _end(end) {}

  bool left() const { return _p < _end; }

  // Seven bits per byte, lowest first, with the top bit set while more follow: 0x81 0x01 gives 1 +
  // (1 << 7) = 129. Nothing comes back when the bytes run out inside a number or ten bytes bring
  // no end.
  std::optional<uint64_t> uleb()
  {
    uint64_t v = 0;
    for (unsigned shift = 0; _p < _end && shift < 64; shift += 7)
      {
        uint8_t b = *_p++;
        v |= uint64_t(b & 0x7f) << shift;
        if (!(b & 0x80))
          return v;
      }
    return std::nullopt;
  }

  bool skip_string()
  {
    const void *nul = std::memchr(_p, 0, _end - _p);
    if (!nul)
      return false;
    _p = static_cast<const char *>(nul) + 1;
    return true;
  }

private:
  const char *_p, *_end;
};

enum : unsigned
{
  Tag_file = 1,
  Tag_cpu_raw_name = 4,
  Tag_cpu_name = 5,
  Tag_cpu_arch = 6,
  Tag_compatibility = 32,
  Tag_also_compatible_with = 65,
  Tag_conformance = 67,
};

// Above tag 32 an odd tag has a string and an even one a number, with 65 set apart. Among the
// lower tags only 4 and 5 have strings.
bool string_valued(uint64_t tag)
{
  return tag == Tag_cpu_raw_name || tag == Tag_cpu_name || tag == Tag_conformance
         || (tag > Tag_compatibility && tag != Tag_also_compatible_with && (tag & 1));
}

std::optional<unsigned> cpu_arch_in(const char *p, const char *end)
{
  Attribute_reader r(p, end);
  while (r.left())
    {
      auto tag = r.uleb();
      if (!tag)
        return std::nullopt;
      if (*tag == Tag_cpu_arch)
        {
          auto v = r.uleb();
          return v ? std::optional<unsigned>(unsigned(*v)) : std::nullopt;
        }
      // Attributes carry no length, so each must be read by its kind to find the next one;
      // Tag_compatibility has a number and then a string.
      bool ok = *tag == Tag_compatibility ? r.uleb() && r.skip_string()
                : string_valued(*tag)     ? r.skip_string()
                                          : r.uleb().has_value();
      if (!ok || *tag == Tag_also_compatible_with)
        return std::nullopt;
    }
  return std::nullopt;
}

uint32_t le32(const char *p)
{
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}

std::optional<unsigned> Elf_file::cpu_arch() const
{
  const Elf32_Ehdr *eh = at<Elf32_Ehdr>(0);
  if (!eh->e_shnum || eh->e_shentsize != sizeof(Elf32_Shdr))
    return std::nullopt;
  const Elf32_Shdr *sh = at<Elf32_Shdr>(eh->e_shoff, eh->e_shnum);
  for (unsigned i = 0; i < eh->e_shnum; ++i)
    {
      if (sh[i].sh_type != SHT_ARM_ATTRIBUTES || sh[i].sh_size < 1)
        continue;
      const char *p = at<char>(sh[i].sh_offset, sh[i].sh_size);
      const char *end = p + sh[i].sh_size;
      if (*p++ != 'A')
        return std::nullopt;
      while (end - p >= 4)
        {
          uint32_t len = le32(p);
          // The length counts its own 4 bytes; a smaller one would keep the loop from moving on
          // properly.
          if (len < 4 || len > uint64_t(end - p))
            return std::nullopt;
          const char *sec_end = p + len;
          const char *vendor = p + 4;
          const char *nul = static_cast<const char *>(std::memchr(vendor, 0, sec_end - vendor));
          if (nul && std::strcmp(vendor, "aeabi") == 0)
            for (const char *sub = nul + 1; sec_end - sub >= 5;)
              {
                // A sub-section starts with 1 tag byte and a 4-byte length that counts these 5
                // bytes too, so the attributes begin at sub + 5.
                uint32_t sub_len = le32(sub + 1);
                if (sub_len < 5 || sub_len > uint64_t(sec_end - sub))
                  return std::nullopt;
                // The first file-wide sub-section decides: without the architecture in it, the
                // result is empty.
                if (*sub == Tag_file)
                  return cpu_arch_in(sub + 5, sub + sub_len);
                sub += sub_len;
              }
          p = sec_end;
        }
    }
  return std::nullopt;
}
