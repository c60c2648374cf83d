/*
 * Module tables built in simulated RAM for host tests, as the image tool
 * lays them out (header, records, strings back to back) but with the
 * addressing mode of the header and of each record chosen by the test, and
 * the payloads wherever the test puts them. Also points the loader's
 * image_info at the table.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boot_modules.h"
#include "memory.h"
#include "mod_info.h"
#include "sim_ram.h"

constexpr uintptr_t Loader_entry = Image_load_addr; // tests/support/loader_entry.cc

struct Mod_entry
{
  uint64_t role;
  uintptr_t start; ///< payload address
  uint32_t size;
  std::string name;
  std::string cmdline;
  bool direct = false; ///< record in direct addressing
};

struct Table_desc
{
  std::string loader_cmdline = "ignistart -modaddr 0x01100000";
  std::vector<Mod_entry> mods;
  bool direct_header = false;
};

/* Addresses of what write_table() wrote, for the expectations. */
struct Table_layout
{
  uintptr_t hdr, recs, loader_cmdline;
  struct Strings
  {
    uintptr_t name, cmdline, md5, md5u;
  };
  std::vector<Strings> strings;
  uintptr_t strings_end; ///< one past the last NUL
};

inline Table_layout write_table(uintptr_t hdr, const Table_desc &t)
{
  Table_layout l{ hdr, hdr + sizeof(Mod_header), 0, {}, 0 };
  uintptr_t cursor = l.recs + sizeof(Mod_info) * t.mods.size();
  auto put = [&](const std::string &s) {
    uintptr_t at = cursor;
    std::memcpy(reinterpret_cast<char *>(at), s.c_str(), s.size() + 1);
    cursor += s.size() + 1;
    return at;
  };

  l.loader_cmdline = put(t.loader_cmdline);
  for (const Mod_entry &m : t.mods)
    {
      std::string md5(32, "0123456789abcdef"[l.strings.size() & 15]);
      Table_layout::Strings s;
      s.name = put(m.name);
      s.cmdline = put(m.cmdline);
      s.md5 = put(md5);
      s.md5u = put(md5);
      l.strings.push_back(s);
    }
  l.strings_end = cursor;

  auto *h = reinterpret_cast<Mod_header *>(hdr);
  std::memcpy(h->magic, MOD_HEADER_MAGIC, sizeof(h->magic));
  h->num_mods = static_cast<uint32_t>(t.mods.size());
  h->flags = t.direct_header ? Mod_header_flag_direct_addressing : 0;
  uintptr_t hbase = t.direct_header ? 0 : hdr;
  h->mbi_cmdline = l.loader_cmdline - hbase;
  h->mods = l.recs - hbase;

  for (size_t i = 0; i < t.mods.size(); ++i)
    {
      const Mod_entry &m = t.mods[i];
      auto *mi = reinterpret_cast<Mod_info *>(l.recs) + i;
      uintptr_t base = m.direct ? 0 : reinterpret_cast<uintptr_t>(mi);
      std::memcpy(mi->magic, MOD_INFO_MAGIC, sizeof(mi->magic));
      mi->flags = m.role | (m.direct ? Mod_info_flag_direct_addressing : 0);
      mi->start = static_cast<uint32_t>(m.start - base);
      mi->size = mi->size_uncompressed = m.size;
      mi->name = static_cast<uint32_t>(l.strings[i].name - base);
      mi->cmdline = static_cast<uint32_t>(l.strings[i].cmdline - base);
      mi->md5sum_compr = static_cast<uint32_t>(l.strings[i].md5 - base);
      mi->md5sum_uncompr = static_cast<uint32_t>(l.strings[i].md5u - base);
      mi->attrs = 0;
    }
  return l;
}

/* The image end the header's end word gives; tables and payloads lie below it. */
constexpr uintptr_t Image_end = Loader_entry + 0x400000;

inline void set_image_end(uintptr_t end)
{
  uint32_t words[] = { Image_header_magic, 0, static_cast<uint32_t>(end) };
  std::memcpy(reinterpret_cast<void *>(Loader_entry + Image_header_magic_word), words,
              sizeof(words));
}

/* image_info as the image tool leaves it for a table at `hdr`, in simulated RAM. */
inline void point_image_info_at(uintptr_t hdr)
{
  set_image_end(Image_end);
  image_info = Image_info{};
  std::memcpy(image_info.magic, IMAGE_INFO_MAGIC, sizeof(IMAGE_INFO_MAGIC));
  image_info.version = Image_info_version;
  image_info.flags = Image_info_flag_arch_current;
  image_info.start_of_binary = Loader_entry;
  image_info.end_of_binary = Loader_entry + 0x1a74;
  image_info.module_data_start = Loader_entry + 0x2000;
  image_info.bin_addr_end_bin = Loader_entry + 0x38;
  image_info.module_header = hdr - Loader_entry;
  image_info.attrs = 0x2000;
}

/* Forget what an earlier init_modules_infos() set up. */
inline void reset_module_globals()
{
  mod_header = nullptr;
  module_infos = nullptr;
  modinfo_max_payload_addr = 0;
}

/*
 * Simulated RAM at the loader's address with the boot's two lists: one RAM
 * bank covering the simulated range, nothing reserved yet.
 */
struct Module_ram
{
  static constexpr uintptr_t Base = Loader_entry;
  static constexpr size_t Size = 0x400000;

  Sim_ram sim{ Base, Size };
  Region ram_store[32];
  Region reg_store[300];

  Module_ram() { reset(); }

  /* Empty lists again, and no table: for the next case of a table test. */
  void reset()
  {
    ram.init(ram_store, 32, "RAM", Region_list::No_limit, 0xBD000000);
    regions.init(reg_store, 300, "regions");
    ram.add(Region(Base, Base + Size - 1, ".ram", Region::Ram));
    reset_module_globals();
  }
};

/* Fill `size` bytes at `addr` with a pattern that differs per module. */
inline void fill_payload(uintptr_t addr, uint32_t size, unsigned char seed)
{
  for (uint32_t i = 0; i < size; ++i)
    reinterpret_cast<unsigned char *>(addr)[i] = static_cast<unsigned char>(seed + i * 7);
}

inline bool payload_intact(uintptr_t addr, uint32_t size, unsigned char seed)
{
  for (uint32_t i = 0; i < size; ++i)
    if (reinterpret_cast<unsigned char *>(addr)[i] != static_cast<unsigned char>(seed + i * 7))
      return false;
  return true;
}
