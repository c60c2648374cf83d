/*
 * Formats report lines and passes them to the sink one character at a time, with no buffer; a
 * caller opens with line(), chains values and closes with end().
 */
#include "out.h"

namespace Kchk {

void Out::puts(const char *s)
{
  while (*s)
    put(*s++);
}

void Out::hex(uint32_t v)
{
  int shift = 28;
  // Skips leading zero digits but stops at the last one, so 0 prints as "0" and 0x1f as "1f".
  while (shift > 0 && ((v >> shift) & 0xf) == 0)
    shift -= 4;
  for (; shift >= 0; shift -= 4)
    put("0123456789abcdef"[(v >> shift) & 0xf]);
}

void Out::escaped(char c)
{
  unsigned char u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u <= 0x7e && u != '\\')
    {
      put(c);
      return;
    }
  put('\\');
  put('x');
  put("0123456789abcdef"[u >> 4]);
  put("0123456789abcdef"[u & 0xf]);
}

Out &Out::line(const char *item)
{
  puts("KCHK ");
  puts(item);
  return *this;
}

Out &Out::line(const char *item, uint32_t value)
{
  line(item);
  put('=');
  hex(value);
  return *this;
}

Out &Out::kv(const char *key, uint32_t value)
{
  put(' ');
  puts(key);
  put('=');
  hex(value);
  return *this;
}

Out &Out::text(const char *key, const char *value, unsigned max)
{
  put(' ');
  puts(key);
  put('=');
  return raw(value, max);
}

Out &Out::raw(const char *value, unsigned max)
{
  // The limit is tested before the byte, so a full field without a NUL is not read past max.
  for (unsigned i = 0; i < max && value[i]; ++i)
    escaped(value[i]);
  return *this;
}

void Out::end()
{
  put('\r');
  put('\n');
}

}
