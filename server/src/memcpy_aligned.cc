#include <stdint.h>

#include "memcpy_aligned.h"

namespace {

/* The copy moves untyped memory: tell the compiler it may alias anything. */
typedef uint64_t __attribute__((may_alias, aligned(8))) Word;

enum { Words_per_block = 8, Block_size = Words_per_block * sizeof(Word) };

/* All eight loads first, so that the compiler can issue them back to back. */
inline void copy_block(Word *d, const Word *s)
{
  Word w0 = s[0], w1 = s[1], w2 = s[2], w3 = s[3];
  Word w4 = s[4], w5 = s[5], w6 = s[6], w7 = s[7];
  d[0] = w0; d[1] = w1; d[2] = w2; d[3] = w3;
  d[4] = w4; d[5] = w5; d[6] = w6; d[7] = w7;
}

}

void memcpy_aligned(void *dst_aligned, const void *src_aligned, size_t size)
{
  Word *d = static_cast<Word *>(dst_aligned);
  const Word *s = static_cast<const Word *>(src_aligned);

  for (size_t blocks = size / Block_size; blocks; --blocks)
    {
      copy_block(d, s);
      d += Words_per_block;
      s += Words_per_block;
    }

  for (size_t words = (size % Block_size) / sizeof(Word); words; --words)
    *d++ = *s++;

  unsigned char *db = reinterpret_cast<unsigned char *>(d);
  const unsigned char *sb = reinterpret_cast<const unsigned char *>(s);
  for (size_t bytes = size % sizeof(Word); bytes; --bytes)
    *db++ = *sb++;
}
