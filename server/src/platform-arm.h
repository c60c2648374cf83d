/* The layer every ARM board shares: kernel privilege level, CPU identification. */
#pragma once

#include <stdint.h>

#include "device_tree.h"
#include "kip.h"
#include "platform.h"

enum class EL_Support : uint32_t
{
  EL2 = 0, ///< the kernel runs in HYP mode
  EL1 = 1, ///< the kernel runs in supervisor mode
  Unknown = 2,
};

/* The identification registers, laid out as the KIP records them. */
using Arm_cpuinfo = decltype(q7_kip_platform_info_arch::cpuinfo);

/*
 * The privileged side of the layer: register reads and the mode change. The
 * board build implements it with the CPU's instructions; host tests stand in
 * a CPU of their own.
 */
class Arm_cpu
{
public:
  /// MIDR, CTR, TCMTR, TLBTR, MPIDR and REVIDR: present on every ARM core.
  virtual void read_main_ids(Arm_cpuinfo *ids) = 0;
  /// ID_PFR, ID_DFR0, ID_AFR0, ID_MMFR and ID_ISAR: the CPUID scheme only.
  virtual void read_feature_ids(Arm_cpuinfo *ids) = 0;
  virtual bool running_in_hyp_mode() = 0;

  /// The control registers the hand-over writes; the HYP ones (all but
  /// SCTLR) are there in HYP mode only.
  enum class Reg
  {
    Sctlr,
    Hsctlr,
    Hcr,
    Hstr,
    Hcptr,
    Hdcr,
  };
  virtual uint32_t read(Reg r) = 0;
  virtual void write(Reg r, uint32_t v) = 0;

  /// HYP mode, generic timer: PL1 reaches the physical counter and timer
  /// (CNTHCTL), the virtual counter equals the physical one (CNTVOFF), and
  /// the virtual timer is stopped (CNTV_CTL = 0): the firmware leaves it
  /// enabled with no compare value, an interrupt waiting for the first unmask.
  virtual void release_hyp_timers() = 0;
  /// HVBAR at the loader's reserved table, whose HVC entry returns.
  virtual void install_hyp_stub_vectors() = 0;
  /// Drop from HYP to supervisor mode, keeping the caller's sp and lr.
  virtual void switch_hyp_to_svc() = 0;
  /// The running regime's data side cleaned to memory and off: data and
  /// unified caches cleaned and invalidated, MMU and data cache off, TLBs,
  /// instruction cache and branch predictor invalidated (arch/arm/cache.h).
  virtual void caches_off_for_handover() = 0;
  /// The running regime's instruction cache on (SCTLR.I, HSCTLR.I in HYP
  /// mode), emptied first together with the branch predictor.
  virtual void icache_on() = 0;
  /// After the drop to supervisor mode: its regime gets the loader's
  /// translation tables, when the loader ran with them in HYP mode.
  virtual void caches_back_on() {}

protected:
  ~Arm_cpu() = default;
};

/* The CPU this loader runs on. */
Arm_cpu &arm_cpu();

/*
 * HYP mode, for a kernel that will not use it: nothing traps into HYP mode
 * (HCR, HSTR, HCPTR, HDCR but its number of counters), HSCTLR whole as the
 * HYP table in the parking code runs under it, and supervisor mode's regime
 * with the MMU and the data cache off and the CP15 barriers legal.
 */
void release_hyp_traps(Arm_cpu &cpu);

class Platform_arm : public Platform_base
{
public:
  /// Record the CPU in the KIP, reserve the parking code and enter the mode
  /// the kernel wants, or stop.
  void setup_kernel_config(q7_kernel_info_t *kip) override;
  /// The spin page of the firmware that holds the other CPUs, when RAM has it.
  void reserve_firmware_memory() override;
  /// Takes note of the firmware's device tree and of the kernel's module list.
  void init_dt(Internal_module_list &mods) override;
  /// Reserves the firmware's device tree, once the RAM map is known; with
  /// "-dtb" it joins the module list.
  void exit_boot_services() override;
  void setup_kernel_options(Q7_kernel_options::Options *) override {}
  void module_load_hook(unsigned long, unsigned long, unsigned long, const char *) override {}
  /// Move the CPU into HYP mode; false when the board cannot.
  virtual bool arm_switch_to_hyp() { return false; }

  EL_Support kernel_el() const { return kernel_type; }
  const Device_tree &device_tree() const { return _device_tree; }

protected:
  void setup_kernel_config_arm_common(q7_kernel_info_t *kip);
  /// Where the firmware left a device tree (r2 at entry); 0 for none.
  virtual unsigned long device_tree_address() { return 0; }

  EL_Support kernel_type = EL_Support::Unknown;

private:
  Device_tree _device_tree;
  Internal_module_list *_internal_mods = nullptr;
};

/* Whether the KIP lists `feature` among its feature strings. */
bool q7_kip_kernel_has_feature(const q7_kernel_info_t *kip, const char *feature);

/* Reserve [start, end) as ".cpu_boot": the parked CPUs run there for good. */
void reserve_cpu_boot_code(unsigned long start, unsigned long end);

/* MIDR names a multiprocessor type (part 0xB02, 0xCxx or 0xDxx): one with an MPIDR. */
inline bool arm_is_multiprocessor(uint32_t midr)
{
  uint32_t part = (midr >> 4) & 0xfff;
  return part == 0xb02 || (part & 0xf00) == 0xc00 || (part & 0xf00) == 0xd00;
}

/* ID_PFR1 says the CPU has the generic timer (CNTV_CTL, CNTHCTL, CNTVOFF). */
inline bool arm_has_generic_timer(const Arm_cpuinfo &ids)
{
  return ((ids.ID_PFR[1] >> 16) & 0xf) != 0;
}

/* MIDR's architecture field says the feature registers exist. */
inline bool arm_has_cpuid_scheme(uint32_t midr)
{
  return ((midr >> 16) & 0xf) > 6;
}
