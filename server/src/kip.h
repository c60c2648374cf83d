/*
 * The kernel info page (KIP), shared with the kernel: the kernel image brings
 * it with its own values, the loader fills in what only it knows.
 * 344 bytes, little-endian, at the start of a 4 KiB page; machine word 32 bits.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint32_t q7_word_t;

enum : uint32_t
{
  Q7_kip_magic         = 0x4BE63751,
  Q7_kip_version       = 0x87004444, ///< after masking bits 16-23
  Q7_kip_version_mask  = 0xFF00FFFF,
};

struct q7_kip_platform_info_arch
{
  struct
  {
    uint32_t MIDR, CTR, TCMTR, TLBTR, MPIDR, REVIDR;
    uint32_t ID_PFR[2], ID_DFR0, ID_AFR0, ID_MMFR[4], ID_ISAR[6];
  } cpuinfo;
};

static_assert(sizeof(q7_kip_platform_info_arch) == 80);

struct q7_kip_platform_info
{
  char     name[16];
  uint32_t is_mp;
  q7_kip_platform_info_arch arch;
};

static_assert(sizeof(q7_kip_platform_info) == 100);

struct q7_kernel_info_t
{
  uint32_t  magic;
  uint32_t  version;
  uint8_t   offset_version_strings;
  uint8_t   fill0[3];
  uint8_t   kip_sys_calls;
  uint8_t   fill1[3];
  q7_word_t scheduler_granularity;
  q7_word_t _res00[3];
  q7_word_t ombra0_esp;
  q7_word_t ombra0_eip;
  q7_word_t _res01[2];
  q7_word_t ombra1_esp;
  q7_word_t ombra1_eip;
  q7_word_t _res02[2];
  q7_word_t root_esp;
  q7_word_t root_eip;
  q7_word_t _res03[2];
  q7_word_t _res50;
  q7_word_t mem_info;
  q7_word_t _res58[2];
  q7_word_t _res04[16];
  volatile uint64_t _clock_val;
  q7_word_t _res05[2];
  q7_word_t frequency_cpu;
  q7_word_t frequency_bus;
  q7_word_t _res06[10];
  q7_word_t user_ptr;
  q7_word_t vhw_offset;
  q7_word_t _res07[2];
  q7_kip_platform_info platform_info;
} __attribute__((aligned(8)));

static_assert(sizeof(q7_kernel_info_t) == 344);
static_assert(offsetof(q7_kernel_info_t, offset_version_strings) == 8);
static_assert(offsetof(q7_kernel_info_t, kip_sys_calls) == 12);
static_assert(offsetof(q7_kernel_info_t, scheduler_granularity) == 16);
static_assert(offsetof(q7_kernel_info_t, ombra0_esp) == 32);
static_assert(offsetof(q7_kernel_info_t, ombra0_eip) == 36);
static_assert(offsetof(q7_kernel_info_t, ombra1_esp) == 48);
static_assert(offsetof(q7_kernel_info_t, root_esp) == 64);
static_assert(offsetof(q7_kernel_info_t, root_eip) == 68);
static_assert(offsetof(q7_kernel_info_t, mem_info) == 84);
static_assert(offsetof(q7_kernel_info_t, _clock_val) == 160);
static_assert(offsetof(q7_kernel_info_t, frequency_cpu) == 176);
static_assert(offsetof(q7_kernel_info_t, user_ptr) == 224);
static_assert(offsetof(q7_kernel_info_t, vhw_offset) == 228);
static_assert(offsetof(q7_kernel_info_t, platform_info) == 240);
static_assert(offsetof(q7_kernel_info_t, platform_info.is_mp) == 256);
static_assert(offsetof(q7_kernel_info_t, platform_info.arch) == 260);

namespace Q7 { namespace Kip {

/* One memory descriptor: type and first address in _l, last address in _h. */
struct Mem_desc
{
  enum Mem_type : uint32_t
  {
    Undefined    = 0,
    Conventional = 1,
    Reserved     = 2,
    Dedicated    = 3,
    Shared       = 4,
    Info         = 13,
    Bootloader   = 14,
    Arch         = 15,
  };

  enum Info_sub_type : uint32_t { Info_acpi_rsdp = 0 };
  enum Arch_sub_type : uint32_t { Arch_acpi_tables = 3, Arch_acpi_nvs = 4 };

  uint32_t _l;
  uint32_t _h;

  Mem_type type() const { return static_cast<Mem_type>(_l & 0xf); }
  uint32_t sub_type() const { return (_l >> 4) & 0xf; }
  uint32_t start() const { return _l & ~0x3ffu; }
  uint32_t end() const { return _h | 0x3ffu; }
};

static_assert(sizeof(Mem_desc) == 8);

}}
