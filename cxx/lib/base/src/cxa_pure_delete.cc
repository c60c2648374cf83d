/*
 * The loader has no heap: a delete only reports what reached it. Deleting
 * destructors exist for every class with a virtual destructor; no code path
 * of the loader runs one.
 */
#include <stddef.h>

#include "iostream.h"

namespace Q7 {

void report_delete(void *p, size_t size, bool sized)
{
  if (!cerr.backend())
    return;
  cerr << "cxa pure delete operator called for object @" << hex << p << dec;
  if (sized)
    cerr << " size " << static_cast<unsigned long>(size);
  cerr << "\n";
}

}

/* The board's allocator ends; the host test keeps its own. */
#if !__STDC_HOSTED__
void operator delete(void *p) noexcept
{
  Q7::report_delete(p, 0, false);
}
void operator delete(void *p, size_t size) noexcept
{
  Q7::report_delete(p, size, true);
}
#endif
