/*
 * A CRC-32 of one range the bench names on the kernel's command line: memory
 * the loader must have left intact, such as the code its parked CPUs run.
 */
#include "range_crc.h"

#include "cmdline.h"
#include "crc32.h"

namespace Kchk {

namespace {

/* A hex number with an optional 0x; stops at the first other character. */
uint32_t hex_value(char const *&p)
{
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
    p += 2;
  uint32_t v = 0;
  for (;; ++p)
    {
      char c = *p;
      unsigned d = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : 16;
      if (d > 15)
        return v;
      v = v << 4 | d;
    }
}

}

void report_range_crc(Out &out, q7_kernel_info_t const *kip)
{
  char const *p = word_value(kernel_cmdline(kip), "kchk_crc=");
  if (!p)
    return;
  uint32_t addr = hex_value(p);
  uint32_t len = *p == '+' ? hex_value(++p) : 0;
  static Crc32 const crc;
  uint32_t sum = crc.update(0, reinterpret_cast<volatile uint8_t const *>(addr), len);
  out.line("crc").kv("addr", addr).kv("len", len).kv("crc", sum).end();
}

}
