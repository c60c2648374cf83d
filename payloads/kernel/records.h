/*
 * The records the checking kernel brings for the loader: its KIP page and
 * its kernel options record, each at the start of a page of its own (the
 * options record on the page right behind the KIP's), with recognisable
 * defaults that the bench reads back from the ELF file.
 */
#pragma once

#include "kip.h"
#include "koptions-def.h"

namespace Kchk {

enum : uint32_t
{
  Strings_offset = 0x160, ///< version and feature strings, 16-byte units
  Desc_offset = 0x400,
  Desc_slots = 64,
};

struct Kip_page
{
  q7_kernel_info_t kip;
  uint8_t pad[Strings_offset - sizeof(q7_kernel_info_t)];
  char strings[Desc_offset - Strings_offset];
  Q7::Kip::Mem_desc desc[Desc_slots];
};

static_assert(offsetof(Kip_page, strings) == Strings_offset);
static_assert(offsetof(Kip_page, desc) == Desc_offset);
static_assert(sizeof(Kip_page) <= 0x1000);

/* Hidden: reached PC-relative, never through an address table that the
   position-independent kernel would have to relocate. */
extern Kip_page kip_page __attribute__((visibility("hidden")));
extern Q7_kernel_options::Options kernel_options __attribute__((visibility("hidden")));

}
