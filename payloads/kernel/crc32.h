/* CRC-32, reflected polynomial 0xEDB88320, initial value and final xor all
   ones: the checksum of zip files and of Python's zlib.crc32. */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Kchk {

class Crc32
{
public:
  Crc32();
  /* Continues a running checksum; start with crc = 0. */
  uint32_t update(uint32_t crc, const volatile uint8_t *p, size_t n) const;

private:
  uint32_t _table[256];
};

}
