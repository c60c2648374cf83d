// Prints the layout of the records the bench reads and patches (the loader's
// and the C library's ELF headers), one line per
// field ("record field offset size") and one per record ("record sizeof
// size"), for tests/bench/test_records.py to hold against bench/records.py.
#include <cstddef>
#include <cstdio>

#include <elf.h>

#include "kip.h"
#include "koptions-def.h"
#include "mbi.h"
#include "mod_info.h"

using Q7_kernel_options::Options;

// The arguments are printed as spelled, so a nested path such as uart.baud appears with its dot,
// and its offset counts from the start of the outer record. sizeof does not evaluate its operand,
// so the null pointer is not dereferenced. An array gives the size of the whole array. Bit-fields
// cannot be listed, as offsetof and sizeof do not accept them.
#define FIELD(record, field)                                               \
  std::printf("%s %s %zu %zu\n", #record, #field, offsetof(record, field), \
              sizeof(static_cast<record *>(nullptr)->field))
#define SIZE(record) std::printf("%s sizeof %zu\n", #record, sizeof(record))

// The numbers are those of the ABI this program is compiled for, so they hold only for readers of
// records with the same type sizes and alignment. Each record prints its size first and then its
// fields; a name changed here changes the output text too.
int main()
{
  SIZE(Image_info);
  FIELD(Image_info, magic);
  FIELD(Image_info, crc32);
  FIELD(Image_info, version);
  FIELD(Image_info, flags);
  FIELD(Image_info, start_of_binary);
  FIELD(Image_info, end_of_binary);
  FIELD(Image_info, module_data_start);
  FIELD(Image_info, bin_addr_end_bin);
  FIELD(Image_info, module_header);
  FIELD(Image_info, attrs);

  SIZE(Mod_header);
  FIELD(Mod_header, magic);
  FIELD(Mod_header, num_mods);
  FIELD(Mod_header, flags);
  FIELD(Mod_header, mbi_cmdline);
  FIELD(Mod_header, mods);

  // verify_modules() reads start, size, name and md5sum_compr from this record.
  SIZE(Mod_info);
  FIELD(Mod_info, magic);
  FIELD(Mod_info, flags);
  FIELD(Mod_info, start);
  FIELD(Mod_info, size);
  FIELD(Mod_info, size_uncompressed);
  FIELD(Mod_info, name);
  FIELD(Mod_info, cmdline);
  FIELD(Mod_info, md5sum_compr);
  FIELD(Mod_info, md5sum_uncompr);
  FIELD(Mod_info, attrs);

  // startup() takes the module array from mods_addr and checks mods_count. The padding field is
  // listed as well, so that the bytes it covers show up in the output.
  SIZE(q7util_q7mod_info);
  FIELD(q7util_q7mod_info, flags);
  FIELD(q7util_q7mod_info, cmdline);
  FIELD(q7util_q7mod_info, mods_addr);
  FIELD(q7util_q7mod_info, mods_count);
  FIELD(q7util_q7mod_info, _pad);
  FIELD(q7util_q7mod_info, vbe_ctrl_info);
  FIELD(q7util_q7mod_info, vbe_mode_info);

  SIZE(q7util_q7mod_mod);
  FIELD(q7util_q7mod_mod, flags);
  FIELD(q7util_q7mod_mod, mod_start);
  FIELD(q7util_q7mod_mod, mod_end);
  FIELD(q7util_q7mod_mod, cmdline);

  // The reserved and fill fields are printed like the others. Where one field's offset plus size
  // falls short of the next offset, the gap is padding or a field not listed.
  SIZE(q7_kernel_info_t);
  FIELD(q7_kernel_info_t, magic);
  FIELD(q7_kernel_info_t, version);
  FIELD(q7_kernel_info_t, offset_version_strings);
  FIELD(q7_kernel_info_t, fill0);
  FIELD(q7_kernel_info_t, kip_sys_calls);
  FIELD(q7_kernel_info_t, fill1);
  FIELD(q7_kernel_info_t, scheduler_granularity);
  FIELD(q7_kernel_info_t, _res00);
  FIELD(q7_kernel_info_t, ombra0_esp);
  FIELD(q7_kernel_info_t, ombra0_eip);
  FIELD(q7_kernel_info_t, _res01);
  FIELD(q7_kernel_info_t, ombra1_esp);
  FIELD(q7_kernel_info_t, ombra1_eip);
  FIELD(q7_kernel_info_t, _res02);
  FIELD(q7_kernel_info_t, root_esp);
  FIELD(q7_kernel_info_t, root_eip);
  FIELD(q7_kernel_info_t, _res03);
  FIELD(q7_kernel_info_t, _res50);
  FIELD(q7_kernel_info_t, mem_info);
  FIELD(q7_kernel_info_t, _res58);
  FIELD(q7_kernel_info_t, _res04);
  FIELD(q7_kernel_info_t, _clock_val);
  FIELD(q7_kernel_info_t, _res05);
  FIELD(q7_kernel_info_t, frequency_cpu);
  FIELD(q7_kernel_info_t, frequency_bus);
  FIELD(q7_kernel_info_t, _res06);
  FIELD(q7_kernel_info_t, user_ptr);
  FIELD(q7_kernel_info_t, vhw_offset);
  FIELD(q7_kernel_info_t, _res07);
  FIELD(q7_kernel_info_t, platform_info.name);
  FIELD(q7_kernel_info_t, platform_info.is_mp);
  FIELD(q7_kernel_info_t, platform_info.arch.cpuinfo);

  // The using declaration above lets the record print as plain "Options", without its enclosing
  // scope.
  SIZE(Options);
  FIELD(Options, magic);
  FIELD(Options, version);
  FIELD(Options, flags);
  FIELD(Options, kmemsize);
  FIELD(Options, uart.variant);
  FIELD(Options, uart._unused);
  FIELD(Options, uart.base_baud);
  FIELD(Options, uart.baud);
  FIELD(Options, uart.irqno);
  FIELD(Options, uart.reg_shift);
  FIELD(Options, uart.access_type);
  FIELD(Options, uart.base_address);
  FIELD(Options, core_spin_addr);
  FIELD(Options, kmon_cmd);
  FIELD(Options, tbuf_entries);
  FIELD(Options, out_buf);

  // A check by hand is easy here: e_ident takes 16 bytes, so e_type prints as "Elf32_Ehdr e_type
  // 16 2", and the whole header is 52 bytes.
  SIZE(Elf32_Ehdr);
  FIELD(Elf32_Ehdr, e_ident);
  FIELD(Elf32_Ehdr, e_type);
  FIELD(Elf32_Ehdr, e_machine);
  FIELD(Elf32_Ehdr, e_version);
  FIELD(Elf32_Ehdr, e_entry);
  FIELD(Elf32_Ehdr, e_phoff);
  FIELD(Elf32_Ehdr, e_shoff);
  FIELD(Elf32_Ehdr, e_flags);
  FIELD(Elf32_Ehdr, e_ehsize);
  FIELD(Elf32_Ehdr, e_phentsize);
  FIELD(Elf32_Ehdr, e_phnum);
  FIELD(Elf32_Ehdr, e_shentsize);
  FIELD(Elf32_Ehdr, e_shnum);
  FIELD(Elf32_Ehdr, e_shstrndx);

  // In the 32-bit form p_flags comes after p_memsz, at offset 24, and the record is 32 bytes. The
  // 64-bit form has p_flags right behind p_type, so the two cannot share offsets.
  SIZE(Elf32_Phdr);
  FIELD(Elf32_Phdr, p_type);
  FIELD(Elf32_Phdr, p_offset);
  FIELD(Elf32_Phdr, p_vaddr);
  FIELD(Elf32_Phdr, p_paddr);
  FIELD(Elf32_Phdr, p_filesz);
  FIELD(Elf32_Phdr, p_memsz);
  FIELD(Elf32_Phdr, p_flags);
  FIELD(Elf32_Phdr, p_align);
  return 0;
}
