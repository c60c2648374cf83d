/*
 * Locates the options record of a loaded kernel and fills it from the kernel's command line.
 * find_kopts() takes the address from the ELF program headers or else from the KIP, and returns it
 * only once magic and version match. kcmdline_parse() checks neither, so it relies on being given
 * a valid record. It walks three tables that pair a pattern with a flag and, for options with a
 * value, with the byte offset of the field to write.
 */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "addr.h"
#include "exec.h"
#include "kip.h"
#include "koptions.h"
#include "panic.h"

/* The console UART as the platform set it up, for the kernel options record. */
Q7_kernel_options::Uart kuart;
uint32_t kuart_flags;

using namespace Q7_kernel_options;

namespace {

/*
 * Every pattern starts with a space, so the first word of the command line,
 * the kernel's file name, is never taken for an option.
 */
struct Boolean_opt
{
  const char *pattern;
  uint32_t flag;
};
struct Unsigned_opt
{
  const char *pattern;
  uint32_t flag;
  // Byte offset into Options, resolved by field(); four bytes are written there.
  size_t field;
};
struct String_opt
{
  const char *pattern;
  uint32_t flag;
  // Room in the destination, including the terminating NUL.
  size_t size;
  size_t field;
};

const Boolean_opt boolean_opts[] = {
  { " -wait", F_wait },
  { " -serial_esc", F_serial_esc },
  { " -noserial", F_noserial },
  { " -noscreen", F_noscreen },
  { " -esc", F_esc },
  { " -nokmon", F_nokmon },
  { " -nohlt", F_nohlt },
  { " -apic", F_apic },
  { " -loadcnt", F_loadcnt },
  { " -watchdog", F_watchdog },
  { " -irq0", F_irq0 },
  { " -nosfn", F_nosfn },
  { " -kmon_never_stop", F_kmon_never_stop },
};

const Unsigned_opt unsigned_opts[] = {
  { " -kmemsize", F_kmemsize, offsetof(Options, kmemsize) },
  { " -tbuf_entries", F_tbuf_entries, offsetof(Options, tbuf_entries) },
  { " -out_buf", F_out_buf, offsetof(Options, out_buf) },
};

const String_opt string_opts[] = {
  { " -kmon_cmd", F_kmon_cmd, sizeof(Options::kmon_cmd), offsetof(Options, kmon_cmd) },
};

const char *const Moved_options[] = { "-comport", "-comspeed", "-comirq" };

/*
 * The record may lie at any address: its fields are reached through byte
 * offsets and copied with memcpy, never through an aligned pointer.
 */
char *field(Options *lko, size_t ofs)
{
  return reinterpret_cast<char *>(lko) + ofs;
}

/// The option's value when the first occurrence of `pattern` is followed by ' ' or '='.
const char *option_value(const char *cmdline, const char *pattern)
{
  const char *s = strstr(cmdline, pattern);
  if (!s)
    return nullptr;
  s += strlen(pattern);
  // For " -tbuf_entries=512" this yields "512"; a pattern that ends the line or runs on into a
  // longer word yields null.
  return *s == ' ' || *s == '=' ? s + 1 : nullptr;
}

// Copies up to a space or the NUL and cuts at size - 1 characters, so the terminator fits: with
// size 4, "abcdef" becomes "abc". A size of 0 would wrap the bound.
void copy_word(char *dst, size_t size, const char *src)
{
  size_t n = 0;
  while (n < size - 1 && src[n] && src[n] != ' ')
    {
      dst[n] = src[n];
      ++n;
    }
  dst[n] = 0;
}

void warn_moved_options(const char *cmdline)
{
  for (const char *opt : Moved_options)
    if (strstr(cmdline, opt))
      {
        puts("WARNING: Command line options -comport, -comspeed and -comirq\n"
             "         have been moved to ignistart and are shared between\n"
             "         Corvex and ignistart now. Please remove them from\n"
             "         your Corvex command line, they do not have an effect\n"
             "         there.");
        // The message names all three options, so one hit is enough.
        return;
      }
}

}

void kcmdline_parse(const char *cmdline, Options *lko)
{
  if (!cmdline)
    cmdline = "";

  for (const Boolean_opt &o : boolean_opts)
    if (strstr(cmdline, o.pattern))
      lko->flags |= o.flag;

  // Base 0 takes decimal, hex with 0x and octal with a leading 0: "-out_buf=0x100" stores 256. A
  // value without digits stores 0 and still sets the flag.
  for (const Unsigned_opt &o : unsigned_opts)
    if (const char *v = option_value(cmdline, o.pattern))
      {
        lko->flags |= o.flag;
        // Unsigned: strtol would saturate 0x80000000 and above on 32 bits.
        uint32_t n = static_cast<uint32_t>(strtoul(v, nullptr, 0));
        memcpy(field(lko, o.field), &n, sizeof(n));
      }

  for (const String_opt &o : string_opts)
    if (const char *v = option_value(cmdline, o.pattern))
      {
        lko->flags |= o.flag;
        copy_word(field(lko, o.field), o.size, v);
      }

  warn_moved_options(cmdline);
}

Options *find_kopts(const Boot_modules::Module &mod, q7_kernel_info_t *kip, unsigned long offset)
{
  const char *msg;
  unsigned long addr;
  Hdr_info hi(mod, Exec_sec_koptions);
  // Only a result of 1 counts as a header found; any other result falls back to the KIP.
  if (exec_load_elf(q7_exec_find_hdr, &hi, &msg, nullptr) == 1)
    {
      addr = hi.start + offset;
      printf("  found kernel options (via ELF) at %lx\n", addr);
      // The whole record must lie in RAM before its magic is read below. The address is widened to
      // 64 bits for the range.
      if (!ram.contains(Region::start_size(uint64_t{ addr }, sizeof(Options))))
        panic("Kernel options at %lx lie outside RAM", addr);
    }
  else
    {
      puts("  assuming kernel options directly following the KIP.");
      addr = page_round_up(reinterpret_cast<unsigned long>(kip) + sizeof(q7_kernel_info_t));
    }

  Options *lko = reinterpret_cast<Options *>(addr);
  if (lko->magic != Magic)
    panic("Could not find kernel options page: found magic 0x%08lx at %lx, expected 0x%08lx",
          static_cast<unsigned long>(lko->magic), addr, static_cast<unsigned long>(Magic));
  // Older and newer versions are both refused, because the field offsets in the tables are
  // compiled in from one layout of Options.
  if (lko->version != Version_current)
    panic("Cannot boot kernel with incompatible options version: %lu, need %u",
          static_cast<unsigned long>(lko->version), static_cast<unsigned>(Version_current));
  return lko;
}
