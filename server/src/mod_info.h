/*
 * The boot image format: the image description record inside the loader,
 * the module table header and the module records of the module area.
 * Little-endian; 64-bit address fields of which the loader uses the low half.
 * Shared by the loader, the image tool and the tests.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define IMAGE_INFO_MAGIC "<< Orvo Ignistart Image Info >>"
#define MOD_HEADER_MAGIC "<< Orvo-ignistart-modinfo-hdr >>"
#define MOD_INFO_MAGIC   "<< Orvo-ignistart-modinfo-mod >>"

enum Image_info_flags : uint64_t
{
  Image_info_flag_arch_width_offset = 0,
  Image_info_flag_arch_width_mask   = 1,
  Image_info_flag_arch_width_32bit  = 0,
  Image_info_flag_arch_width_64bit  = 1,
  Image_info_flag_arch_offset       = 1,
  Image_info_flag_arch_mask         = 15,
  Image_info_flag_arch_x86          = 0,
  Image_info_flag_arch_arm          = 2,
  Image_info_flag_arch_mips         = 4,
  Image_info_flag_arch_powerpc      = 6,
  Image_info_flag_arch_sparc        = 8,
  Image_info_flag_arch_riscv        = 10,
  Image_info_flag_arch_current      = Image_info_flag_arch_arm,
};

enum : uint32_t { Image_info_version = 2 };

struct Image_info
{
  char     magic[32];
  uint32_t crc32;
  uint32_t version;
  uint64_t flags;
  uint64_t start_of_binary;
  uint64_t end_of_binary;
  uint64_t module_data_start;
  uint64_t bin_addr_end_bin;
  uint64_t module_header;
  uint64_t attrs;
};

static_assert(sizeof(Image_info) == 96);
static_assert(offsetof(Image_info, crc32) == 32);
static_assert(offsetof(Image_info, version) == 36);
static_assert(offsetof(Image_info, flags) == 40);
static_assert(offsetof(Image_info, start_of_binary) == 48);
static_assert(offsetof(Image_info, end_of_binary) == 56);
static_assert(offsetof(Image_info, module_data_start) == 64);
static_assert(offsetof(Image_info, bin_addr_end_bin) == 72);
static_assert(offsetof(Image_info, module_header) == 80);
static_assert(offsetof(Image_info, attrs) == 88);

enum Mod_info_flags : long long
{
  Mod_info_flag_mod_unspec          = 0,
  Mod_info_flag_mod_kernel          = 1,
  Mod_info_flag_mod_ombra0          = 2,
  Mod_info_flag_mod_roottask        = 3,
  Mod_info_flag_mod_mask            = 7,
  Mod_info_flag_relative_addressing = 0,
  Mod_info_flag_direct_addressing   = 0x10,
};

enum Mod_header_flags : uint32_t
{
  Mod_header_flag_relative_addressing = 0,
  Mod_header_flag_direct_addressing   = 0x10,
};

struct Mod_header
{
  char     magic[32];
  uint32_t num_mods;
  uint32_t flags;
  uint64_t mbi_cmdline;
  uint64_t mods;
};

static_assert(sizeof(Mod_header) == 56);
static_assert(offsetof(Mod_header, num_mods) == 32);
static_assert(offsetof(Mod_header, flags) == 36);
static_assert(offsetof(Mod_header, mbi_cmdline) == 40);
static_assert(offsetof(Mod_header, mods) == 48);

struct Mod_info
{
  char     magic[32];
  uint64_t flags;
  uint64_t start;
  uint32_t size;
  uint32_t size_uncompressed;
  uint64_t name;
  uint64_t cmdline;
  uint64_t md5sum_compr;
  uint64_t md5sum_uncompr;
  uint64_t attrs;
};

static_assert(sizeof(Mod_info) == 96);
static_assert(offsetof(Mod_info, flags) == 32);
static_assert(offsetof(Mod_info, start) == 40);
static_assert(offsetof(Mod_info, size) == 48);
static_assert(offsetof(Mod_info, size_uncompressed) == 52);
static_assert(offsetof(Mod_info, name) == 56);
static_assert(offsetof(Mod_info, cmdline) == 64);
static_assert(offsetof(Mod_info, md5sum_compr) == 72);
static_assert(offsetof(Mod_info, md5sum_uncompr) == 80);
static_assert(offsetof(Mod_info, attrs) == 88);

/* The module area starts on this boundary behind the loader, payloads too. */
enum : uint32_t { Mod_area_align = 0x1000 };
