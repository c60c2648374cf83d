/*
 * Finding the module table in the loader's own image and turning its offsets
 * into addresses, in place, before anything else reads it.
 */
#include <string.h>

#include "addr.h"
#include "assert.h"
#include "mod_info.h"
#include "panic.h"
#include "support.h"

/* The loader's first byte and entry point (linker script). */
extern char _start[];

/*
 * Built with only the magic set; the image tool finds the record by it (or by
 * its symbol) and fills in the rest after the link.
 */
__attribute__((section(".data.image_info"), used))
Image_info image_info = { IMAGE_INFO_MAGIC, 0, 0, 0, 0, 0, 0, 0, 0, 0 };

Mod_header *mod_header;
Mod_info *module_infos;
uint64_t modinfo_max_payload_addr;

/*
 * The image tool writes the image's end into the header of the entry code,
 * which the entry code moves along when the image lies elsewhere. Without
 * the header's magic only the address space bounds the image.
 */
__attribute__((noinline)) uint64_t mod_image_end()
{
  const uint32_t *word = reinterpret_cast<const uint32_t *>(_start);
  if (word[Image_header_magic_word / 4] != Image_header_magic)
    return uint64_t{ 1 } << 32;
  return word[Image_header_end_word / 4];
}

Mod_info *mod_end_iter()
{
  return module_infos + mod_header->num_mods;
}

void max_payload_addr(uint64_t end)
{
  if (end > modinfo_max_payload_addr)
    modinfo_max_payload_addr = end;
}

void max_payload_addr_str(const char *s)
{
  if (s)
    max_payload_addr(addr(s) + strlen(s) + 1);
}

namespace {

unsigned long entry_address()
{
  return addr(_start);
}

/* The image tool assumed a load address; correct every address by the
   difference to where the loader really runs. */
void apply_load_offset()
{
  uint64_t off = static_cast<uint64_t>(entry_address()) - image_info.start_of_binary;
  image_info.start_of_binary = entry_address();
  image_info.end_of_binary += off;
  image_info.module_data_start += off;
  if (image_info.bin_addr_end_bin)
    image_info.bin_addr_end_bin += off;
}

void check_post_processing()
{
  static const char msg[] = "ignistart ELF file post-processing did not run";
  if (!image_info.version || !image_info.end_of_binary || !image_info.module_data_start)
    panic(msg);
  if (!image_info.module_header)
    panic(msg);
}

uint64_t absolute(uint64_t field, const Mod_info *mi)
{
  return mod_info_mod_ull(field, mi);
}

void translate_record(Mod_info *mi)
{
  if (mi->flags & Mod_info_flag_direct_addressing)
    return;
  mi->start = absolute(mi->start, mi);
  mi->name = absolute(mi->name, mi);
  mi->cmdline = absolute(mi->cmdline, mi);
  mi->md5sum_compr = absolute(mi->md5sum_compr, mi);
  mi->md5sum_uncompr = absolute(mi->md5sum_uncompr, mi);
  mi->flags |= Mod_info_flag_direct_addressing;
}

void mod_translate_addresses_to_absolute()
{
  if (!(mod_header->flags & Mod_header_flag_direct_addressing))
    {
      unsigned long hdr = addr(mod_header);
      mod_header->mbi_cmdline = static_cast<unsigned long>(hdr + mod_header->mbi_cmdline);
      mod_header->mods = static_cast<unsigned long>(hdr + mod_header->mods);
      mod_header->flags |= Mod_header_flag_direct_addressing;
    }

  for (Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    translate_record(mi);
}

/*
 * The table is read before anything checks it: every part of it must lie in
 * the image, or the loader would read and later hand on whatever memory
 * holds behind it.
 */
bool in_image(uint64_t begin, uint64_t size)
{
  uint64_t end = mod_image_end();
  return begin >= entry_address() && begin <= end && size <= end - begin;
}

[[noreturn]] void outside_image(const char *what, uint64_t addr)
{
  panic("Module table: %s at %lx outside the image %lx-%lx", what, static_cast<unsigned long>(addr),
        entry_address(), static_cast<unsigned long>(mod_image_end() - 1));
}

/* A string of the table, NUL-terminated inside the image. */
void table_string(const char *what, uint64_t addr)
{
  if (!in_image(addr, 0)
      || !find_nul(str_at(addr), static_cast<unsigned long>(mod_image_end() - addr)))
    outside_image(what, addr);
  max_payload_addr_str(str_at(addr));
}

void modinfo_gen_payload_size()
{
  table_string("command line", addr(mod_info_mbi_cmdline(mod_header)));
  for (Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    {
      table_string("string", mi->name);
      table_string("string", mi->cmdline);
      table_string("string", mi->md5sum_compr);
      table_string("string", mi->md5sum_uncompr);
    }
}

}

void init_modules_infos()
{
  apply_load_offset();
  check_post_processing();

  mod_header = reinterpret_cast<Mod_header *>(
    entry_address() + static_cast<unsigned long>(image_info.module_header));
  assert(((unsigned long)mod_header & 7ul) == 0);
  if (!in_image(addr(mod_header), sizeof(Mod_header)))
    outside_image("header", addr(mod_header));

  module_infos = mod_info_mods(mod_header);
  assert(((unsigned long)module_infos & 7ul) == 0);
  if (!in_image(addr(module_infos), uint64_t{ mod_header->num_mods } * sizeof(Mod_info)))
    outside_image("records", addr(module_infos));
  // Translating a record laid over the header would change the header's
  // count and offsets while the loader walks by them.
  unsigned long hdr = addr(mod_header);
  unsigned long recs = addr(module_infos);
  if (mod_header->num_mods && recs < hdr + sizeof(Mod_header)
      && hdr < recs + mod_header->num_mods * sizeof(Mod_info))
    panic("Module table: records at %lx overlap its header at %lx", recs, hdr);

  mod_translate_addresses_to_absolute();
  modinfo_gen_payload_size();
}
