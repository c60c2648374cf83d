/*
 * The KIP's version and feature strings: NUL-terminated, in the KIP's own
 * page from 16 * offset_version_strings on, the kernel's version text first
 * and an empty string last. Every walk stays inside the page, so a kernel
 * image that leaves the list unterminated cannot send the loader through the
 * memory behind it.
 */
#pragma once

#include <string.h>
#include <type_traits>

#include "kip.h"
#include "support.h"

constexpr unsigned long Kip_page_size = IGNISTART_KIP_PAGE_SIZE;

/*
 * Call `fn(s, len)` for each feature string behind the version text that
 * ends within the page, `len` its length without the NUL. A string cut by the
 * page's end is no feature. `Kip` may be const; `s` then is too.
 */
template <typename Kip, typename Fn>
void for_each_kip_feature(Kip *kip, Fn fn)
{
  using Char = std::conditional_t<std::is_const_v<Kip>, const char, char>;
  Char *const page = reinterpret_cast<Char *>(kip);
  Char *const page_end = page + Kip_page_size;
  auto string_end = [page_end](Char *s) { return find_nul(s, page_end - s); };

  Char *nul = string_end(page + 16 * static_cast<unsigned long>(kip->offset_version_strings));
  while (nul && nul + 1 < page_end && nul[1])
    {
      Char *s = nul + 1;
      nul = string_end(s);
      if (nul)
        fn(s, static_cast<size_t>(nul - s));
    }
}
