/*
 * Reads the plan helper's tab-separated records into a Plan_facts and prints that as JSON. Each
 * line is split into fields, and the first field selects which member add_record fills. The free
 * RAM is not read but derived from the banks and regions whenever the JSON is printed. Addresses
 * and sizes arrive in hexadecimal and leave in decimal.
 */
#include <algorithm>
#include <fstream>
#include <sstream>

#include "error.h"
#include "json.h"
#include "plan_facts.h"

namespace {

// Two tabs in a row give an empty field, but a tab at the end of the line gives none. An empty
// last field can thus be absent, which is why add_record tests the size before reading names and
// command lines.
std::vector<std::string> fields(const std::string &line)
{
  std::vector<std::string> f;
  std::stringstream in(line);
  for (std::string s; std::getline(in, s, '\t');)
    f.push_back(s);
  return f;
}

uint64_t number(const std::string &s)
{
  try
    {
      size_t used;
      unsigned long long v = std::stoull(s, &used, 16);
      // The whole field must be used up: "10" is 16, while "10z" and an empty field both end at
      // the fail below.
      if (used == s.size())
        return v;
    }
  catch (const std::exception &)
    {}
  fail("plan", "the plan helper wrote a bad number '" + s + "'");
}

Plan_range range(const std::vector<std::string> &f, size_t at)
{
  // at() throws std::out_of_range when a field is absent, and read_plan_facts turns that into the
  // "short record" error.
  return { number(f.at(at)), number(f.at(at + 1)) };
}

/* ADDR SIZE as a range; a size of 0 is a single byte. */
Plan_range sized(const std::vector<std::string> &f)
{
  uint64_t addr = number(f.at(1)), size = number(f.at(2));
  // Address 1000 and size 200, both hexadecimal, give the range 0x1000 to 0x11ff.
  return { addr, addr + (size ? size - 1 : 0) };
}

const char *role_of(uint64_t flags)
{
  static const char *const names[] = { "none", "kernel", "ombra0", "roottask" };
  // The low two bits of the flags are the index, so it stays within the four names.
  return names[flags & 3];
}

void add_record(Plan_facts &p, const std::vector<std::string> &f)
{
  // A kind not named below is skipped without an error. A repeated single-valued record such as
  // "board" replaces the earlier one, while "ram" or "region" records add up.
  const std::string &kind = f.at(0);
  if (kind == "board")
    p.board = f.at(1);
  else if (kind == "entry_mode")
    p.entry_mode = f.at(1);
  else if (kind == "status")
    p.status = static_cast<int>(number(f.at(1)));
  else if (kind == "stop")
    p.stop = f.size() > 1 ? f[1] : "";
  else if (kind == "ram")
    p.ram.push_back(range(f, 1));
  else if (kind == "region")
    p.regions.push_back(
      { range(f, 1), f.at(3), static_cast<int>(std::stol(f.at(4))), f.size() > 5 ? f[5] : "" });
  else if (kind == "kip")
    p.kip = sized(f);
  else if (kind == "kopts")
    p.kopts = sized(f);
  else if (kind == "mbi")
    p.mbi = sized(f);
  else if (kind == "entry")
    p.entries.push_back({ f.at(1), number(f.at(2)) });
  else if (kind == "module")
    p.modules.push_back({ role_of(number(f.at(1))), range(f, 2), f.size() > 4 ? f[4] : "" });
}

std::string json_range(const Plan_range &r)
{
  return "{\"begin\": " + std::to_string(r.begin) + ", \"end\": " + std::to_string(r.end)
         + ", \"size\": " + std::to_string(r.size()) + "}";
}

template <typename T, typename F>
void json_array(std::ostream &out, const char *key, const std::vector<T> &items, F item)
{
  out << "  \"" << key << "\": [";
  // The address comparison detects the first element, which gets no comma before it.
  for (const T &i : items)
    out << (&i == items.data() ? "\n    " : ",\n    ") << item(i);
  out << (items.empty() ? "]" : "\n  ]");
}

std::string json_opt(const std::optional<Plan_range> &r)
{
  return r ? json_range(*r) : "null";
}

}

std::vector<Plan_range> Plan_facts::free_ram() const
{
  std::vector<Plan_range> free;
  for (const Plan_range &bank : ram)
    {
      // `at` is the lowest address of the bank not yet known to be free or used. For a bank 0 to
      // 0xffff with regions 0x1000-0x1fff and 0x1800-0x2fff, the sweep yields 0-0xfff and
      // 0x3000-0xffff.
      uint64_t at = bank.begin;
      std::vector<Plan_range> used;
      for (const Region &r : regions)
        if (r.range.end >= bank.begin && r.range.begin <= bank.end)
          used.push_back(r.range);
      // The sweep moves only upwards, so the regions must come in order of their start.
      std::sort(used.begin(), used.end(),
                [](const Plan_range &a, const Plan_range &b) { return a.begin < b.begin; });
      bool done = false;
      for (const Plan_range &u : used)
        {
          if (u.begin > at)
            free.push_back({ at, u.begin - 1 });
          // Nothing is free behind a region that reaches the bank's end. Leaving here also means
          // u.end + 1 below cannot overflow.
          if (u.end >= bank.end)
            {
              done = true;
              break;
            }
          // max keeps `at` from moving back when a region lies inside an earlier, longer one.
          at = std::max(at, u.end + 1);
        }
      if (!done && at <= bank.end)
        free.push_back({ at, bank.end });
    }
  return free;
}

std::optional<Plan_facts> read_plan_facts(const std::string &path)
{
  std::ifstream in(path);
  Plan_facts p;
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      try
        {
          add_record(p, fields(line));
        }
      catch (const std::out_of_range &)
        {
          fail("plan", "the plan helper wrote a short record '" + line + "'");
        }
  if (p.status < 0)
    return std::nullopt;
  // In address order, as the console's dump shows them.
  std::stable_sort(p.regions.begin(), p.regions.end(),
                   [](const Plan_facts::Region &a, const Plan_facts::Region &b) {
                     // Regions with the same start keep the order in which the helper wrote them,
                     // because the sort is stable.
                     return a.range.begin < b.range.begin;
                   });
  return p;
}

void print_plan_json(const Plan_facts &p, std::ostream &out)
{
  // Status 0 means a started kernel and prints "stop" as null; any other status prints the stop
  // text, even an empty one.
  out << "{\n  \"board\": " << json_string(p.board)
      << ",\n  \"entry_mode\": " << json_string(p.entry_mode) << ",\n  \"status\": " << p.status
      << ",\n  \"result\": \""
      << (p.status == 0   ? "kernel"
          : p.status == 3 ? "stop"
                          : "not-ram")
      << "\",\n  \"stop\": " << (p.status ? json_string(p.stop) : "null") << ",\n";
  json_array(out, "ram", p.ram, json_range);
  out << ",\n";
  json_array(out, "regions", p.regions, [](const Plan_facts::Region &r) {
    return "{\"begin\": " + std::to_string(r.range.begin) + ", \"end\": "
           + std::to_string(r.range.end) + ", \"size\": " + std::to_string(r.range.size())
           + ", \"type\": " + json_string(r.type) + ", \"sub_type\": " + std::to_string(r.sub_type)
           + ", \"name\": " + json_string(r.name) + "}";
  });
  out << ",\n";
  json_array(out, "free", p.free_ram(), json_range);
  out << ",\n  \"kip\": " << json_opt(p.kip) << ",\n  \"kernel_options\": " << json_opt(p.kopts)
      << ",\n  \"mbi\": " << json_opt(p.mbi) << ",\n  \"entries\": {";
  // The entries form one object keyed by `who`, unlike the arrays around it, so the loop writes
  // its own commas.
  for (const Plan_facts::Entry &e : p.entries)
    out << (&e == p.entries.data() ? "" : ", ") << json_string(e.who) << ": " << e.addr;
  out << "},\n";
  json_array(out, "modules", p.modules, [](const Plan_facts::Module &m) {
    return "{\"role\": \"" + m.role + "\", \"begin\": " + std::to_string(m.range.begin)
           + ", \"end\": " + std::to_string(m.range.end) + ", \"size\": "
           + std::to_string(m.range.size()) + ", \"cmdline\": " + json_string(m.cmdline) + "}";
  });
  out << "\n}\n";
}
