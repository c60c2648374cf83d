/*
 * The board, as the rest of the loader sees it. Each board unit defines one
 * object of a class derived from this (through the ARM layer) and puts a
 * pointer to it into the link-time platform table.
 */
#pragma once

struct q7_kernel_info_t;
struct q7_kernel_options;
namespace Q7_kernel_options {
typedef ::q7_kernel_options Options;
}
class Boot_modules;
class Internal_module_list;
namespace Serial_boot {
class Board;
}

class Platform_base
{
public:
  virtual ~Platform_base() = default;

  virtual void init() = 0;
  virtual void setup_memory_map() = 0;
  /// The options gave the RAM map in place of setup_memory_map(): reserve
  /// what the firmware still keeps in RAM.
  virtual void reserve_firmware_memory() {}
  virtual void exit_boot_services() {}
  /// The RAM map is known: the loader's own work may run with the caches on.
  virtual void caches_on() {}
  /// Memory the loader took for its own work leaves the reserved list,
  /// which is about to become the kernel's; it may stay in use until
  /// boot_kernel().
  virtual void unlist_working_memory() {}
  virtual Boot_modules *modules() = 0;
  virtual bool probe() = 0;
  virtual unsigned long long to_phys(unsigned long addr) { return addr; }
  virtual unsigned long to_virt(unsigned long long phys)
  {
    return static_cast<unsigned long>(phys);
  }
  [[noreturn]] virtual void reboot();
  virtual void init_dt(Internal_module_list &) {}
  virtual void late_setup(q7_kernel_info_t *) {}
  virtual void setup_kernel_config(q7_kernel_info_t *) {}
  virtual void setup_kernel_options(Q7_kernel_options::Options *) {}
  virtual void module_load_hook(unsigned long /*addr*/, unsigned long /*file_size*/,
                                unsigned long /*mem_size*/, const char * /*name*/)
  {}
  [[noreturn]] virtual void boot_kernel(unsigned long entry);
  /// The board's side of "-serialboot"; null where it has none.
  virtual Serial_boot::Board *serial_boot_board() { return nullptr; }

  /// The selected platform; null until iterate_platforms() found one.
  static Platform_base *platform;

  /// Probe the platform table in link order; select and init the first taker.
  static void iterate_platforms();
};

/* The architecture's reset: the selected platform's reboot(). */
[[noreturn]] void reboot_arch();
