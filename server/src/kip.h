/*
 * The kernel info page (KIP) as the loader uses it. The record itself is
 * defined once, in <ignistart/kip.h>, which kernels include too.
 */
#pragma once

#include <ignistart/kip.h>

enum : uint32_t
{
  Q7_kip_magic = IGNISTART_KIP_MAGIC,
  Q7_kip_version = IGNISTART_KIP_VERSION, ///< after masking bits 16-23
  Q7_kip_version_mask = IGNISTART_KIP_VERSION_MASK,
};

namespace Q7 {
namespace Kip {

/* One memory descriptor: type and first address in _l, last address in _h. */
struct Mem_desc : q7_kip_mem_desc
{
  enum Mem_type : uint32_t
  {
    Undefined = IGNISTART_MD_UNDEFINED,
    Conventional = IGNISTART_MD_CONVENTIONAL,
    Reserved = IGNISTART_MD_RESERVED,
    Dedicated = IGNISTART_MD_DEDICATED,
    Shared = IGNISTART_MD_SHARED,
    Info = IGNISTART_MD_INFO,
    Bootloader = IGNISTART_MD_BOOTLOADER,
    Arch = IGNISTART_MD_ARCH,
  };

  enum Info_sub_type : uint32_t
  {
    Info_acpi_rsdp = IGNISTART_MD_INFO_ACPI_RSDP
  };
  enum Arch_sub_type : uint32_t
  {
    Arch_acpi_tables = IGNISTART_MD_ARCH_ACPI_TABLES,
    Arch_acpi_nvs = IGNISTART_MD_ARCH_ACPI_NVS,
  };

  Mem_type type() const { return static_cast<Mem_type>(IGNISTART_MD_TYPE(_l)); }
  uint32_t sub_type() const { return IGNISTART_MD_SUB_TYPE(_l); }
  uint32_t start() const { return IGNISTART_MD_START(_l); }
  uint32_t end() const { return IGNISTART_MD_END(_h); }
};

static_assert(sizeof(Mem_desc) == sizeof(q7_kip_mem_desc));

}
}
