#include "records.h"

/* The records name the fields the kernel sets; every other one is zero. */
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

/*
 * Feature strings of the variant. Every kernel but the HYP one carries a
 * string that merely begins with the HYP feature: it must not count.
 */
#if defined(KCHK_HYP)
#define KCHK_FEATURES "arm:hyp\0"
#else
#define KCHK_FEATURES "arm:hyp-decoy\0"
#endif
#if defined(KCHK_UTEST)
/* Two placeholders: the loader fills both, each up to its own length. */
#define KCHK_UTEST_FEATURES "utest_opts=................\0utest_opts=........\0"
#else
#define KCHK_UTEST_FEATURES ""
#endif

namespace Kchk {

__attribute__((section(".kip"), used, aligned(0x1000)))
Kip_page kip_page = {
  .kip = {
    .magic = Q7_kip_magic,
    .version = Q7_kip_version,
    .offset_version_strings = Strings_offset / 16,
    .ombra0_esp = 0x0B0E5A00,
    .root_esp = 0x0C0E5A00,
    .mem_info = (Desc_offset << 16) | Desc_slots,
    .platform_info = {
      .name = "unset",
      .arch = { .cpuinfo = {
        0xC1D00000, 0xC1D00001, 0xC1D00002, 0xC1D00003, 0xC1D00004, 0xC1D00005,
        { 0xC1D00006, 0xC1D00007 }, 0xC1D00008, 0xC1D00009,
        { 0xC1D0000A, 0xC1D0000B, 0xC1D0000C, 0xC1D0000D },
        { 0xC1D0000E, 0xC1D0000F, 0xC1D00010, 0xC1D00011, 0xC1D00012, 0xC1D00013 } } },
    },
  },
  .pad = {},
  /* The array's own trailing NULs end the list with an empty string. */
  .strings = "Ignistart checking kernel\0" KCHK_FEATURES KCHK_UTEST_FEATURES,
  .desc = {},
};

/* Defaults: the console of the Raspberry Pi 2 (PL011), so that the kernel
   also reports when it is started directly, without the loader. */
__attribute__((section(".kopts"), used, aligned(0x1000)))
Q7_kernel_options::Options kernel_options = {
  .magic = Q7_kernel_options::Magic,
  .version = Q7_kernel_options::Version_current,
  .flags = Q7_kernel_options::F_keymap_de,
  .kmemsize = 0x4B4D0001,
  .uart = {
    .variant = 0x5C,
    ._unused = {},
    .base_baud = 0,
    .baud = 115200,
    .irqno = 57,
    .reg_shift = 0,
    .access_type = Q7_kernel_options::Uart_type_mmio,
    .base_address = 0x3F201000,
  },
  .core_spin_addr = 0xC0DE5B1D00000001ull,
  .kmon_cmd = "kchk-default",
  .tbuf_entries = 0x4B4D0002,
  .out_buf = 0x4B4D0003,
};

}
