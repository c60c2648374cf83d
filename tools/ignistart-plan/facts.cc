// Collects what a plan run learns and writes it as tab-separated records when the run ends. The
// setters store bare pointers in file-level variables, so what they point to must live until
// facts_write reads it. Console output goes through a stdio stream of its own, which passes the
// bytes on to the real stdout and follows the lines, so that the last one can explain a stop.
#define _GNU_SOURCE 1
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "facts.h"
#include "mbi.h"
#include "region.h"

namespace {

const char *facts_path = nullptr;
const char *board_name = "", *board_entry = "";
const q7_kernel_info_t *kip = nullptr;
const Q7_kernel_options::Options *kopts = nullptr;
unsigned long kernel_entry = 0;

/* The console's line so far and its last finished one, escape sequences left out. */
std::string console_line, console_last, console_before_last;
bool in_escape = false;

void watch(char c)
{
  if (in_escape)
    {
      // A sequence ends at a byte from '@' to '~', except '[', which opens the longer form: ESC [
      // 3 1 m H i leaves "Hi".
      in_escape = !(c >= '@' && c <= '~' && c != '[');
      return;
    }
  if (c == '\x1b')
    in_escape = true;
  else if (c == '\n')
    {
      size_t b = console_line.find_first_not_of(" \r");
      // A blank line does not displace the last one with text. Others are trimmed at both ends: "
      // ok\r" has b = 2 and its last character at 3, so 3 + 1 - 2 = 2 characters are kept.
      if (b != std::string::npos)
        {
          console_before_last = console_last;
          console_last = console_line.substr(b, console_line.find_last_not_of(" \r") + 1 - b);
        }
      console_line.clear();
    }
  else
    console_line += c;
}

ssize_t console_write(void *, const char *buf, size_t len)
{
  for (size_t i = 0; i < len; ++i)
    watch(buf[i]);
  for (size_t done = 0; done < len;)
    {
      ssize_t n = write(STDOUT_FILENO, buf + done, len - done);
      // After partial progress the count so far is returned, so stdio knows what went out.
      if (n <= 0)
        return done ? static_cast<ssize_t>(done) : -1;
      done += n;
    }
  return static_cast<ssize_t>(len);
}

/* A region's type and name as the console's region dump spells them. */
std::string type_name(Region::Type t)
{
  std::string n = region_type_name(t);
  return n.substr(0, n.find(' '));
}

std::string shown_name(const char *name)
{
  if (!name)
    return "";
  // A dotted name loses its dot and is kept whole; any other ends at its first blank and keeps its
  // last 56 characters.
  if (name[0] == '.')
    return name + 1;
  std::string word(name, strcspn(name, " "));
  return word.size() > 56 ? word.substr(word.size() - 56) : word; // as print_module_name
}

/* Tabs and line ends would end a field or a record. */
std::string field(const char *s)
{
  std::string out = s ? s : "";
  for (char &c : out)
    if (c == '\t' || c == '\n' || c == '\r')
      c = ' ';
  return out;
}

void write_list(FILE *f, const Region_list &list, bool as_ram)
{
  if (!list.begin())
    return;
  for (const Region *r = list.begin(); r < list.end(); ++r)
    if (as_ram)
      fprintf(f, "ram\t%llx\t%llx\n", (unsigned long long)r->begin(), (unsigned long long)r->end());
    else
      fprintf(f, "region\t%llx\t%llx\t%s\t%d\t%s\n", (unsigned long long)r->begin(),
              (unsigned long long)r->end(), type_name(r->type()).c_str(), r->sub_type(),
              field(shown_name(r->name()).c_str()).c_str());
}

/* The MBI and its modules, where the kernel will find them. */
void write_mbi(FILE *f, unsigned long addr)
{
  // The region holding addr gives the extent. Its end is inclusive, hence the + 1: addr 0x1000 in
  // a region ending at 0x1fff gives 0x1000 bytes. Without a region, the bare structure's size is
  // used.
  const Region *r = regions.begin() ? regions.find(Region(uint64_t{ addr })) : nullptr;
  fprintf(f, "mbi\t%lx\t%llx\n", addr,
          r ? (unsigned long long)(r->end() + 1 - addr)
            : (unsigned long long)sizeof(q7util_q7mod_info));
  // Board addresses serve as pointers because main.cc maps the board's RAM at its physical
  // addresses.
  auto *mbi = reinterpret_cast<const q7util_q7mod_info *>(addr);
  auto *mods = reinterpret_cast<const q7util_q7mod_mod *>(
    static_cast<unsigned long>(mbi->mods_addr));
  for (unsigned i = 0; i < mbi->mods_count; ++i)
    fprintf(
      f, "module\t%llx\t%llx\t%llx\t%s\n", (unsigned long long)mods[i].flags,
      (unsigned long long)mods[i].mod_start, (unsigned long long)mods[i].mod_end - 1,
      field(reinterpret_cast<const char *>(static_cast<unsigned long>(mods[i].cmdline))).c_str());
}

}

void facts_watch_console()
{
  static cookie_io_functions_t io = { nullptr, console_write, nullptr, nullptr };
  FILE *console = fopencookie(nullptr, "w", io);
  // If the stream cannot be made, stdout stays as it was and no last line is remembered.
  if (console)
    stdout = console;
}

void facts_file(const char *path)
{
  facts_path = path;
}
void facts_board(const char *name, const char *entry_mode)
{
  board_name = name;
  board_entry = entry_mode;
}

void facts_kip(const q7_kernel_info_t *k)
{
  kip = k;
}
void facts_kernel_options(const Q7_kernel_options::Options *o)
{
  kopts = o;
}
void facts_kernel_entry(unsigned long entry)
{
  kernel_entry = entry;
}

void facts_write(int status, const char *reason)
{
  if (!facts_path)
    return;
  FILE *f = fopen(facts_path, "w");
  if (!f)
    return;
  fprintf(f, "board\t%s\nentry_mode\t%s\nstatus\t%d\n", board_name, board_entry, status);
  // A failed assertion ends in a bare "Assertion"; the line before it names the check.
  const std::string &last = console_last == "Assertion" ? console_before_last : console_last;
  // The fault handler passes its own reason, since the console has printed nothing about the
  // fault.
  if (status)
    fprintf(f, "stop\t%s\n", field(reason ? reason : last.c_str()).c_str());
  write_list(f, ram, true);
  write_list(f, regions, false);
  // Still null when the plan stops before the loader hands the structure to the platform; the
  // record is then left out.
  if (kip)
    fprintf(f, "kip\t%lx\t%lx\n", reinterpret_cast<unsigned long>(kip), 0x1000ul);
  if (kopts)
    fprintf(f, "kopts\t%lx\t%lx\n", reinterpret_cast<unsigned long>(kopts),
            static_cast<unsigned long>(sizeof(*kopts)));
  // A stopped plan has no handover to describe, and user_ptr is followed only for a finished one.
  // An entry point of zero gets no record.
  if (status == 0 && kip)
    {
      fprintf(f, "entry\tkernel\t%lx\n", kernel_entry);
      if (kip->ombra0_eip)
        fprintf(f, "entry\tombra0\t%lx\n", static_cast<unsigned long>(kip->ombra0_eip));
      if (kip->root_eip)
        fprintf(f, "entry\troottask\t%lx\n", static_cast<unsigned long>(kip->root_eip));
      if (kip->user_ptr)
        write_mbi(f, kip->user_ptr);
    }
  fclose(f);
}
