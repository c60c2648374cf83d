/* Small helpers shared by the boot driver, the ELF loader and the region lists. */
#pragma once

#include <stdint.h>

typedef uint8_t q7_uint8_t;

/// RAM at or above this address is never used, whatever the firmware reports.
constexpr uint64_t Ram_address_limit = 0xBD000000;

/*
 * White space and decimal digits as the C locale classifies them, without the
 * C library's 257-byte class table that its isspace and isdigit read.
 */
constexpr bool is_space(unsigned char c)
{
  return c == ' ' || (c >= '\t' && c <= '\r');
}
constexpr bool is_digit(unsigned char c)
{
  return c >= '0' && c <= '9';
}

/// A lower-case hex digit's value, or -1.
constexpr int hex_digit(unsigned char c)
{
  return is_digit(c) ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/*
 * The 2 * `n` lower-case hex digits at `hex` as `n` bytes at `out`; false at
 * the first character that is none, which is the last one read (a string's
 * NUL ends the reading).
 */
template <typename Char>
bool hex_bytes(const Char *hex, uint8_t *out, unsigned n)
{
  for (unsigned i = 0; i < n; ++i)
    {
      int hi = hex_digit(hex[2 * i]);
      int lo = hi < 0 ? -1 : hex_digit(hex[2 * i + 1]);
      if (lo < 0)
        return false;
      out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
  return true;
}

/*
 * The first NUL of the `n` characters at `s`, or null: memchr(s, 0, n)
 * without the C library's word-at-a-time memchr, which nothing else needs.
 */
template <typename Char>
Char *find_nul(Char *s, unsigned long n)
{
  for (; n; --n, ++s)
    if (!*s)
      return s;
  return nullptr;
}

/// Upper bound (inclusive) of the free-memory preset.
extern uint64_t mem_end;

/*
 * Print a module name: the first word of `name` (up to NUL or space), at most
 * its last 56 characters; `alt_name` when `name` is null.
 */
void print_module_name(const char *name, const char *alt_name);

/*
 * A 64-bit value as lower-case hexadecimal text, zero-padded to at least
 * `digits` digits (16 at most). The loader's printf is the C library's
 * integer variant, which keeps only the low 32 bits of a %llx argument.
 */
struct Hex64
{
  char text[17];
};
Hex64 hex64(uint64_t v, unsigned digits = 1);

/// check_arg_str on `cmdline`, or null when there is no command line.
const char *check_arg(const char *cmdline, const char *arg);

/*
 * The first occurrence of `arg` in `cmdline` that begins a word: at the start
 * of `cmdline` or behind white space. What follows the match is not examined.
 */
const char *check_arg_str(const char *cmdline, const char *arg);

/*
 * A memory value: a number in C notation, optionally followed by 'G', 'M',
 * 'K' or 'k' (which is consumed). *ep points behind it. 0 on success, 1 when
 * the number is the maximum 0xffffffff (strtoul's overflow result).
 */
int parse_memvalue(const char *s, unsigned long *val, char **ep);

/// Print the RAM banks, and their total when `show_total`.
void dump_ram_map(bool show_total);

/*
 * The RAM list's size limit: "-maxmem=" MiB (32-bit arithmetic), else none.
 * A value that is not a decimal number is reported and gives no limit.
 */
uint64_t get_memory_max_size(const char *cmdline);

/*
 * Fill `ram` from the "-mem=SIZE@START" options of `cmdline`, or from the
 * platform when there is none that parses, and print the result.
 */
void setup_memory_map(const char *cmdline);

/// Set all RAM up to mem_end that no reserved region covers to `fill_value`.
void fill_mem(q7_uint8_t fill_value);

/// Announce and fill the inclusive range [begin, end].
void verbose_memset(unsigned long begin, unsigned long end, q7_uint8_t val);
