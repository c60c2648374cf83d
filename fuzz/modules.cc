/*
 * The module area: init_modules_infos, reserve, base_mod_idx, construct_mbi
 * and with it move_modules, on tables in simulated RAM behind the loader's
 * entry point. Header fields, flags, counts, addressing modes, roles,
 * alignment and string contents come from the input as they stand. The
 * image ends behind its window, as its header says; the addresses the
 * table names and the payload sizes are taken as they stand in half the
 * inputs (the loader must refuse whatever lies outside the image), and
 * folded into the window in the other half, so that the fuzzer also
 * reaches the packing itself. A boot that gets through must hand every
 * payload over intact, in disjoint blocks behind the module address, each
 * named by its MBI entry.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_modules.h"
#include "fake_platform.h"
#include "fuzz_runtime.h"
#include "internal_module.h"
#include "mbi.h"
#include "memory.h"
#include "mod_info.h"

namespace {

constexpr uintptr_t Ram_base = Image_load_addr; // the loader's entry point
constexpr size_t Ram_size = 0x01000000;
constexpr uintptr_t Area = Ram_base + Mod_area_align;
constexpr size_t Window = 0x10000; // what the table may name
constexpr unsigned long Mod_addr = 0x01100000;

[[noreturn]] void lost(const char *what)
{
  std::fflush(stdout);
  std::fprintf(stderr, "module packing lost data: %s\n", what);
  std::abort();
}

uint64_t fold(uint64_t v, bool direct, uintptr_t base)
{
  uint64_t in_window = Area + v % Window;
  return direct ? in_window : in_window - base;
}

void shape_table(Mod_header *h)
{
  bool direct = h->flags & Mod_header_flag_direct_addressing;
  uintptr_t hdr = reinterpret_cast<uintptr_t>(h);
  h->num_mods %= 300;
  h->mbi_cmdline = fold(h->mbi_cmdline, direct, hdr);
  h->mods = fold(h->mods, direct, hdr);
  Mod_info *mi = mod_info_mods(h);
  // Records laid over the header would change what was just folded.
  uintptr_t recs = reinterpret_cast<uintptr_t>(mi);
  if (recs < hdr + sizeof(*h) && hdr < recs + h->num_mods * sizeof(Mod_info))
    h->num_mods = 0;
  if (recs % 8)
    return; // the loader refuses the table before it reads a record
  for (unsigned i = 0; i < h->num_mods; ++i, ++mi)
    {
      bool d = mi->flags & Mod_info_flag_direct_addressing;
      uintptr_t rec = reinterpret_cast<uintptr_t>(mi);
      mi->start = fold(mi->start, d, rec);
      mi->size %= Window;
      mi->name = fold(mi->name, d, rec);
      mi->cmdline = mi->cmdline & 1 ? 0 : fold(mi->cmdline, d, rec);
      mi->md5sum_compr = fold(mi->md5sum_compr, d, rec);
      mi->md5sum_uncompr = fold(mi->md5sum_uncompr, d, rec);
    }
}

void setup_lists()
{
  static Region ram_store[32], reg_store[300];
  ram.init(ram_store, 32, "RAM", Region_list::No_limit, 0xBD000000);
  regions.init(reg_store, 300, "regions");
  ram.add(Region(Ram_base, Ram_base + Ram_size - 1, ".ram", Region::Ram));
  regions.add(Region(Ram_base, Area - 1, ".ignistart", Region::Boot));
}

std::vector<std::vector<char>> payloads()
{
  std::vector<std::vector<char>> p;
  for (Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    {
      const char *s = reinterpret_cast<const char *>(static_cast<uintptr_t>(mi->start));
      p.emplace_back(s, s + mi->size);
    }
  return p;
}

void check_handover(const q7util_q7mod_info *mbi, const std::vector<std::vector<char>> &before)
{
  if (mbi->mods_count != before.size())
    lost("module count");
  auto *e = reinterpret_cast<const q7util_q7mod_mod *>(static_cast<uintptr_t>(mbi->mods_addr));
  std::vector<bool> seen(before.size());
  for (unsigned i = 0; i < mbi->mods_count; ++i)
    {
      if (e[i].mod_start < Mod_addr || e[i].mod_start % Mod_area_align)
        lost("module placed below the module address or unaligned");
      for (unsigned k = 0; k < i; ++k)
        if (e[i].mod_start < e[k].mod_end && e[k].mod_start < e[i].mod_end)
          lost("modules share bytes");
      const char *s = reinterpret_cast<const char *>(static_cast<uintptr_t>(e[i].mod_start));
      bool found = false;
      for (size_t k = 0; k < before.size() && !found; ++k)
        if (!seen[k] && before[k].size() == e[i].mod_end - e[i].mod_start
            && std::memcmp(before[k].data(), s, before[k].size()) == 0)
          seen[k] = found = true;
      if (!found)
        lost("a payload differs from the image's");
    }
}

}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_runtime::quiet_console();
  fuzz_runtime::map_ram(Ram_base, Ram_size);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  Input in(data, size);
  uint8_t how = in.take<uint8_t>();
  uint32_t version = in.take<uint8_t>() % 3;
  uint32_t hdr_ofs = in.take<uint16_t>() % 0x1000;
  if (!(how & 1))
    hdr_ofs &= ~7u;

  std::memset(reinterpret_cast<void *>(Ram_base), 0, Window + Mod_area_align + 0x1000);
  std::memcpy(reinterpret_cast<void *>(Area), in.rest(), std::min(in.left(), Window));

  uint64_t assumed = how & 2 ? 0x00800000 : Ram_base; // where the tool thought it would lie
  image_info.version = version;
  image_info.start_of_binary = assumed;
  image_info.end_of_binary = assumed + Mod_area_align - 0x100;
  image_info.module_data_start = how & 4 ? 0 : assumed + Mod_area_align;
  image_info.bin_addr_end_bin = 0;
  image_info.module_header = Mod_area_align + hdr_ofs;
  image_info.attrs = Mod_area_align;
  modinfo_max_payload_addr = 0;
  if (hdr_ofs % 8 == 0 && !(how & 8))
    shape_table(reinterpret_cast<Mod_header *>(Area + hdr_ofs));
  auto *header = reinterpret_cast<uint32_t *>(Ram_base);
  header[Image_header_magic_word / 4] = Image_header_magic;
  header[Image_header_end_word / 4] = static_cast<uint32_t>(Area + Window);

  Fake_platform board;
  Boot_modules_image_mode image;
  board.mods = &image;
  Use_platform use(&board);
  setup_lists();

  if (run_loader([] { init_modules_infos(); }).ended)
    return 0;
  if (run_loader([&] { image.reserve(); }).ended)
    return 0;

  for (auto role :
       { Mod_info_flag_mod_kernel, Mod_info_flag_mod_ombra0, Mod_info_flag_mod_roottask })
    {
      int i = image.base_mod_idx(role);
      if (i >= static_cast<int>(image.num_modules())
          || (i >= 0 && (module_infos[i].flags & Mod_info_flag_mod_mask) != role))
        std::abort();
    }

  std::vector<std::vector<char>> before = payloads();
  Internal_module_list none;
  q7util_q7mod_info *mbi = nullptr;
  if (run_loader([&] { mbi = image.construct_mbi(Mod_addr, none); }).ended)
    return 0;
  check_handover(mbi, before);
  return 0;
}
