/*
 * The records a kernel includes from <ignistart/...> are laid out by a C
 * compiler exactly as the loader's C++ view of them.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "kernel_abi_layout.h"
#include "kip.h"
#include "koptions-def.h"
#include "mbi.h"

namespace {

using Q7::Kip::Mem_desc;
using Q7_kernel_options::Options;
// These two records are measured through the same struct tags that the C table uses, here compiled
// as C++. Mem_desc and Options are reached through C++ names of their own.
typedef q7util_q7mod_info Mbi;
typedef q7util_q7mod_mod Mbi_mod;

// The first argument serves only as text and the second is what gets measured. FIELD(struct
// q7_kip_mem_desc, Mem_desc, _l) is named "struct q7_kip_mem_desc._l" like its C partner, yet
// takes its numbers from Mem_desc.
#define FIELD(ctype, type, field)                                        \
  {                                                                      \
#ctype "." #field, offsetof(type, field), sizeof(((type *)0)->field) \
  }

// Same order as abi_c_fields, but with no null entry at the end: the test takes the length from
// std::size, and an end marker here would count as an extra field.
const abi_field cxx_fields[] = {
  FIELD(q7_kernel_info_t, q7_kernel_info_t, magic),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, version),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, offset_version_strings),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, kip_sys_calls),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, scheduler_granularity),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, ombra0_esp),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, ombra0_eip),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, root_esp),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, root_eip),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, mem_info),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, _clock_val),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, frequency_cpu),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, frequency_bus),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, user_ptr),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, vhw_offset),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, platform_info.name),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, platform_info.is_mp),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, platform_info.arch.cpuinfo.MIDR),
  FIELD(q7_kernel_info_t, q7_kernel_info_t, platform_info.arch.cpuinfo.ID_ISAR),
  FIELD(struct q7_kip_mem_desc, Mem_desc, _l),
  FIELD(struct q7_kip_mem_desc, Mem_desc, _h),
  FIELD(struct q7_kernel_options, Options, magic),
  FIELD(struct q7_kernel_options, Options, version),
  FIELD(struct q7_kernel_options, Options, flags),
  FIELD(struct q7_kernel_options, Options, kmemsize),
  FIELD(struct q7_kernel_options, Options, uart.variant),
  FIELD(struct q7_kernel_options, Options, uart.base_baud),
  FIELD(struct q7_kernel_options, Options, uart.baud),
  FIELD(struct q7_kernel_options, Options, uart.irqno),
  FIELD(struct q7_kernel_options, Options, uart.reg_shift),
  FIELD(struct q7_kernel_options, Options, uart.access_type),
  FIELD(struct q7_kernel_options, Options, uart.base_address),
  FIELD(struct q7_kernel_options, Options, core_spin_addr),
  FIELD(struct q7_kernel_options, Options, kmon_cmd),
  FIELD(struct q7_kernel_options, Options, tbuf_entries),
  FIELD(struct q7_kernel_options, Options, out_buf),
  FIELD(struct q7util_q7mod_info, Mbi, flags),
  FIELD(struct q7util_q7mod_info, Mbi, cmdline),
  FIELD(struct q7util_q7mod_info, Mbi, mods_addr),
  FIELD(struct q7util_q7mod_info, Mbi, mods_count),
  FIELD(struct q7util_q7mod_info, Mbi, vbe_ctrl_info),
  FIELD(struct q7util_q7mod_info, Mbi, vbe_mode_info),
  FIELD(struct q7util_q7mod_mod, Mbi_mod, flags),
  FIELD(struct q7util_q7mod_mod, Mbi_mod, mod_start),
  FIELD(struct q7util_q7mod_mod, Mbi_mod, mod_end),
  FIELD(struct q7util_q7mod_mod, Mbi_mod, cmdline),
};

// Folds name, offset and size into one string, so a single comparison covers all three and a
// failure prints both sides whole. An entry { "a.b", 8, 4 } reads "a.b at 8, 4 bytes".
std::string describe(const abi_field &f)
{
  return std::string(f.name) + " at " + std::to_string(f.offset) + ", " + std::to_string(f.size)
         + " bytes";
}

}

// Fields are compared first, then whole records: a size can still differ through padding at the
// end, or through a member the tables do not list, when every listed offset agrees.
TEST(KernelAbi, CLayoutMatchesTheLoaderRecords)
{
  // Declared outside the loop because the count is checked once more after it.
  size_t n = 0;
  for (; abi_c_fields[n].name; ++n)
    {
      // Must be an ASSERT: it leaves the test before cxx_fields is read past its end, and names
      // the first C field without a partner.
      ASSERT_LT(n, std::size(cxx_fields)) << "C has more fields: " << abi_c_fields[n].name;
      // The name is part of the text, so two tables in different order fail here even where the
      // offsets happen to agree.
      EXPECT_EQ(describe(abi_c_fields[n]), describe(cxx_fields[n]));
    }
  // Catches the opposite case, a C table that ends before the C++ one.
  EXPECT_EQ(n, std::size(cxx_fields));

  // Follows the order of abi_c_sizes entry by entry; a failure reports just the index, to be
  // looked up in this list.
  const size_t cxx_sizes[] = {
    sizeof(q7_kernel_info_t), alignof(q7_kernel_info_t), sizeof(Mem_desc),
    sizeof(Options),          alignof(Options),          sizeof(Mbi),
    sizeof(Mbi_mod),
  };
  for (size_t i = 0; i < std::size(cxx_sizes); ++i)
    EXPECT_EQ(abi_c_sizes[i], cxx_sizes[i]) << "size or alignment " << i;
}
