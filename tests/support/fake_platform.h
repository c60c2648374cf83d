/*
 * A platform for host tests: identity address conversions, a recorded call
 * log, and a module source the test chooses. Install it with Use_platform.
 */
#pragma once

#include <string>
#include <vector>

#include "platform.h"

enum
{
  Host_platform_slots = 4
};
extern "C" Platform_base *host_platform_table[Host_platform_slots];

class Fake_platform : public Platform_base
{
public:
  void init() override { calls.push_back("init"); }
  void setup_memory_map() override { calls.push_back("setup_memory_map"); }
  Boot_modules *modules() override { return mods; }
  bool probe() override
  {
    calls.push_back("probe");
    return accept;
  }
  void module_load_hook(unsigned long addr, unsigned long file_size, unsigned long mem_size,
                        const char *name) override
  {
    hooks.push_back({ addr, file_size, mem_size, name ? name : "" });
  }

  struct Hook
  {
    unsigned long addr, file_size, mem_size;
    std::string name;
  };

  bool accept = true;
  Boot_modules *mods = nullptr;
  std::vector<std::string> calls;
  std::vector<Hook> hooks;
};

/* Makes a platform the selected one for the lifetime of the guard. */
struct Use_platform
{
  explicit Use_platform(Platform_base *p) : prev(Platform_base::platform)
  {
    Platform_base::platform = p;
  }
  ~Use_platform() { Platform_base::platform = prev; }
  Platform_base *prev;
};
