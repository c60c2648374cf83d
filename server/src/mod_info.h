/*
 * The boot image format: the image description record inside the loader,
 * the module table header and the module records of the module area.
 * Little-endian; 64-bit address fields of which the loader uses the low half.
 * Shared by the loader, the image tool and the tests.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "loader_variant.h"

#define IMAGE_INFO_MAGIC "<< Orvo Ignistart Image Info >>"
#define MOD_HEADER_MAGIC "<< Orvo-ignistart-modinfo-hdr >>"
#define MOD_INFO_MAGIC   "<< Orvo-ignistart-modinfo-mod >>"

enum Image_info_flags : uint64_t
{
  Image_info_flag_arch_width_offset = 0,
  Image_info_flag_arch_width_mask = 1,
  Image_info_flag_arch_width_32bit = 0,
  Image_info_flag_arch_width_64bit = 1,
  Image_info_flag_arch_offset = 1,
  Image_info_flag_arch_mask = 15,
  Image_info_flag_arch_x86 = 0,
  Image_info_flag_arch_arm = 2,
  Image_info_flag_arch_mips = 4,
  Image_info_flag_arch_powerpc = 6,
  Image_info_flag_arch_sparc = 8,
  Image_info_flag_arch_riscv = 10,
  Image_info_flag_arch_current = Image_info_flag_arch_arm,
};

enum : uint32_t
{
  Image_info_version = 2
};

struct Image_info
{
  char magic[32];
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
  Mod_info_flag_mod_unspec = 0,
  Mod_info_flag_mod_kernel = 1,
  Mod_info_flag_mod_ombra0 = 2,
  Mod_info_flag_mod_roottask = 3,
  Mod_info_flag_mod_mask = 7,
  Mod_info_flag_relative_addressing = 0,
  Mod_info_flag_direct_addressing = 0x10,
};

enum Mod_header_flags : uint32_t
{
  Mod_header_flag_relative_addressing = 0,
  Mod_header_flag_direct_addressing = 0x10,
};

struct Mod_header
{
  char magic[32];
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
  char magic[32];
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

/* The module area starts on this boundary behind the loader, payloads too.
   The image ends on a word: the entry code moves it in words. */
enum : uint32_t
{
  Mod_area_align = 0x1000,
  Image_end_align = 4
};

/*
 * The attribute block at the start of the module area: "ATTR", then records
 * of { Mod_attr_tag, key length, value length, key, value }, ended by a zero
 * byte. The module table header follows it at Mod_attrs_room, or at the next
 * 8-byte boundary behind the block when the block needs more room.
 */
#define MOD_ATTRS_MAGIC "ATTR"
enum : uint8_t
{
  Mod_attr_tag = 0x80
};
enum : uint32_t
{
  Mod_attrs_room = 0x180
};

/* The load address the firmware uses, and the words of the image header the
   image tool reads and writes: the header's magic and the end of the image. */
enum : uint32_t
{
  Image_load_addr = 0x01000000,
  Image_header_magic_word = 0x24,
  Image_header_magic = 0x016f2818,
  Image_header_link_word = 0x28,
  Image_header_end_word = 0x2c,
};

/*
 * A signed image: the image as packed, bytes [0, E) with E its end as the
 * header word 0x2c names it (minus the link address at 0x28), and behind it
 * one Image_signature record, which ends the file. The signature is Ed25519
 * (RFC 8032, no prehash, no context) over exactly those E bytes: the whole
 * loader with image_info, the end-of-image slot and the image header, the
 * attribute block (with the keys the image trusts), the module table with
 * its strings and digests, every payload and the padding between and behind
 * them: every byte the entry code copies to the link address and the loader
 * enters or hands on. The record itself lies behind E: it is not copied, and
 * nothing reads it after the check.
 */
#define IMAGE_SIGNATURE_MAGIC "<< Q7 Ed25519 >>"

struct Image_signature
{
  char magic[16];        ///< IMAGE_SIGNATURE_MAGIC, no NUL
  uint8_t key[32];       ///< the signer's public key
  uint8_t signature[64]; ///< Ed25519 signature of the image's first E bytes
};

static_assert(sizeof(Image_signature) == 112);
static_assert(offsetof(Image_signature, key) == 16);
static_assert(offsetof(Image_signature, signature) == 48);

/*
 * A key the image trusts: an attribute record with this key and the public
 * key as 64 lower-case hex digits, one record per key. A loader whose own
 * image holds one enters a received image only when its signature verifies
 * against one of them.
 */
#define IMAGE_ATTR_TRUST_KEY "q7i:trust-ed25519"

inline uint32_t image_word(const uint8_t *image, uint32_t offset)
{
  const uint8_t *p = image + offset;
  return p[0] | uint32_t{ p[1] } << 8 | uint32_t{ p[2] } << 16 | uint32_t{ p[3] } << 24;
}

/// The loader variant the image header at `image` names (loader_variant.h);
/// 0 when the header carries none, as a loader built before it named one.
inline uint32_t image_loader_variant(const uint8_t *image, unsigned long size)
{
  if (size < LOADER_VARIANT_WORD + 4
      || image_word(image, LOADER_VARIANT_MAGIC_WORD) != LOADER_VARIANT_MAGIC)
    return 0;
  return image_word(image, LOADER_VARIANT_WORD);
}

/*
 * The signature record of the `size` bytes at `image`, or null: there is one
 * when the image header's end word puts the image's end exactly one record
 * before `size` and the record there starts with its magic. Read byte by
 * byte: the record needs no alignment.
 */
inline const Image_signature *image_signature(const uint8_t *image, unsigned long size)
{
  enum : unsigned long
  {
    Header_end = Image_header_end_word + 4,
    Record = sizeof(Image_signature)
  };
  if (size < Header_end + Record
      || image_word(image, Image_header_magic_word) != Image_header_magic)
    return nullptr;
  uint32_t end = image_word(image, Image_header_end_word)
                 - image_word(image, Image_header_link_word);
  if (end != size - Record)
    return nullptr;
  const uint8_t *rec = image + end;
  for (unsigned i = 0; i < sizeof(IMAGE_SIGNATURE_MAGIC) - 1; ++i)
    if (rec[i] != static_cast<uint8_t>(IMAGE_SIGNATURE_MAGIC[i]))
      return nullptr;
  return reinterpret_cast<const Image_signature *>(rec);
}

/*
 * The loader's view of its own module table. init_modules_infos() finds the
 * table through image_info and turns every offset into an address; from then
 * on mod_header and module_infos are fixed and every part of the table has
 * the direct-addressing flag.
 */
extern Image_info image_info;
extern Mod_header *mod_header;
extern Mod_info *module_infos;
/// One past the NUL of the table's string that ends highest in memory.
extern uint64_t modinfo_max_payload_addr;

void init_modules_infos();

/// One past the image's last byte, from the image header; 2^32 without a header.
uint64_t mod_image_end();

/// One past the last module record; the table has no terminating record.
Mod_info *mod_end_iter();

/// The address a header field names under the header's addressing mode.
inline char *mod_info_hdr_offs_to_charp(uint64_t offset, const Mod_header *hdr)
{
  unsigned long v = static_cast<unsigned long>(offset);
  if (!(hdr->flags & Mod_header_flag_direct_addressing))
    v += reinterpret_cast<unsigned long>(hdr);
  return reinterpret_cast<char *>(v);
}

/// The loader's own command line ("ignistart ...").
inline char *mod_info_mbi_cmdline(const Mod_header *hdr)
{
  return mod_info_hdr_offs_to_charp(hdr->mbi_cmdline, hdr);
}

inline Mod_info *mod_info_mods(const Mod_header *hdr)
{
  return reinterpret_cast<Mod_info *>(mod_info_hdr_offs_to_charp(hdr->mods, hdr));
}

/// The absolute form of a relative record field.
inline uint64_t mod_info_mod_ull(uint64_t v, const Mod_info *mi)
{
  return v + reinterpret_cast<unsigned long>(mi);
}

/// Raise modinfo_max_payload_addr to `end` when that is higher.
void max_payload_addr(uint64_t end);
/// Raise modinfo_max_payload_addr to one past the NUL of `s` (null: no-op).
void max_payload_addr_str(const char *s);
