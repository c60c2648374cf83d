#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "arch/arm/mmu_setup.h"
#include "assert.h"
#include "basic_ostream.h"
#include "bulk.h"
#include "platform.h"
#include "region.h"
#include "support.h"

uint64_t mem_end = Ram_address_limit;

void print_module_name(const char *name, const char *alt_name)
{
  if (!name)
    {
      printf("%s", alt_name);
      return;
    }

  // A word ends at NUL or space: both have no bits outside 0x20.
  const char *end = name;
  while (*end & 0xdf)
    ++end;

  enum
  {
    Max_shown = 56
  };
  int len = end - name;
  if (len > Max_shown)
    len = Max_shown;
  // A long word loses its front, not its end: of 60 characters the first 4 are dropped.
  printf("%.*s", len, end - len);
}

Hex64 hex64(uint64_t v, unsigned digits)
{
  enum : unsigned
  {
    Max_digits = sizeof(Hex64::text) - 1
  };
  // Setting bit 0 avoids the undefined clz of 0 and leaves the digit count unchanged. For 0x1234
  // there are 51 leading zeros, and (67 - 51) / 4 = 4 digits; for 0 it is (67 - 63) / 4 = 1.
  unsigned n = (67 - __builtin_clzll(v | 1)) / 4; // significant digits, at least one
  if (n < digits)
    n = digits < Max_digits ? digits : Max_digits;

  Hex64 h;
  h.text[n] = 0;
  for (char *p = Q7::digits_backwards(v, 16, h.text + n, n); p > h.text;)
    *--p = '0';
  return h;
}

const char *check_arg(const char *cmdline, const char *arg)
{
  return cmdline ? check_arg_str(cmdline, arg) : nullptr;
}

const char *check_arg_str(const char *cmdline, const char *arg)
{
  for (const char *s = cmdline; (s = strstr(s, arg)); ++s)
    if (s == cmdline || is_space(s[-1]))
      return s;
  return nullptr;
}

int parse_memvalue(const char *s, unsigned long *val, char **ep)
{
  *val = strtoul(s, ep, 0);
  if (*val == 0xffffffffUL)
    return 1;

  unsigned shift;
  // The shifted value keeps 32 bits, so "4G" becomes 0, which parse_mem_layout() rejects as a
  // size.
  switch (**ep)
    {
    case 'G': shift = 30; break;
    case 'M': shift = 20; break;
    case 'K':
    case 'k': shift = 10; break;
    default: return 0;
    }
  *val = static_cast<uint32_t>(*val << shift);
  ++*ep;
  return 0;
}

void dump_ram_map(bool show_total)
{
  uint64_t total = 0;
  for (const Region *r = ram.begin(); r < ram.end(); ++r)
    {
      printf("  RAM: %s - %s: %lldkB\n", hex64(r->begin(), 16).text, hex64(r->end(), 16).text,
             static_cast<long long>(r->size() >> 10));
      total += r->size();
    }
  if (show_total)
    printf("  Total RAM: %lldMB\n", static_cast<long long>(total >> 20));
}

uint64_t get_memory_max_size(const char *cmdline)
{
  const char *arg = check_arg(cmdline, "-maxmem=");
  if (!arg)
    return Region_list::No_limit;
  const char *value = arg + 8;
  char *ep;
  unsigned long mb = strtoul(value, &ep, 10);
  // Without a number the limit would be 0 and every RAM bank dropped.
  if (!is_digit(*value) || (*ep && !is_space(*ep)))
    {
      int len = 0;
      while (value[len] && !is_space(value[len]))
        ++len;
      printf("  WARNING: ignoring '-maxmem=%.*s': not a decimal number of MiB\n", len, value);
      return Region_list::No_limit;
    }
  return static_cast<uint32_t>(mb << 20);
}

namespace {

const char *const Ram_bank_name = ".ram";

/// One "-mem=SIZE@START" value at `s`: the bank is added to `ram` if it parses.
bool parse_mem_layout(const char *s)
{
  unsigned long size, start;
  char *ep;
  // The unit is already consumed, so '@' must come next. "64M@0x10000000" gives size 0x4000000 and
  // start 0x10000000.
  if (parse_memvalue(s, &size, &ep) || size == 0 || *ep != '@')
    return false;
  if (parse_memvalue(ep + 1, &start, &ep))
    return false;
  ram.add(Region::start_size(uint64_t{ start }, size, Ram_bank_name, Region::Ram, 0), false);
  return true;
}

}

void setup_memory_map(const char *cmdline)
{
  static const char Mem_option[] = "-mem=";
  bool parsed = false;
  for (const char *s = cmdline; s && (s = check_arg_str(s, Mem_option));)
    {
      // Resuming behind the option name lets several "-mem=" options each add a bank. One that
      // parses is enough to keep the platform's own map out.
      s += sizeof(Mem_option) - 1;
      parsed |= parse_mem_layout(s);
    }

  if (!parsed)
    Platform_base::platform->setup_memory_map();
  else
    Platform_base::platform->reserve_firmware_memory();
  dump_ram_map(true);
}

void verbose_memset(unsigned long begin, unsigned long end, q7_uint8_t val)
{
  assert(begin <= end);
  printf("Presetting memory %16lx - %16lx to '0x%x'\n", begin, end, static_cast<unsigned>(val));
  Mmu_setup::preset(begin, end, val); // the live translation tables once the MMU is off
}

namespace {

/*
 * The reserved region that comes next from `addr` on: the lowest-starting one
 * that ends at or above it. The list is not sorted by start throughout: a
 * region admitted over another (the parking code inside the loader's image)
 * sits before it.
 */
const Region *next_reserved(uint64_t addr)
{
  const Region *next = nullptr;
  for (const Region *x = regions.begin(); x < regions.end(); ++x)
    if (x->end() >= addr && (!next || x->begin() < next->begin()))
      next = x;
  return next;
}

}

void fill_mem(q7_uint8_t fill_value)
{
  for (const Region *bank = ram.begin(); bank < ram.end(); ++bank)
    {
      if (mem_end < bank->begin())
        continue;

      uint64_t begin = bank->begin();
      uint64_t end = bank->end() < mem_end ? bank->end() : mem_end;
      // In a bank 0 to 0xffff with 0x4000 to 0x7fff reserved, the first pass fills 0 to 0x3fff and
      // moves begin to 0x8000; the second finds nothing more and fills the rest. Each pass
      // advances, as the region found ends at or above begin.
      while (begin <= end)
        {
          const Region *x = next_reserved(begin);
          if (!x || x->begin() > end)
            {
              verbose_memset(begin, end, fill_value);
              break;
            }
          if (begin < x->begin())
            verbose_memset(begin, x->begin() - 1, fill_value);
          if (x->end() >= end)
            break;
          begin = x->end() + 1;
        }
    }
}
