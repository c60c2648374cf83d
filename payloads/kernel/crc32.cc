/*
 * Builds a 256-entry table in the constructor, so update() needs one lookup per byte.
 */
#include "crc32.h"

namespace Kchk {

Crc32::Crc32()
{
  for (uint32_t i = 0; i < 256; ++i)
    {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
      _table[i] = c;
    }
}

uint32_t Crc32::update(uint32_t crc, const volatile uint8_t *p, size_t n) const
{
  // Undoes the previous call's final inversion, so sums can be chained.
  crc = ~crc;
  for (size_t i = 0; i < n; ++i)
    crc = _table[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

}
