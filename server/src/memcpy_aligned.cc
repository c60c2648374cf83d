/*
 * Copies in three ascending passes of shrinking units, each starting where the pointers of the
 * previous one stopped, so copy_up() has to advance d and s.
 */
#include <stdint.h>

#include "burst.h"
#include "memcpy_aligned.h"

void memcpy_aligned(void *dst_aligned, const void *src_aligned, size_t size)
{
  char *d = static_cast<char *>(dst_aligned);
  const char *s = static_cast<const char *>(src_aligned);

  // Each 64-byte block: eight 64-bit loads, then eight 64-bit stores.
  Burst::copy_up(d, s, size / Burst::Size);

  Burst_word *dw = reinterpret_cast<Burst_word *>(d);
  const Burst_word *sw = reinterpret_cast<const Burst_word *>(s);
  // Of 93 bytes, one block leaves 29: three words here, five bytes below.
  for (size_t words = (size % Burst::Size) / sizeof(Burst_word); words; --words)
    *dw++ = *sw++;

  unsigned char *db = reinterpret_cast<unsigned char *>(dw);
  const unsigned char *sb = reinterpret_cast<const unsigned char *>(sw);
  for (size_t bytes = size % sizeof(Burst_word); bytes; --bytes)
    *db++ = *sb++;
}
