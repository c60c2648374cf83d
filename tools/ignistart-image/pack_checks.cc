#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <sstream>

#include <ignistart/kernel_options.h>
#include <ignistart/kip.h>

#include "error.h"
#include "mod_info.h"
#include "pack_checks.h"
#include "suggest.h"

namespace {

std::vector<std::string> words_of(const std::string &s)
{
  std::vector<std::string> w;
  std::istringstream in(s);
  for (std::string word; in >> word;)
    w.push_back(word);
  return w;
}

// Pads to at least eight digits: 0x1000 prints as "0x00001000". presetmem cuts the result at a
// fixed position and relies on this width.
std::string hex(uint64_t v)
{
  char b[24];
  std::snprintf(b, sizeof(b), "0x%08llx", static_cast<unsigned long long>(v));
  return b;
}

bool starts_with(const std::string &s, const char *prefix)
{
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

/* A whole word in C notation, as the loader's strtoul reads it (without a sign). */
std::optional<uint64_t> c_number(const std::string &s, size_t *used = nullptr)
{
  // strtoull would skip leading blanks and accept a sign, so the first character must be a digit.
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s[0])))
    return std::nullopt;
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  char *end;
  unsigned long long v = std::strtoull(s.c_str(), &end, 0);
  size_t n = end - s.c_str();
  // "0x" without digits: strtoull takes the 0 and stops at the x.
  if (errno || (n == 1 && s.size() > 1 && (s[1] == 'x' || s[1] == 'X')))
    return std::nullopt;
  // With `used` the number may be followed by other text, and the caller must look at the rest.
  // Without it the number must fill the whole string.
  if (used)
    *used = n;
  else if (n != s.size())
    return std::nullopt;
  return v;
}

/* A "-mem=" value: a C number and an optional G, M, K or k; 32-bit on the board. */
std::optional<uint64_t> mem_value(const std::string &s, size_t *used)
{
  std::optional<uint64_t> v = c_number(s, used);
  if (!v || *v >= 0xffffffffull) // the loader takes its strtoul's maximum for an overflow
    return std::nullopt;
  // The value is below 2^32 here, so even a shift by 30 fits in 64 bits. "3G" becomes 0xc0000000
  // and is accepted; "4G" becomes 0x100000000 and the last line refuses it.
  if (*used < s.size())
    switch (s[*used])
      {
      case 'G': *v <<= 30, ++*used; break;
      case 'M': *v <<= 20, ++*used; break;
      case 'K':
      case 'k': *v <<= 10, ++*used; break;
      }
  return *v <= 0xffffffffull ? v : std::nullopt;
}

bool valid_mem_bank(const std::string &value)
{
  size_t used;
  std::optional<uint64_t> size = mem_value(value, &used);
  // The tests run in this order because `used` has a meaning only once mem_value has returned a
  // size.
  if (!size || !*size || used >= value.size() || value[used] != '@')
    return false;
  std::string start_text = value.substr(used + 1);
  std::optional<uint64_t> start = mem_value(start_text, &used);
  // Compares the last byte, not the end behind it, so a bank may reach the top of the address
  // space: "1G@3G" ends at 0xffffffff and is valid, "1G@0xc0001000" is not.
  return start && used == start_text.size() && *start + *size - 1 <= 0xffffffffull;
}

/* What the loader's 32-bit strtoul makes of a text: up to its maximum. */
uint32_t loader_strtoul(const std::string &s)
{
  unsigned long long v = std::strtoull(s.c_str(), nullptr, 0);
  // A minus sign makes strtoull wrap: "-16" gives a huge 64-bit value whose low 32 bits are
  // 0xfffffff0, just what a 32-bit strtoul returns. So a negative text is truncated, and only a
  // positive one is held at the maximum.
  bool negative = s.find_first_not_of(" \t") != std::string::npos
                  && s[s.find_first_not_of(" \t")] == '-';
  return v > 0xffffffffull && !negative ? 0xffffffffu : static_cast<uint32_t>(v);
}

/* The loader's flags; each but "-serialboot" is found as the start of a longer word too. */
const char *const Loader_flags[] = { "-noserial",  "-wait",       "-verify",
                                     "-crashtest", "-serialboot", "-crashtest=hyp-trap",
                                     "-dtb" };
const char Whole_word_flag[] = "-serialboot";
/* The options whose value the loader reads behind their '=' only, and their values' forms. */
struct Value_option
{
  const char *name, *value;
};
const Value_option Loader_value_options[] = {
  { "-maxmem=", "MB" },
  { "-mem=", "SIZE@START" },
  { "-presetmem=", "BYTE" },
  { "-serialboot_wait=", "MS" },
};

/* Every loader option's name, for the nearest to a mistyped one ("-maxmem=" as "-maxmem"). */
std::vector<std::string> loader_option_names()
{
  std::vector<std::string> names(std::begin(Loader_flags), std::end(Loader_flags));
  names.push_back("-modaddr");
  for (const Value_option &v : Loader_value_options)
    names.push_back(std::string(v.name, std::strlen(v.name) - 1));
  return names;
}

/* "-maxmem" for a value option the loader finds only as "-maxmem=". */
const Value_option *value_option_without_eq(const std::string &w)
{
  for (const Value_option &v : Loader_value_options)
    if (w.size() + 1 == std::strlen(v.name) && starts_with(v.name, w.c_str()))
      return &v;
  return nullptr;
}

class Loader_options
{
public:
  Loader_options(const std::string &where, std::vector<Pack_warning> &out)
  : _where(where), _out(out)
  {}

  /// Checks words[i]; returns how many words it took.
  size_t check(const std::vector<std::string> &words, size_t i)
  {
    const std::string &w = words[i];
    for (const char *flag : Loader_flags)
      if (w == flag)
        return 1;
    if (w == "-modaddr")
      {
        if (i + 1 == words.size())
          warn("'-modaddr' without an address: the loader packs the modules at 0");
        else
          modaddr("-modaddr " + words[i + 1], words[i + 1]);
        return i + 1 == words.size() ? 1 : 2;
      }
    if (const Value_option *v = value_option_without_eq(w))
      return without_eq(words, i, *v);
    if (starts_with(w, "-modaddr"))
      modaddr_in_word(w);
    else if (starts_with(w, "-maxmem="))
      maxmem(w);
    else if (starts_with(w, "-mem="))
      {
        if (!valid_mem_bank(w.substr(5)))
          warn("'" + w
               + "' is not SIZE@START (numbers in C notation, K, M or G,"
                 " within 4 GiB): the loader ignores it");
      }
    else if (starts_with(w, "-presetmem="))
      presetmem(w);
    else if (starts_with(w, "-serialboot_wait="))
      serialboot_wait(w);
    else
      unknown(w);
    return 1;
  }

private:
  void warn(const std::string &what) { _out.push_back({ _where, what }); }

  /* "-maxmem 512": the loader looks for "-maxmem=" and finds none. Takes the value too. */
  size_t without_eq(const std::vector<std::string> &words, size_t i, const Value_option &option)
  {
    bool value = i + 1 < words.size() && words[i + 1][0] != '-';
    std::string typed = words[i] + (value ? " " + words[i + 1] : "");
    warn("'" + typed + "': the loader reads " + words[i] + "'s value only behind '=' ("
         + option.name + (value ? words[i + 1] : option.value) + "), so it ignores this");
    return value ? 2 : 1;
  }

  void modaddr(const std::string &option, const std::string &value)
  {
    // An address of exactly 0xfffff000, the start of the last page below 4 GiB, still passes.
    std::optional<uint64_t> v = c_number(value);
    if (!v)
      warn("'" + option + "': not a number in C notation, so no address");
    else if (*v > 0xfffff000)
      warn("'" + option + "': above the last page, the loader stops (\"Bogus '-modaddr'\")");
  }

  /* The loader reads the value behind any one separator: "-modaddr:0x2000000" is an address. */
  void modaddr_in_word(const std::string &w)
  {
    if (w[8] == '=')
      modaddr(w, w.substr(9));
    else
      warn("unknown loader option '" + w + "': the loader takes it for -modaddr with the value '"
           + w.substr(9) + "'");
  }

  void maxmem(const std::string &w)
  {
    std::string v = w.substr(8);
    bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string::npos;
    if (!digits)
      {
        warn("'" + w + "': not a decimal number of MiB: the loader ignores it");
        return;
      }
    // The loader's strtoul stops at its 32-bit maximum, the MiB wrap in 32 bits.
    unsigned long long mb = v.size() > 10 ? 0xffffffffull : std::min(std::stoull(v), 0xffffffffull);
    // 4096 MiB are 2^32 bytes, so the size counts modulo 4096: "-maxmem=4096" leaves 0,
    // "-maxmem=5120" leaves 1024. Ten digits fit stoull; longer texts were set to the maximum
    // without calling it, since it throws on overflow.
    if (mb % 4096 == 0)
      warn("'" + w + "' leaves the loader no RAM" + (mb ? " (it wraps to 0 MiB in 32 bits)" : ""));
    else if (mb >= 4096)
      warn("'" + w + "' wraps to " + std::to_string(mb % 4096)
           + " MiB in the loader's 32-bit arithmetic");
  }

  void presetmem(const std::string &w)
  {
    std::string text = w.substr(11);
    std::optional<uint64_t> v = c_number(text);
    // The masked byte prints as "0x000000ff", and substr(8) keeps its last two digits. For
    // "-presetmem=0x1ff" the message therefore names 0xff.
    if (!v || *v > 0xff)
      warn("'" + w + "': " + (v ? "more than a byte" : "not a number in C notation")
           + ": the loader fills free RAM with 0x" + hex(loader_strtoul(text) & 0xff).substr(8));
  }

  void serialboot_wait(const std::string &w)
  {
    std::string text = w.substr(17);
    std::optional<uint64_t> v = c_number(text);
    // A malformed text still yields its leading number: "5s" is reported as a wait of 5 ms, and a
    // text without any number as 0 ms. The hour's limit applies here too.
    if (!v)
      warn("'" + w + "': not a number of milliseconds in C notation: the loader waits "
           + std::to_string(std::min<uint32_t>(loader_strtoul(text), 3600000)) + " ms");
    else if (*v > 3600000)
      warn("'" + w + "': the loader waits at most an hour (3600000 ms)");
  }

  void unknown(const std::string &w)
  {
    // The loader finds an option at the start of a word and looks no further.
    for (const char *flag : Loader_flags)
      if (starts_with(w, flag) && std::strcmp(flag, Whole_word_flag) != 0)
        {
          warn("unknown loader option '" + w + "': the loader takes it for " + flag);
          return;
        }
    size_t eq = w.find('=');
    std::optional<std::string> near = nearest_within(w.substr(0, eq), loader_option_names());
    std::string suggestion = near ? "; did you mean '" + *near
                                      + (eq == std::string::npos ? "" : w.substr(eq)) + "'?"
                                  : "";
    warn((w[0] == '-' ? "unknown loader option '" + w + "'" : "'" + w + "' is not a loader option")
         + ": the loader ignores what it does not know" + suggestion);
  }

  std::string _where;
  std::vector<Pack_warning> &_out;
};

/* The kernel options whose values the loader reads (each only at its first occurrence). */
const char *const Number_options[] = { " -kmemsize", " -tbuf_entries", " -out_buf" };
const char Kmon_cmd[] = " -kmon_cmd";
/* Every kernel option the loader reads or knows of: its flags (found as the start of
   a word), the values above, the tests' placeholder text and the moved console options. */
const char *const Kernel_option_names[] = {
  "-wait",
  "-serial_esc",
  "-noserial",
  "-noscreen",
  "-esc",
  "-nokmon",
  "-nohlt",
  "-apic",
  "-loadcnt",
  "-watchdog",
  "-irq0",
  "-nosfn",
  "-kmon_never_stop",
  "-kmemsize",
  "-tbuf_entries",
  "-out_buf",
  "-kmon_cmd",
  "-utest_opts",
  "-comport",
  "-comspeed",
  "-comirq",
};

/*
 * A kernel word near one of the loader's names is most likely a typo of it.
 * The kernel's own options are none of the loader's business: a word is
 * named only when it begins with no name the loader knows and lies within 2.
 */
void check_kernel_typos(const Module_entry &kernel, std::vector<Pack_warning> &out)
{
  std::vector<std::string> names(std::begin(Kernel_option_names), std::end(Kernel_option_names));
  std::vector<std::string> words = words_of(kernel.cmdline);
  for (size_t i = 1; i < words.size(); ++i) // the first word is the kernel's name
    {
      const std::string &w = words[i];
      if (w[0] != '-' || std::any_of(names.begin(), names.end(), [&](const std::string &n) {
            return starts_with(w, n.c_str());
          }))
        continue;
      size_t eq = w.find('=');
      if (std::optional<std::string> near = nearest_within(w.substr(0, eq), names))
        out.push_back({ kernel.where, "kernel option '" + w
                                        + "' is none the loader reads; did you"
                                          " mean '"
                                        + *near + (eq == std::string::npos ? "" : w.substr(eq))
                                        + "'?" });
    }
}

/// The text of the word at `at`.
std::string word_at(const std::string &s, size_t at)
{
  // Without a later blank find_first_of returns npos; the count is then huge and substr stops at
  // the end of the string.
  return s.substr(at, s.find_first_of(" \t", at) - at);
}

}

std::vector<Pack_warning> check_loader_options(const Module_list &list)
{
  std::vector<Pack_warning> out;
  Loader_options options(list.loader_where, out);
  std::vector<std::string> words = words_of(list.loader_cmdline);
  // The step is what check() took, so "-modaddr ADDR" advances by two.
  for (size_t i = 1; i < words.size();) // the first word is the loader's name
    i += options.check(words, i);
  return out;
}

std::vector<Pack_warning> check_kernel_options(const Module_entry &kernel)
{
  std::vector<Pack_warning> out;
  const std::string &cmd = kernel.cmdline;
  auto warn = [&](const std::string &what) { out.push_back({ kernel.where, what }); };
  auto value_at = [&](const char *pattern) -> std::optional<size_t> {
    size_t at = cmd.find(pattern);
    if (at == std::string::npos)
      return std::nullopt;
    size_t after = at + std::strlen(pattern);
    if (after == cmd.size() || (cmd[after] != ' ' && cmd[after] != '='))
      {
        warn("kernel option '" + word_at(cmd, at + 1) + "': the loader reads no "
             + std::string(pattern + 1) + " value from it, nor from any later one");
        return std::nullopt;
      }
    return after + 1;
  };

  for (const char *pattern : Number_options)
    if (std::optional<size_t> v = value_at(pattern))
      {
        size_t begin = cmd.find_first_not_of(" \t", std::min(*v, cmd.size()));
        std::string text = begin == std::string::npos ? "" : word_at(cmd, begin);
        std::optional<uint64_t> n = c_number(text);
        std::string option = std::string(pattern + 1) + (cmd[*v - 1] == '=' ? "=" : " ") + text;
        if (!n)
          warn("kernel option '" + option + "': not a number in C notation: the loader stores "
               + std::to_string(loader_strtoul(text)));
        else if (*n > 0xffffffffull)
          warn("kernel option '" + option + "': more than 32 bits: the loader stores "
               + hex(0xffffffff));
      }

  if (std::optional<size_t> v = value_at(Kmon_cmd))
    {
      std::string text = *v < cmd.size() ? word_at(cmd, *v) : "";
      if (text.size() >= IGNISTART_KMON_CMD_SIZE)
        warn("kernel option '-kmon_cmd': its value of " + std::to_string(text.size())
             + " characters is cut to " + std::to_string(IGNISTART_KMON_CMD_SIZE - 1));
    }

  check_kernel_typos(kernel, out);
  for (const char *moved : { "-comport", "-comspeed", "-comirq" })
    if (cmd.find(moved) != std::string::npos)
      {
        warn("kernel options -comport, -comspeed and -comirq have no effect"
             " (the loader warns at boot)");
        break;
      }
  return out;
}

namespace {

struct Segment
{
  uint32_t paddr, memsz, offset, filesz;
  // Inclusive, and computed in 64 bits so that it cannot wrap: paddr 0xfffff000 with memsz 0x2000
  // ends at 0x100000fff. A memsz of 0 would put the end before the start; check_kernel_file keeps
  // such segments out.
  uint64_t last() const { return uint64_t{ paddr } + memsz - 1; }
  bool holds(uint64_t a) const { return a >= paddr && a <= last(); }
};

bool overlaps(const Segment &s, uint64_t begin, uint64_t end)
{
  // Both ranges include their last byte, so sharing a single byte counts as an overlap.
  return s.paddr <= end && s.last() >= begin;
}

std::string range_text(uint64_t begin, uint64_t end)
{
  return "[" + hex(begin) + ", " + hex(end) + "]";
}

uint32_t le32(const std::string &b)
{
  uint32_t v = 0;
  std::memcpy(&v, b.data(), std::min<size_t>(4, b.size()));
  return v;
}

/* The loader's scan without a type-16 header: the magic at a page start of a segment. */
bool has_kip_magic(const Input_file &file, const std::vector<Segment> &loads)
{
  for (const Segment &s : loads)
    for (uint64_t p = (uint64_t{ s.paddr } + 0xfff) & ~0xfffull; p < s.last(); p += 0x1000)
      {
        // The scan starts at the first page boundary in the segment: for paddr 0x80000800 that is
        // 0x80001000, at offset 0x800 in the segment's data.
        uint64_t in = p - s.paddr;
        if (in + 4 > s.filesz)
          break; // zero-filled from here on
        if (le32(file.read_at(s.offset + in, 4)) == IGNISTART_KIP_MAGIC)
          return true;
      }
  return false;
}

}

std::vector<Pack_warning> check_kernel_file(const Module_entry &kernel, const Input_file &file,
                                            const Loader_range &loader, bool page_zero_reserved)
{
  std::vector<Pack_warning> out;
  std::string where = kernel.where + ": " + kernel.file;
  auto warn = [&](const std::string &what) { out.push_back({ where, what }); };

  Elf32_Ehdr eh;
  std::string head = file.read_at(0, sizeof(eh));
  std::memcpy(&eh, head.data(), sizeof(eh)); // checked as an ARM ELF file before
  std::vector<Segment> loads;
  bool dynamic = false;
  std::optional<uint32_t> kip;
  for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
      Elf32_Phdr ph;
      // The step is the file's own e_phentsize, not sizeof(ph). Widening i first keeps the product
      // in 64 bits.
      std::string b = file.read_at(eh.e_phoff + uint64_t{ i } * eh.e_phentsize, sizeof(ph));
      std::memcpy(&ph, b.data(), sizeof(ph));
      // Empty segments are dropped because Segment::last() needs at least one byte. Of several
      // type-16 headers the first one counts.
      if (ph.p_type == PT_LOAD && ph.p_memsz)
        loads.push_back({ ph.p_paddr, ph.p_memsz, ph.p_offset, ph.p_filesz });
      else if (ph.p_type == PT_DYNAMIC)
        dynamic = true;
      else if (ph.p_type == IGNISTART_PT_KIP && !kip)
        kip = ph.p_paddr;
    }

  // A position-independent kernel is moved to free RAM when its place is taken.
  for (const Segment &s : dynamic ? std::vector<Segment>{} : loads)
    {
      std::string seg = "kernel segment " + range_text(s.paddr, s.last());
      if (overlaps(s, loader.begin, loader.end))
        warn(seg + " lies over the loader and its module table "
             + range_text(loader.begin, loader.end)
             + ": the loader stops (\"region overlap\"); link the kernel elsewhere");
      if (page_zero_reserved && overlaps(s, 0, 0xfff))
        warn(seg
             + " lies over page 0, which the loader keeps reserved on every board:"
               " the loader stops (\"region overlap\")");
    }

  auto held = [&](uint64_t a) {
    for (const Segment &s : loads)
      if (s.holds(a))
        return true;
    return false;
  };
  // Both the first and the last byte of the KIP structure must lie in loaded segments. The magic
  // is searched for only when no type-16 header names a place.
  if (kip && (!held(*kip) || !held(uint64_t{ *kip } + sizeof(q7_kernel_info_t) - 1)))
    warn("its program header of type 16 puts the KIP at " + hex(*kip)
         + ", outside its loaded segments: the loader stops");
  else if (!kip && !has_kip_magic(file, loads))
    warn("no KIP: no program header of type 16 and no magic 0x4be63751 at a page start"
         " inside its loaded segments: the loader stops");
  return out;
}

void check_pack(const Module_list &list, const std::vector<Payload> &payloads,
                const Loader_image &loader, bool strict, std::ostream &err)
{
  std::vector<Pack_warning> all = check_loader_options(list);
  bool own_ram_map = false;
  // A malformed "-mem=" does not count, since the loader ignores it and page 0 then stays
  // reserved.
  for (const std::string &w : words_of(list.loader_cmdline))
    own_ram_map |= starts_with(w, "-mem=") && valid_mem_bank(w.substr(5));
  // The loader's image and the page behind it, where the module table lies.
  uint32_t area = (loader.start + uint32_t(loader.bytes.size()) + 0xfff) & ~0xfffu;
  // `area` is the image's end rounded up to a page, and the range adds that whole page. An image
  // of 0x12345 bytes at 0x1000000 ends at 0x1012345, so area is 0x1013000 and the range's last
  // byte is 0x1013fff.
  Loader_range loader_range{ loader.start, area + 0xfff };
  for (size_t i = 0; i < list.mods.size(); ++i)
    if (list.mods[i].role == Mod_info_flag_mod_kernel)
      {
        // payloads is indexed like list.mods, so both must have the same order and payloads must
        // reach at least the first kernel.
        for (std::vector<Pack_warning> w :
             { check_kernel_options(list.mods[i]),
               check_kernel_file(list.mods[i], payloads[i].file, loader_range, !own_ram_map) })
          all.insert(all.end(), w.begin(), w.end());
        break; // the loader boots the first kernel
      }

  for (const Pack_warning &w : all)
    err << "ignistart-image: " << (strict ? "" : "warning: ") << w.where << ": " << w.what << "\n";
  // Comes after the loop so that a strict run shows every problem, not just the first.
  if (strict && !all.empty())
    fail("pack --strict", std::to_string(all.size()) + (all.size() == 1 ? " problem" : " problems")
                            + ", no image written");
}
