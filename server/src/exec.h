/*
 * ELF loading: a walker over the program headers of an ELF file in memory,
 * the handlers that gather, reserve, copy and find segments, and the two
 * steps the boot driver calls for each base module.
 */
#pragma once

#include <stdint.h>

#include "boot_modules.h"
#include "region.h"

/*
 * A program header as the handlers see it: rights in bits 0-2, load flags in
 * bits 8-9, the header kind in bits 16-23.
 */
typedef int32_t exec_sectype_t;

enum : exec_sectype_t
{
  Exec_sec_readable = 0x1,
  Exec_sec_writable = 0x2,
  Exec_sec_executable = 0x4,
  Exec_sec_load = 0x100,     ///< the bit the handlers test
  Exec_sec_loadable = 0x300, ///< what a PT_LOAD header carries
  Exec_sec_kind_mask = 0xff0000,
  Exec_sec_dynamic = 0x10000,   ///< PT_DYNAMIC: the file may be shifted
  Exec_sec_kip = 0x100000,      ///< header kind 16: the kernel info page
  Exec_sec_koptions = 0x110000, ///< header kind 17: the kernel options
};

/* The ELF file being worked on; the first part of each handler's record. */
struct Elf_handle
{
  Boot_modules::Module mod;
};

typedef int exec_handler_func_t(Elf_handle *handle, uint32_t file_ofs, uint32_t file_size,
                                uint32_t mem_addr, uint32_t v_addr, uint32_t mem_size,
                                uint32_t align, exec_sectype_t section_type);

/*
 * Check the file and call `handler` for every program header but PT_NULL.
 * Returns -1 for a file that fails the checks (the reason in *error_msg),
 * the handler's result when it returned non-zero, else 0. Every loadable
 * segment is checked against the file before the first handler call.
 */
int exec_load_elf(exec_handler_func_t *handler, Elf_handle *handle, const char **error_msg,
                  unsigned long *entry);

/* Extent, alignment and relocatability of the loadable segments. */
struct Section_info : Elf_handle
{
  explicit Section_info(const Boot_modules::Module &m) : Elf_handle{ m } {}

  uint32_t start = 0xffffffff;
  uint32_t end = 0; ///< inclusive
  uint32_t align = 1;
  bool has_dynamic = false;
  bool needs_relocation = false;
};

/* Reservation of the segments as regions of `type`. */
struct Elf_info : Elf_handle
{
  Elf_info(const Boot_modules::Module &m, Region::Type t, uint32_t ofs)
  : Elf_handle{ m }, type(t), offset(ofs)
  {}

  Region::Type type;
  uint32_t offset;
};

/* The copy of the segments to their place. */
struct Load_info : Elf_handle
{
  Load_info(const Boot_modules::Module &m, uint32_t ofs) : Elf_handle{ m }, offset(ofs) {}

  uint32_t offset;
};

/* The first program header of kind `hdr_type` (Exec_sec_kip, Exec_sec_koptions). */
struct Hdr_info : Elf_handle
{
  Hdr_info(const Boot_modules::Module &m, unsigned kind) : Elf_handle{ m }, hdr_type(kind) {}

  unsigned hdr_type;
  uint32_t start = 0;
  uint32_t size = 0;
};

/* Whether an address lies in a loadable segment. */
struct Addr_probe : Elf_handle
{
  Addr_probe(const Boot_modules::Module &m, uint32_t ofs, uint32_t a)
  : Elf_handle{ m }, offset(ofs), addr(a)
  {}

  uint32_t offset;
  uint32_t addr;
};

exec_handler_func_t q7_exec_gather_info;
exec_handler_func_t q7_exec_add_region;
exec_handler_func_t q7_exec_read_exec;
exec_handler_func_t q7_exec_find_hdr;
exec_handler_func_t q7_exec_holds_addr;

/// The first reserved region that a segment at `n` may not share bytes with.
Region *find_region_overlap(const Region &n);

/*
 * Reserve the segments of `m` as regions of `type`, shifted when their own
 * addresses are taken and the file is position-independent (by at least
 * `min_align`, else by the file's own alignment). The load offset goes to
 * *offset.
 */
void add_elf_regions(const Boot_modules::Module &m, Region::Type type, unsigned long *offset,
                     unsigned long min_align);

/*
 * Copy the segments of `mod` to their reserved place, release the packed
 * file and return the entry address (0 when the file could not be loaded).
 * `n` is printed when the module has no name.
 */
unsigned long load_elf_module(const Boot_modules::Module &mod, const char *n, unsigned long offset);
