/*
 * The kernel info page (KIP). The kernel brings it, at the start of a 4 KiB
 * page inside its loaded segments, with its own values; the loader fills in
 * what only it knows. 344 bytes, little-endian, machine word 32 bits.
 *
 * The loader finds the KIP through a program header of type
 * IGNISTART_PT_KIP (its p_paddr is the page), else as IGNISTART_KIP_MAGIC at
 * a page start inside the kernel's loaded segments.
 *
 * What the kernel must set:  magic, version (IGNISTART_KIP_VERSION, bits
 *                            16-23 free), mem_info (where and how many
 *                            descriptor slots), offset_version_strings
 * What the loader reads:     ombra0_esp, root_esp (printed only)
 * What the loader writes:    the descriptors mem_info names, ombra0_eip,
 *                            root_eip, user_ptr (the MBI's address),
 *                            platform_info (name "rpi", is_mp left, cpuinfo)
 */
#ifndef IGNISTART_KIP_H
#define IGNISTART_KIP_H

#include "defs.h"

#define IGNISTART_KIP_MAGIC        0x4BE63751
#define IGNISTART_KIP_VERSION      0x87004444 /* after masking bits 16-23 */
#define IGNISTART_KIP_VERSION_MASK 0xFF00FFFF
#define IGNISTART_KIP_PAGE_SIZE    0x1000

/* ELF program header type naming the KIP's page (p_paddr). */
#define IGNISTART_PT_KIP 16

/* Byte offsets of the fields, for assembly. */
#define IGNISTART_KIP_OFF_MAGIC                  0
#define IGNISTART_KIP_OFF_VERSION                4
#define IGNISTART_KIP_OFF_OFFSET_VERSION_STRINGS 8
#define IGNISTART_KIP_OFF_OMBRA0_ESP             32
#define IGNISTART_KIP_OFF_OMBRA0_EIP             36
#define IGNISTART_KIP_OFF_ROOT_ESP               64
#define IGNISTART_KIP_OFF_ROOT_EIP               68
#define IGNISTART_KIP_OFF_MEM_INFO               84
#define IGNISTART_KIP_OFF_USER_PTR               224
#define IGNISTART_KIP_OFF_PLATFORM_INFO          240
#define IGNISTART_KIP_SIZE                       344

/*
 * mem_info: the byte offset of the descriptor slots from the KIP's start in
 * bits 16-31 (behind the 344 bytes of the KIP itself), their number in bits
 * 0-15. The slots need no alignment.
 */
#define IGNISTART_MEM_INFO(offset, count)   ((((offset)&0xffffu) << 16) | ((count)&0xffffu))
#define IGNISTART_MEM_INFO_OFFSET(mem_info) (((mem_info) >> 16) & 0xffffu)
#define IGNISTART_MEM_INFO_COUNT(mem_info)  ((mem_info)&0xffffu)

/*
 * A memory descriptor is two words. The first holds the type in bits 0-3,
 * the sub-type in bits 4-7 and the first address in bits 10-31; the second
 * the last address, its bits 0-9 all ones: descriptors cover whole 1 KiB
 * blocks. The loader writes every RAM bank (Conventional), then every range
 * it reserved: the kernel (Reserved), ombra0 (Dedicated), the roottask, the
 * modules, the MBI (sub-type 7) and the parking code (Bootloader), the
 * firmware's spin page (Arch). It needs one slot for each.
 */
#define IGNISTART_MD_TYPE_MASK      0xfu
#define IGNISTART_MD_SUB_TYPE_SHIFT 4
#define IGNISTART_MD_SUB_TYPE_MASK  0xf0u
#define IGNISTART_MD_BLOCK_MASK     0x3ffu

#define IGNISTART_MD_UNDEFINED    0
#define IGNISTART_MD_CONVENTIONAL 1
#define IGNISTART_MD_RESERVED     2
#define IGNISTART_MD_DEDICATED    3
#define IGNISTART_MD_SHARED       4
#define IGNISTART_MD_INFO         13
#define IGNISTART_MD_BOOTLOADER   14
#define IGNISTART_MD_ARCH         15

#define IGNISTART_MD_INFO_ACPI_RSDP   0
#define IGNISTART_MD_ARCH_ACPI_TABLES 3
#define IGNISTART_MD_ARCH_ACPI_NVS    4

#define IGNISTART_MD_TYPE(l)     ((l)&IGNISTART_MD_TYPE_MASK)
#define IGNISTART_MD_SUB_TYPE(l) (((l)&IGNISTART_MD_SUB_TYPE_MASK) >> IGNISTART_MD_SUB_TYPE_SHIFT)
#define IGNISTART_MD_START(l)    ((l) & ~IGNISTART_MD_BLOCK_MASK)
#define IGNISTART_MD_END(h)      ((h) | IGNISTART_MD_BLOCK_MASK)

#ifndef __ASSEMBLER__

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t q7_word_t;

struct q7_kip_mem_desc
{
  uint32_t _l; /* type, sub-type, first address */
  uint32_t _h; /* last address */
};

IGNISTART_CHECK_SIZE(struct q7_kip_mem_desc, 8);

/* The CPU identification registers, as the boot CPU read them. */
struct q7_kip_platform_info_arch
{
  struct
  {
    uint32_t MIDR, CTR, TCMTR, TLBTR, MPIDR, REVIDR;
    uint32_t ID_PFR[2], ID_DFR0, ID_AFR0, ID_MMFR[4], ID_ISAR[6];
  } cpuinfo;
};

IGNISTART_CHECK_SIZE(struct q7_kip_platform_info_arch, 80);

struct q7_kip_platform_info
{
  char name[16];
  uint32_t is_mp;
  struct q7_kip_platform_info_arch arch;
};

IGNISTART_CHECK_SIZE(struct q7_kip_platform_info, 100);

typedef struct q7_kernel_info_t
{
  uint32_t magic;
  uint32_t version;
  uint8_t offset_version_strings; /* in 16-byte units from the KIP's start */
  uint8_t fill0[3];
  uint8_t kip_sys_calls;
  uint8_t fill1[3];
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
  struct q7_kip_platform_info platform_info;
} __attribute__((aligned(8))) q7_kernel_info_t;

IGNISTART_CHECK_SIZE(q7_kernel_info_t, IGNISTART_KIP_SIZE);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, magic, IGNISTART_KIP_OFF_MAGIC);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, version, IGNISTART_KIP_OFF_VERSION);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, offset_version_strings,
                       IGNISTART_KIP_OFF_OFFSET_VERSION_STRINGS);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, kip_sys_calls, 12);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, scheduler_granularity, 16);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, ombra0_esp, IGNISTART_KIP_OFF_OMBRA0_ESP);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, ombra0_eip, IGNISTART_KIP_OFF_OMBRA0_EIP);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, ombra1_esp, 48);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, root_esp, IGNISTART_KIP_OFF_ROOT_ESP);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, root_eip, IGNISTART_KIP_OFF_ROOT_EIP);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, mem_info, IGNISTART_KIP_OFF_MEM_INFO);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, _clock_val, 160);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, frequency_cpu, 176);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, user_ptr, IGNISTART_KIP_OFF_USER_PTR);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, vhw_offset, 228);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, platform_info, IGNISTART_KIP_OFF_PLATFORM_INFO);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, platform_info.is_mp, 256);
IGNISTART_CHECK_OFFSET(q7_kernel_info_t, platform_info.arch, 260);

#ifdef __cplusplus
}
#endif

#endif /* __ASSEMBLER__ */

#endif
