#include <string.h>

#include "addr.h"
#include "bulk.h"
#include "burst.h"
#include "memcpy_aligned.h"

namespace {

enum : uintptr_t
{
  Word = 8
};

/* From the top down, for a destination above an overlapping source: the
   bytes above the last 8-byte boundary, the bursts, the whole 8-byte units,
   then the bytes below the first boundary. */
void move_down(char *d, const char *s, size_t size)
{
  char *const low = d;
  d += size;
  s += size;

  size_t tail = addr(d) & (Word - 1);
  if (tail > size)
    tail = size;
  for (size_t i = 0; i < tail; ++i)
    *--d = *--s;
  size -= tail;

  Burst::copy_down(d, s, size / Burst::Size);
  for (size_t words = (size % Burst::Size) / Word; words; --words)
    {
      d -= Word;
      s -= Word;
      *reinterpret_cast<Burst_word *>(d) = *reinterpret_cast<const Burst_word *>(s);
    }
  while (d > low)
    *--d = *--s;
}

}

/* Kept out of line in the link-time optimised build: the module move's
   breakpoint (the bench's gdb cases) is set at this symbol. */
__attribute__((noinline)) void move_bytes(void *dst, const void *src, size_t size)
{
  char *d = static_cast<char *>(dst);
  const char *s = static_cast<const char *>(src);
  if (d == s || !size)
    return;

  // Only ranges that share their place within 8 bytes can use the bursts.
  if ((addr(d) ^ addr(s)) & (Word - 1))
    {
      memmove(d, s, size);
      return;
    }

  if (addr(d) > addr(s) && addr(d) - addr(s) < size)
    {
      move_down(d, s, size);
      return;
    }

  // Ascending is safe for a destination below the source: memcpy_aligned
  // loads each burst and each word before it stores it.
  size_t head = (Word - (addr(d) & (Word - 1))) & (Word - 1);
  if (head > size)
    head = size;
  for (size_t i = 0; i < head; ++i)
    *d++ = *s++;
  memcpy_aligned(d, s, size - head);
}

void fill_bytes(void *dst, uint8_t val, size_t size)
{
  char *d = static_cast<char *>(dst);
  char *const end = d + size;

  while (d < end && (addr(d) & (Word - 1)))
    *d++ = static_cast<char>(val);

  uint32_t pattern = val * 0x01010101u;
  size_t rest = end - d;
  Burst::fill_up(d, pattern, rest / Burst::Size);
  Burst_word unit = pattern * 0x100000001ull;
  for (size_t words = (rest % Burst::Size) / Word; words; --words, d += Word)
    *reinterpret_cast<Burst_word *>(d) = unit;
  while (d < end)
    *d++ = static_cast<char>(val);
}
