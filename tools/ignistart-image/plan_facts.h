/*
 * What a plan computed, as the plan helper hands it over: one record a line,
 * fields separated by tabs, numbers in hexadecimal, ends inclusive.
 *
 *   status  N                         0 kernel entered, 3 stopped, 4 not RAM
 *   stop    TEXT                      why the board stopped (status not 0)
 *   ram     BEGIN END                 one per RAM bank
 *   region  BEGIN END TYPE SUB NAME   one per reserved region
 *   kip     ADDR SIZE                 the kernel info page
 *   kopts   ADDR SIZE                 the kernel options record
 *   mbi     ADDR SIZE                 the module information
 *   entry   WHO ADDR                  kernel, ombra0, roottask
 *   module  FLAGS BEGIN END CMDLINE   one per MBI entry, in its order
 */
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "image_reader.h"

struct Plan_range
{
  uint64_t begin, end; ///< inclusive
  uint64_t size() const { return end - begin + 1; }
};

struct Plan_facts
{
  struct Region
  {
    Plan_range range;
    std::string type;
    int sub_type;
    std::string name;
  };
  struct Entry
  {
    std::string who;
    uint64_t addr;
  };
  struct Module
  {
    std::string role;
    Plan_range range;
    std::string cmdline;
  };

  std::string board, entry_mode;
  int status = -1;
  std::string stop;
  std::vector<Plan_range> ram;
  std::vector<Region> regions;
  std::optional<Plan_range> kip, kopts, mbi;
  std::vector<Entry> entries;
  std::vector<Module> modules;
  std::optional<Image_summary> image; ///< the loader and the modules before they move

  /// The RAM no region holds.
  std::vector<Plan_range> free_ram() const;
};

/// Reads the helper's records; nothing when it wrote none (it failed before the boot).
std::optional<Plan_facts> read_plan_facts(const std::string &path);

/// The facts as one JSON object.
void print_plan_json(const Plan_facts &facts, std::ostream &out);

/// The facts drawn as an SVG memory map.
void write_plan_svg(const Plan_facts &facts, std::ostream &out);
