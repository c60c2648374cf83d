/*
 * The boot driver: from the loader's command line to the kernel's first
 * instruction. Three phases: the memory map and the reservations, the base
 * modules, and the handoff.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "addr.h"
#include "assert.h"
#include "boot_modules.h"
#include "build_info.h"
#include "exec.h"
#include "init_kip.h"
#include "internal_module.h"
#include "kip.h"
#include "kip_strings.h"
#include "koptions.h"
#include "console.h"
#include "mbi.h"
#include "memory.h"
#include "panic.h"
#include "platform.h"
#include "region.h"
#include "serial_boot.h"
#include "startup.h"
#include "support.h"
#include "verify_modules.h"

extern char _start[];
extern char _end[];

namespace {

// Backing storage for the regions and ram lists. startup() passes each array with its element
// count taken by sizeof, so a new size here needs no second edit.
Region __regs[300];
Region __ram[32];

const char builtin_cmdline[] = "";

/* Modules are packed behind this address unless "-modaddr" says otherwise. */
unsigned long _mod_addr = 0x01100000;

// Passed as the alignment of the kernel's segments only: 0x200000 is 2 MiB. The other two base
// modules pass 0.
const unsigned long Kernel_min_align = 0x200000;

Platform_base *platform()
{
  return Platform_base::platform;
}

void wait_for_key()
{
  puts("\nQ7 Ignistarter is waiting for key input to continue...");
  // The loader's own getchar, not the C library's macro over stdin (its
  // fgetc): the same key from the console, without the stream code.
  if ((getchar)() == -1)
    puts("   ...no key input available.");
  else
    puts("    ...going on.");
}

void print_banner()
{
  puts("\nQ7 Ignistarter");
  // Adjacent string literals are joined at compile time, so the three macros must expand to string
  // literals, not to numbers or variables.
  puts("  Build: #" IGNISTART_BUILD_NUMBER " " IGNISTART_BUILD_DATE
       ", " IGNISTART_COMPILER_VERSION);
}

/* The loader's own part: code, data, uninitialised data and the stack. */
void init_regions()
{
  // Only the addresses of the two symbols matter, not what is stored there. The region list works
  // in physical addresses, hence to_phys() on both ends before the size is taken.
  unsigned long long begin = platform()->to_phys(addr(_start));
  unsigned long long end = platform()->to_phys(addr(_end));
  regions.add(
    Region::start_size(begin, static_cast<unsigned long>(end - begin), ".ignistart", Region::Boot));
}

/*
 * The value of an option read at a fixed distance from its first character.
 * A command line that ends before that distance has no value: the text is
 * never read past its end.
 */
const char *option_value(const char *option, unsigned distance)
{
  // The test runs before the step past each character. With "-modaddr" as the last word and
  // distance 9, i = 8 meets the NUL and the pointer behind it is not formed.
  for (unsigned i = 0; i < distance; ++i)
    if (!option[i])
      return "";
  return option + distance;
}

// Module indices, where a negative one means absent, and the load offset of each module. startup()
// must set the indices first, as they have no initial value. reserve_base_modules() then has the
// offsets filled in, and load_elf_module() must get the same offsets, or a module would be loaded
// somewhere other than its reserved place.
struct Base_modules
{
  int kernel, ombra0, roottask;
  unsigned long kernel_offset = 0, ombra0_offset = 0, roottask_offset = 0;
};

void reserve_base_modules(Boot_modules *mods, Base_modules &b)
{
  if (b.kernel < 0)
    panic("No kernel module available");
  add_elf_regions(mods->module(b.kernel, true), Region::Kernel, &b.kernel_offset, Kernel_min_align);

  // A missing ombra0 or roottask is only reported. Its index stays negative, and startup() repeats
  // this test before it loads the module.
  if (b.ombra0 < 0)
    puts("  WARNING: No ombra0 module specified -- setup might not boot!");
  else
    add_elf_regions(mods->module(b.ombra0, true), Region::Ombra0, &b.ombra0_offset, 0);

  if (b.roottask < 0)
    puts("  WARNING: No roottask module specified -- setup might not boot!");
  else
    add_elf_regions(mods->module(b.roottask, true), Region::Root, &b.roottask_offset, 0);
}

}

namespace {

bool in_loaded_segments(const Boot_modules::Module &mod, unsigned long offset, unsigned long addr)
{
  const char *error;
  Addr_probe probe(mod, offset, addr);
  // Only the result 1 counts as a hit. A failure to read the ELF file therefore also gives false,
  // and the caller treats the address as outside.
  return exec_load_elf(q7_exec_holds_addr, &probe, &error, nullptr) == 1;
}

}

// Tries the program header first and scans memory only if there is none. Both ways need the
// kernel's regions in the list, and the scan reads the kernel in place, so this must run after
// load_elf_module(). The address found is used directly as a pointer.
q7_kernel_info_t *find_kip(const Boot_modules::Module &mod, unsigned long offset)
{
  puts("  find kernel info page...");

  Hdr_info hdr(mod, 0x100000);
  const char *error;
  if (exec_load_elf(q7_exec_find_hdr, &hdr, &error, nullptr) == 1)
    {
      // The header gives the address the kernel was linked for; adding the load offset gives where
      // it is now. For example, 0x1000 with offset 0x200000 gives 0x201000.
      unsigned long kip = hdr.start + offset;
      printf("  found kernel info page (via ELF) at %lx\n", kip);
      // An empty .kip section still gets a header, at address 0 or anywhere:
      // the record must lie in memory the kernel's segments were loaded to.
      const Region *r = regions.contains(
        Region::start_size(uint64_t{ kip }, sizeof(q7_kernel_info_t)));
      if (!r || r->type() != Region::Kernel)
        panic("Kernel info page at %lx lies outside the kernel's loaded segments"
              " (program header of type %u)",
              kip, static_cast<unsigned>(IGNISTART_PT_KIP));
      // Its feature strings are read up to the end of its page.
      if (!ram.contains(Region::start_size(uint64_t{ kip }, Kip_page_size)))
        panic("Kernel info page at %lx lies outside RAM", kip);
      return reinterpret_cast<q7_kernel_info_t *>(kip);
    }

  for (const Region *r = regions.begin(); r < regions.end(); ++r)
    {
      if (r->type() != Region::Kernel)
        continue;

      // A region that reaches beyond 32 bits is cut at 0xffffefff. The last page probed is then
      // 0xffffe000, and the next step, 0xfffff000, ends the loop instead of wrapping to 0.
      unsigned long end = r->end() > 0xffffffffULL ? 0xffffefffUL
                                                   : static_cast<unsigned long>(r->end());
      // The magic is looked for at page starts only, so a partial page at the front of a region is
      // skipped by the rounding.
      for (unsigned long p = page_round_up(static_cast<unsigned long>(r->begin())); p < end;
           p += Page_size)
        if (*reinterpret_cast<const uint32_t *>(p) == Q7_kip_magic)
          {
            printf("  found kernel info page at %lx\n", p);
            return reinterpret_cast<q7_kernel_info_t *>(p);
          }
    }

  panic("could not find kernel info page, maybe your kernel is too old: the kernel has no program "
        "header of type %u"
        " and no magic 0x%08lx at a page start inside its loaded segments",
        static_cast<unsigned>(IGNISTART_PT_KIP), static_cast<unsigned long>(Q7_kip_magic));
}

void check_kernel_entry(const Boot_modules::Module &mod, unsigned long offset, unsigned long entry)
{
  // The entry is the address load_elf_module() returned, so it already includes the offset; the
  // probe gets both to compare it with the segments as loaded.
  if (!in_loaded_segments(mod, offset, entry))
    panic("Kernel entry point %08lx lies outside its loaded segments", entry);
}

unsigned long module_target_address(const char *cmdline, unsigned long current)
{
  if (const char *opt = check_arg(cmdline, "-modaddr"))
    {
      // The distance 9 is the 8 characters of "-modaddr" plus one separator, which is why a space
      // and '=' both work. Base 0 accepts 0x for hexadecimal and a leading 0 for octal.
      unsigned long v = strtoul(option_value(opt, 9), nullptr, 0);
      // Rounded up to a page, anything above the last page start wraps to 0.
      if (v > ~(Page_size - 1))
        panic("Bogus '-modaddr 0x%lx' parameter\n", v);
      current = v;
    }
  // The default passes through here too. 0x01100000 stays as it is, while 0x01100001 becomes
  // 0x01101000.
  return page_round_up(current);
}

// The separate enabled flag tells "-presetmem=0", which fills with zeros, from no option at all.
// The value keeps its low byte: 0x1ff gives 0xff.
Preset preset_option(const char *cmdline)
{
  Preset p;
  if (const char *opt = check_arg(cmdline, "-presetmem="))
    {
      p.enabled = true;
      p.value = static_cast<q7_uint8_t>(strtoul(option_value(opt, 11), nullptr, 0));
    }
  return p;
}

void startup(const char *cmdline)
{
  if (!cmdline || !*cmdline)
    cmdline = builtin_cmdline;

  if (check_arg(cmdline, "-noserial"))
    {
      set_stdio_uart(nullptr);
      kuart_flags |= Q7_kernel_options::F_noserial;
    }

  if (!platform())
    {
      printf("No platform found, hangup.");
      fflush(stdout);
      for (;;)
        ;
    }

  if (check_arg(cmdline, "-wait"))
    wait_for_key();

  print_banner();

  Internal_module_list internal_mods;
  platform()->init_dt(internal_mods);

  regions.init(__regs, sizeof(__regs) / sizeof(__regs[0]), "regions");
  ram.init(__ram, sizeof(__ram) / sizeof(__ram[0]), "RAM", get_memory_max_size(cmdline),
           Ram_address_limit);

  setup_memory_map(cmdline);
  platform()->caches_on();   // for all that follows: it moves, hashes and copies
  Serial_boot::run(cmdline); // in the RAM map, before anything moves
  platform()->exit_boot_services();
  init_regions();
  platform()->modules()->reserve();
  if (check_arg(cmdline, "-verify"))
    verify_modules();
  _mod_addr = module_target_address(cmdline, _mod_addr);
  Preset preset = preset_option(cmdline);

  /* The base modules: reserve their segments, pack the modules, load. */
  Boot_modules *mods = platform()->modules();
  Base_modules base;
  base.kernel = mods->base_mod_idx(Mod_info_flag_mod_kernel);
  base.ombra0 = mods->base_mod_idx(Mod_info_flag_mod_ombra0);
  base.roottask = mods->base_mod_idx(Mod_info_flag_mod_roottask);
  reserve_base_modules(mods, base);

  q7util_q7mod_info *mbi = platform()->modules()->construct_mbi(_mod_addr, internal_mods);
  assert(mbi->mods_count <= 128);
  const q7util_q7mod_mod *mb_mod = reinterpret_cast<const q7util_q7mod_mod *>(
    static_cast<unsigned long>(mbi->mods_addr));
  regions.optimize();

  boot_info_t boot_info = {};
  boot_info.kernel_start = load_elf_module(mods->module(base.kernel, true), "[KERNEL]",
                                           base.kernel_offset);
  check_kernel_entry(mods->module(base.kernel, true), base.kernel_offset, boot_info.kernel_start);
  q7_kernel_info_t *kip = find_kip(mods->module(base.kernel, true), base.kernel_offset);
  platform()->setup_kernel_config(kip);

  if (base.ombra0 >= 0)
    boot_info.ombra0_start = load_elf_module(mods->module(base.ombra0, true), "[OMBRA0]",
                                             base.ombra0_offset);
  if (base.roottask >= 0)
    boot_info.roottask_start = load_elf_module(mods->module(base.roottask, true), "[ROOTTASK]",
                                               base.roottask_offset);
  platform()->late_setup(kip);
  platform()->unlist_working_memory();

  regions.optimize();
  regions.dump();

  /* The handoff. A kernel module without a command line has an empty one. */
  Q7_kernel_options::Options *lko = find_kopts(mods->module(base.kernel, true), kip,
                                               base.kernel_offset);
  if (preset.enabled)
    fill_mem(preset.value);

  const char *kernel_cmdline = str_at(mb_mod->cmdline);
  kcmdline_parse(kernel_cmdline ? kernel_cmdline : "", lko);
  memcpy(&lko->uart, &kuart, sizeof(kuart));
  search_and_setup_utest_feature(kip, kernel_cmdline);
  init_kip(kip, &boot_info, mbi, &ram, &regions);

  printf("  Starting kernel ");
  print_module_name(kernel_cmdline, "[KERNEL]");
  printf(" at %08lx\n", static_cast<unsigned long>(boot_info.kernel_start));
  // After the loader's last line: a console that died on it is none.
  lko->flags |= kuart_flags;
  platform()->setup_kernel_options(lko);
  platform()->boot_kernel(boot_info.kernel_start);
}
