/*
 * The kernel-facing headers compiled as C11 (-std=c11 -pedantic -Werror):
 * the field offsets as a C compiler lays the records out, for the C++ test
 * beside this file to compare with the loader's own view.
 */
#include <ignistart/ignistart.h>

#include "kernel_abi_layout.h"

/* Builds one table entry. The adjacent string literals join into the name, so
   FIELD(q7_kernel_info_t, magic) is called "q7_kernel_info_t.magic", and a type written with its
   struct keyword keeps that word in the name. The null pointer inside sizeof is never followed, as
   the operand is not evaluated. Nested members such as uart.baud work because offsetof accepts a
   dotted path. */
#define FIELD(type, field)                                              \
  {                                                                     \
#type "." #field, offsetof(type, field), sizeof(((type *)0)->field) \
  }

/* The C++ test walks this table by index beside its own, so the order matters: a field added here
   must be added at the same place there, with the type spelled alike. The closing null name is
   what stops that walk, since the header declares the array without a length. */
const struct abi_field abi_c_fields[] = {
  FIELD(q7_kernel_info_t, magic),
  FIELD(q7_kernel_info_t, version),
  FIELD(q7_kernel_info_t, offset_version_strings),
  FIELD(q7_kernel_info_t, kip_sys_calls),
  FIELD(q7_kernel_info_t, scheduler_granularity),
  FIELD(q7_kernel_info_t, ombra0_esp),
  FIELD(q7_kernel_info_t, ombra0_eip),
  FIELD(q7_kernel_info_t, root_esp),
  FIELD(q7_kernel_info_t, root_eip),
  FIELD(q7_kernel_info_t, mem_info),
  FIELD(q7_kernel_info_t, _clock_val),
  FIELD(q7_kernel_info_t, frequency_cpu),
  FIELD(q7_kernel_info_t, frequency_bus),
  FIELD(q7_kernel_info_t, user_ptr),
  FIELD(q7_kernel_info_t, vhw_offset),
  FIELD(q7_kernel_info_t, platform_info.name),
  FIELD(q7_kernel_info_t, platform_info.is_mp),
  FIELD(q7_kernel_info_t, platform_info.arch.cpuinfo.MIDR),
  FIELD(q7_kernel_info_t, platform_info.arch.cpuinfo.ID_ISAR),
  FIELD(struct q7_kip_mem_desc, _l),
  FIELD(struct q7_kip_mem_desc, _h),
  FIELD(struct q7_kernel_options, magic),
  FIELD(struct q7_kernel_options, version),
  FIELD(struct q7_kernel_options, flags),
  FIELD(struct q7_kernel_options, kmemsize),
  FIELD(struct q7_kernel_options, uart.variant),
  FIELD(struct q7_kernel_options, uart.base_baud),
  FIELD(struct q7_kernel_options, uart.baud),
  FIELD(struct q7_kernel_options, uart.irqno),
  FIELD(struct q7_kernel_options, uart.reg_shift),
  FIELD(struct q7_kernel_options, uart.access_type),
  FIELD(struct q7_kernel_options, uart.base_address),
  FIELD(struct q7_kernel_options, core_spin_addr),
  FIELD(struct q7_kernel_options, kmon_cmd),
  FIELD(struct q7_kernel_options, tbuf_entries),
  FIELD(struct q7_kernel_options, out_buf),
  FIELD(struct q7util_q7mod_info, flags),
  FIELD(struct q7util_q7mod_info, cmdline),
  FIELD(struct q7util_q7mod_info, mods_addr),
  FIELD(struct q7util_q7mod_info, mods_count),
  FIELD(struct q7util_q7mod_info, vbe_ctrl_info),
  FIELD(struct q7util_q7mod_info, vbe_mode_info),
  FIELD(struct q7util_q7mod_mod, flags),
  FIELD(struct q7util_q7mod_mod, mod_start),
  FIELD(struct q7util_q7mod_mod, mod_end),
  FIELD(struct q7util_q7mod_mod, cmdline),
  { 0, 0, 0 },
};

/* Compared by position too, but without an end marker: another value needs a new count in the
   header and an entry at the same index in the test's list. */
const size_t abi_c_sizes[] = {
  sizeof(q7_kernel_info_t),           _Alignof(q7_kernel_info_t),
  sizeof(struct q7_kip_mem_desc),     sizeof(struct q7_kernel_options),
  _Alignof(struct q7_kernel_options), sizeof(struct q7util_q7mod_info),
  sizeof(struct q7util_q7mod_mod),
};
