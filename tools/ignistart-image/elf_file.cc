#include <elf.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "elf_file.h"
#include "error.h"

std::string read_file(const std::string &path, const std::string &where)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    fail(where, "cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad())
    fail(where, "cannot read " + path);
  return s.str();
}

template <typename T>
const T *Elf_file::at(uint64_t off, uint64_t count) const
{
  if (off > _bytes.size() || count > (_bytes.size() - off) / sizeof(T))
    fail(_where, "truncated ELF file");
  return reinterpret_cast<const T *>(_bytes.data() + off);
}

Elf_file::Elf_file(std::string bytes, const std::string &where)
: _bytes(std::move(bytes)), _where(where)
{
  const char *why = nullptr;
  if (_bytes.size() < sizeof(Elf32_Ehdr) || std::memcmp(_bytes.data(), ELFMAG, SELFMAG) != 0)
    why = "not an ELF file";
  else if (_bytes[EI_CLASS] != ELFCLASS32)
    why = "not a 32-bit ELF file";
  else if (_bytes[EI_DATA] != ELFDATA2LSB)
    why = "not a little-endian ELF file";
  else if (at<Elf32_Ehdr>(0)->e_machine != EM_ARM)
    why = "not an ARM ELF file";
  if (why)
    fail(where, std::string(why) + " (need a 32-bit little-endian ARM ELF file)");

  const Elf32_Ehdr *eh = at<Elf32_Ehdr>(0);
  if (eh->e_phnum && eh->e_phentsize != sizeof(Elf32_Phdr))
    fail(where, "bad ELF program header size");
  at<Elf32_Phdr>(eh->e_phoff, eh->e_phnum);
}

std::optional<uint32_t> Elf_file::symbol(const char *name) const
{
  const Elf32_Ehdr *eh = at<Elf32_Ehdr>(0);
  if (!eh->e_shnum)
    return std::nullopt;
  if (eh->e_shentsize != sizeof(Elf32_Shdr))
    fail(_where, "bad ELF section header size");
  const Elf32_Shdr *sh = at<Elf32_Shdr>(eh->e_shoff, eh->e_shnum);

  for (unsigned i = 0; i < eh->e_shnum; ++i)
    {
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
          if (strnlen(n, strtab.sh_size - syms[s].st_name) < strtab.sh_size - syms[s].st_name
              && std::strcmp(n, name) == 0)
            return syms[s].st_value;
        }
    }
  return std::nullopt;
}

std::string Elf_file::load_image(uint32_t from, uint32_t to) const
{
  std::string img(to - from, '\0');
  const Elf32_Ehdr *eh = at<Elf32_Ehdr>(0);
  const Elf32_Phdr *ph = at<Elf32_Phdr>(eh->e_phoff, eh->e_phnum);
  for (unsigned i = 0; i < eh->e_phnum; ++i)
    {
      if (ph[i].p_type != PT_LOAD || !ph[i].p_filesz)
        continue;
      uint64_t b = ph[i].p_vaddr, e = b + ph[i].p_filesz;
      if (b < from || e > to)
        fail(_where, "loadable segment outside [_start, _end)");
      std::memcpy(img.data() + (b - from), at<char>(ph[i].p_offset, ph[i].p_filesz),
                  ph[i].p_filesz);
    }
  return img;
}
