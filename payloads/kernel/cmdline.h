/* The kernel's own command line, as the loader handed it over. */
#pragma once

#include <stdint.h>

#include "kip.h"
#include "mbi.h"

namespace Kchk {

/* `word` stands in `text` as a whole word. */
inline bool has_word(char const *text, char const *word)
{
  for (char const *p = text; *p; ++p)
    {
      unsigned i = 0;
      while (word[i] && p[i] == word[i])
        ++i;
      if (!word[i] && (p == text || p[-1] == ' ') && (p[i] == 0 || p[i] == ' '))
        return true;
    }
  return false;
}

/* The text behind `prefix` where a word begins with it, or null. */
inline char const *word_value(char const *text, char const *prefix)
{
  for (char const *p = text; *p; ++p)
    {
      unsigned i = 0;
      while (prefix[i] && p[i] == prefix[i])
        ++i;
      if (!prefix[i] && (p == text || p[-1] == ' '))
        return p + i;
    }
  return nullptr;
}

/* The first entry of the module information: the kernel's command line. */
inline char const *kernel_cmdline(q7_kernel_info_t const *kip)
{
  auto const *mbi = reinterpret_cast<q7util_q7mod_info const *>(
    static_cast<uintptr_t>(kip->user_ptr));
  if (!mbi || !mbi->mods_count)
    return "";
  auto const *mod = reinterpret_cast<q7util_q7mod_mod const *>(
    static_cast<uintptr_t>(mbi->mods_addr));
  return mod->cmdline ? reinterpret_cast<char const *>(static_cast<uintptr_t>(mod->cmdline)) : "";
}

}
