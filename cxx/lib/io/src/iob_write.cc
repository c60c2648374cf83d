/* The stream back end's number writers. Digits always lower case, no prefix. */
#include "basic_ostream.h"
#include "udiv64.h"

namespace Q7 {

// Formats numbers for the streams. The digits are built from the end of a stack buffer towards its
// front, then the finished piece goes to the virtual write(str, len) in one call. The stream
// operators forward to these writers and do nothing without a back end; the base set by hex or dec
// stays in force until changed.
IOModifier const hex{ 16 };
IOModifier const dec{ 10 };

// The bodies run before the test, so 0 still gives one digit.
char *digits_backwards(unsigned long long n, unsigned base, char *end, unsigned max)
{
  static const char digits[] = "0123456789abcdef";
  char *p = end;
  // A 64-bit division is a library call on the board: hexadecimal shifts.
  if (base == 16)
    do
      {
        *--p = digits[n & 15];
        n >>= 4;
      }
    while (n && unsigned(end - p) < max);
  else
    do
      {
        Udiv64 d = udiv64(n, base);
        *--p = digits[d.rem];
        n = d.quot;
      }
    while (n && unsigned(end - p) < max);
  return p;
}

void IOBackend::write(IOModifier m)
{
  if (m == dec)
    int_mode = 10;
  else if (m == hex)
    int_mode = 16;
}

void IOBackend::write(long long n, int)
{
  char buf[20];
  char *end = buf + sizeof(buf);
  // Negating as unsigned also holds for the lowest long long, whose magnitude 2^63 has no signed
  // counterpart.
  unsigned long long mag = n < 0 ? 0ull - static_cast<unsigned long long>(n) : n;
  // One byte stays free for the sign: 2^63 has 19 decimal digits, which fills the 20 with it.
  char *p = digits_backwards(mag, int_mode, end, sizeof(buf) - 1);
  if (n < 0)
    *--p = '-';
  write(p, end - p);
}

void IOBackend::write(unsigned long long n, int)
{
  // The largest value, 2^64 - 1, has exactly 20 decimal digits.
  char buf[20];
  char *end = buf + sizeof(buf);
  char *p = digits_backwards(n, int_mode, end, sizeof(buf));
  write(p, end - p);
}

void IOBackend::write(unsigned long long n, unsigned char base, unsigned char len, char pad)
{
  enum : unsigned
  {
    Max_digits = 30
  };
  if (base < 2 || base > 16)
    base = int_mode;
  // Keeps the padding loop below inside buf.
  if (len > Max_digits)
    len = Max_digits;

  char buf[Max_digits];
  char *end = buf + sizeof(buf);
  char *p = digits_backwards(n, base, end, Max_digits);
  unsigned have = end - p;
  // Drops leading digits: 0x12345 with len 4 gives 2345.
  if (len && have > len)
    p = end - len;
  while (unsigned(end - p) < len)
    *--p = pad;
  write(p, end - p);
}

BasicOStream &BasicOStream::operator<<(char const *s)
{
  if (iob && s)
    {
      unsigned n = 0;
      while (s[n])
        ++n;
      iob->write(s, n);
    }
  return *this;
}

BasicOStream &BasicOStream::operator<<(char c)
{
  if (iob)
    iob->write(&c, 1);
  return *this;
}

BasicOStream &BasicOStream::operator<<(IOModifier m)
{
  if (iob)
    iob->write(m);
  return *this;
}

BasicOStream &BasicOStream::operator<<(void const *p)
{
  if (!iob)
    return *this;
  // The pointer is printed in hex, then the caller's base is put back.
  int old = iob->mode();
  iob->write(hex);
  iob->write(static_cast<unsigned long long>(reinterpret_cast<unsigned long>(p)), -1);
  iob->mode(old);
  return *this;
}

}
