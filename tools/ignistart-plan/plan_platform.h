/*
 * The board as the plan runs it: the loader's own ARM layer and module
 * source over simulated RAM, with the firmware's answers and the CPU's
 * identification taken from the board table instead of the hardware.
 */
#pragma once

#include <stdint.h>

#include "boards.h"
#include "boot_modules.h"
#include "parking_code.h"
#include "platform-arm.h"
#include "region.h"

struct Ram_bank
{
  uint32_t base, size;
};

class Plan_platform : public Platform_arm, public Boot_modules_image_mode
{
public:
  enum
  {
    Max_ram_banks = 8
  };

  /// `banks` replace the firmware's RAM answer when `bank_count` is not 0.
  Plan_platform(const Plan_board &board, const Ram_bank *banks, unsigned bank_count,
                unsigned long loader_end, unsigned long parking_code);

  void init() override;
  void setup_memory_map() override;
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  unsigned long long to_phys(unsigned long addr) override;
  void setup_kernel_config(q7_kernel_info_t *kip) override;
  [[noreturn]] void reboot() override;
  [[noreturn]] void boot_kernel(unsigned long entry) override;
  /// The firmware passes a device tree at `addr` (0: none).
  void device_tree_at(unsigned long addr) { _dtb_addr = addr; }

protected:
  unsigned long device_tree_address() override { return _dtb_addr; }

private:
  const Plan_board &_board;
  Ram_bank _banks[Max_ram_banks];
  unsigned _bank_count;
  unsigned long _loader_end;   ///< the image's _end
  unsigned long _parking_code; ///< the image's parking loop, 0 if unknown
  unsigned long _dtb_addr = 0;
};

/* The CPU the board table describes, in the mode the firmware entered. */
class Plan_cpu final : public Arm_cpu
{
public:
  void use(const Plan_board &board, Entry_mode entry);
  void read_main_ids(Arm_cpuinfo *ids) override;
  void read_feature_ids(Arm_cpuinfo *ids) override;
  bool running_in_hyp_mode() override { return _mode == Entry_mode::Hyp; }
  void switch_hyp_to_svc() override { _mode = Entry_mode::Svc; }
  // The plan follows memory, not CPU registers: these change nothing it shows.
  uint32_t read(Reg) override { return 0; }
  void write(Reg, uint32_t) override {}
  void release_hyp_timers() override {}
  void install_hyp_stub_vectors() override {}
  void icache_on() override {}
  void caches_off_for_handover() override {}

private:
  const Plan_board *_board = nullptr;
  Entry_mode _mode = Entry_mode::Svc;
};

extern Plan_cpu plan_cpu;

/// The physical RAM the firmware's answer implies for the board.
unsigned board_ram_banks(const Plan_board &board, Region *store, unsigned entries);

/// Ends the plan: the board would have entered the kernel (0) or stopped.
[[noreturn]] void finish_plan(int status);

/// The parking loop lies this far behind the image's end-of-image slot.
enum : unsigned long
{
  Parking_code_behind_end_slot = IGNISTART_PARKING_CODE_BEHIND_END_SLOT
};
