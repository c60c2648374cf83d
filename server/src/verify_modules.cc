/*
 * Compares the MD5 of each module's payload with the digest text in the module table.
 * verify_modules() walks the table and lets is_digest() check the form of that text before
 * comparing. The first malformed or differing entry panics, so later ones are not reached.
 */
#include <stdio.h>
#include <string.h>

#include "addr.h"
#include "md5.h"
#include "mod_info.h"
#include "panic.h"
#include "verify_modules.h"

namespace {

/* The table's digest, if it is one: 32 hex digits, then the NUL. */
bool is_digest(const char *s)
{
  // Stops at the first character that is no digit, the NUL included, so a short string is not read
  // past its end.
  for (unsigned i = 0; i < Md5::Hex_size; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f')))
      return false;
  return s[Md5::Hex_size] == '\0';
}

}

void verify_modules()
{
  for (const Mod_info *mi = module_infos; mi < mod_end_iter(); ++mi)
    {
      int index = static_cast<int>(mi - module_infos);
      const char *name = str_at(mi->name);
      const char *table = str_at(mi->md5sum_compr);
      char actual[Md5::Hex_size + 1];
      md5_hex(str_at(mi->start), mi->size, actual);

      if (!is_digest(table))
        panic("Module %02d '%s': the module table holds no MD5 digest for it", index, name);
      if (strcmp(actual, table) != 0)
        panic("Module %02d '%s' is corrupt: MD5 %s, the module table says %s", index, name, actual,
              table);
      printf("  Verified module %02d %s: MD5 %s\n", index, name, actual);
    }
}
