/* The two library functions the compiler may call on its own for
   initialising and copying records; the kernel has no C library. */
#include <stddef.h>

extern "C" void *memset(void *dst, int c, size_t n)
{
  unsigned char *d = static_cast<unsigned char *>(dst);
  for (size_t i = 0; i < n; ++i)
    d[i] = static_cast<unsigned char>(c);
  return dst;
}

extern "C" void *memcpy(void *dst, const void *src, size_t n)
{
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  for (size_t i = 0; i < n; ++i)
    d[i] = s[i];
  return dst;
}
