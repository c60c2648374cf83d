/*
 * ELF files as the boot meets them: the checked walker, then the four
 * handlers in the boot's order. The file is first read from a buffer of
 * exactly its size (gather, reserve, find a header), then moved into
 * simulated RAM as the module packing does, and its segments are loaded.
 */
#include <elf.h>

#include <cstdlib>
#include <cstring>

#include "exec.h"
#include "fake_platform.h"
#include "fuzz_runtime.h"
#include "memory.h"
#include "region.h"

namespace {

constexpr uintptr_t Ram_base = 0x01000000;
constexpr size_t Ram_size = 0x00400000; // small: a zero fill costs its whole size per input

struct Walk_check : Elf_handle
{
  explicit Walk_check(const Boot_modules::Module &m) : Elf_handle{ m } {}
};

/* The walker promises that every loadable segment lies inside the file. */
int check_segment(Elf_handle *h, uint32_t file_ofs, uint32_t file_size, uint32_t, uint32_t,
                  uint32_t mem_size, uint32_t, exec_sectype_t type)
{
  unsigned long len = h->mod.end - h->mod.start;
  if ((type & Exec_sec_load) && mem_size
      && (file_ofs > len || file_size > len - file_ofs || file_size > mem_size))
    std::abort();
  return 0;
}

void setup_lists()
{
  static Region ram_store[32], reg_store[300];
  ram.init(ram_store, 32, "RAM", Region_list::No_limit, 0xBD000000);
  regions.init(reg_store, 300, "regions");
  ram.add(Region(Ram_base, Ram_base + Ram_size - 1, ".ram", Region::Ram));
  regions.add(Region(Ram_base, Ram_base + 0x3ffff, ".ignistart", Region::Boot));
}

Region::Type role(uint8_t b)
{
  static const Region::Type types[] = { Region::Kernel, Region::Ombra0, Region::Root };
  return types[b % 3];
}

/* Pack the file into free RAM above the module address, as move_modules does. */
const char *move_file(const char *file, size_t size)
{
  unsigned long room = (size + 0xfff) & ~0xffful;
  unsigned long to = mem_manager->find_free_ram(room, 0x01100000, ~0ul, 12);
  if (!to)
    return nullptr;
  std::memcpy(reinterpret_cast<void *>(to), file, size);
  regions.add(Region::start_size(to, room, Boot_modules::Mod_reg, Region::Root));
  return reinterpret_cast<const char *>(to);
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
  if (size < 1)
    return 0;
  uint8_t how = data[0];
  size_t len = size - 1;
  char *file = static_cast<char *>(std::malloc(len ? len : 1));
  std::memcpy(file, data + 1, len);

  Fake_platform board;
  Use_platform use(&board);
  setup_lists();

  Boot_modules::Module m{ file, file + len, how & 0x80 ? nullptr : "fuzz/kernel -v" };
  const char *msg;
  Walk_check wc(m);
  exec_load_elf(check_segment, &wc, &msg, nullptr);
  for (unsigned kind : { unsigned(Exec_sec_kip), unsigned(Exec_sec_koptions) })
    {
      Hdr_info hi(m, kind);
      exec_load_elf(q7_exec_find_hdr, &hi, &msg, nullptr);
    }

  unsigned long offset = 0;
  Loader_end end = run_loader(
    [&] { add_elf_regions(m, role(how), &offset, how & 0x40 ? 0x200000 : 0); });
  if (!end.ended)
    if (const char *moved = move_file(file, len ? len : 1))
      {
        Boot_modules::Module packed{ moved, moved + len, m.cmdline };
        run_loader([&] { load_elf_module(packed, "[KERNEL]", offset); });
      }
  std::free(file);
  return 0;
}
