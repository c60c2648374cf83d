/*
 * The ARM layer's decisions: which mode the kernel wants, what the KIP learns
 * about the CPU, and what is reserved for the parked CPUs. The instructions
 * themselves sit behind arm_cpu().
 */
#include <stdio.h>
#include <string.h>

#include "addr.h"
#include "arch/arm/control_bits.h"
#include "assert.h"
#include "kip_strings.h"
#include "mod_info.h"
#include "panic.h"
#include "platform-arm.h"
#include "region.h"
#include "support.h"

/* Labels of the entry code: the CPU check and the secondary-CPU parking loop. */
extern "C" char cpu_bootup_code_start[];
extern "C" char cpu_bootup_code_end[];

namespace {

bool has_virtualization_extensions(const Arm_cpuinfo &ids)
{
  return ((ids.MIDR >> 16) & 0xf) == 0xf && ((ids.ID_PFR[1] >> 12) & 0xf) != 0;
}

/*
 * The hand-over from HYP to a kernel entered in supervisor mode: first the
 * HYP regime's data side cleaned to memory and off (supervisor mode finds
 * nothing of it in the caches; whatever writes HSCTLR after it keeps M and
 * C clear), then the HYP level released, the virtual timer the firmware
 * armed stopped, HVBAR at a table that survives the loader, and the drop,
 * after which SCTLR governs the running code and its instruction cache goes
 * on.
 */
void hand_hyp_to_svc_kernel(Arm_cpu &cpu, const Arm_cpuinfo &ids)
{
  cpu.caches_off_for_handover();
  release_hyp_traps(cpu);
  if (arm_has_generic_timer(ids))
    cpu.release_hyp_timers();
  cpu.install_hyp_stub_vectors();
  cpu.switch_hyp_to_svc();
  cpu.icache_on();
  cpu.caches_back_on();
}

}

void release_hyp_traps(Arm_cpu &cpu)
{
  using Reg = Arm_cpu::Reg;
  cpu.write(Reg::Hcr, 0);
  cpu.write(Reg::Hstr, 0);
  cpu.write(Reg::Hcptr, ARM_HCPTR_NO_TRAPS);
  // HPMN stays: it is the number of event counters supervisor mode sees.
  cpu.write(Reg::Hdcr, cpu.read(Reg::Hdcr) & ARM_HDCR_HPMN);
  cpu.write(Reg::Hsctlr, ARM_HSCTLR_LOADER);
  uint32_t sctlr = cpu.read(Reg::Sctlr) & ~(ARM_SCTLR_M | ARM_SCTLR_C);
  cpu.write(Reg::Sctlr, sctlr | ARM_SCTLR_CP15BEN);
}

bool q7_kip_kernel_has_feature(const q7_kernel_info_t *kip, const char *feature)
{
  size_t len = strlen(feature);
  bool found = false;
  for_each_kip_feature(
    kip, [&](const char *s, size_t n) { found |= n == len && memcmp(s, feature, len) == 0; });
  return found;
}

void reserve_cpu_boot_code(unsigned long start, unsigned long end)
{
  unsigned long size = end - start;
  assert(size > 0);
  regions.add(Region(start, static_cast<uint64_t>(start) + size - 1, ".cpu_boot", Region::Root),
              true);
}

/*
 * On the multi-core boards the firmware parks the other CPUs in page 0, where
 * they poll their mailboxes until the kernel wakes them: that page stays
 * reserved whoever describes RAM.
 */
void Platform_arm::reserve_firmware_memory()
{
  const Region spin_page(0, 0xfff, ".mpspin", Region::Arch);
  Arm_cpuinfo ids;
  arm_cpu().read_main_ids(&ids);
  if (arm_is_multiprocessor(ids.MIDR) && ram.find(spin_page))
    regions.add(spin_page);
}

/*
 * The tree the firmware names in r2 is only read once the RAM map says that
 * it lies in RAM; the module list is the kernel's, and gets it only on
 * request.
 */
void Platform_arm::init_dt(Internal_module_list &mods)
{
  _device_tree.offer(device_tree_address());
  _internal_mods = &mods;
}

void Platform_arm::exit_boot_services()
{
  if (_device_tree.reserve() && _internal_mods && mod_header
      && check_arg(mod_info_mbi_cmdline(mod_header), "-dtb"))
    _internal_mods->push_front(&_device_tree);
}

void Platform_arm::setup_kernel_config_arm_common(q7_kernel_info_t *kip)
{
  kernel_type = q7_kip_kernel_has_feature(kip, "arm:hyp") ? EL_Support::EL2 : EL_Support::EL1;
  reserve_cpu_boot_code(addr(cpu_bootup_code_start), addr(cpu_bootup_code_end));
}

void Platform_arm::setup_kernel_config(q7_kernel_info_t *kip)
{
  Arm_cpu &cpu = arm_cpu();
  setup_kernel_config_arm_common(kip);

  Arm_cpuinfo &ids = kip->platform_info.arch.cpuinfo;
  cpu.read_main_ids(&ids);
  if (arm_has_cpuid_scheme(ids.MIDR))
    cpu.read_feature_ids(&ids);

  assert(kernel_type != EL_Support::Unknown);

  if (kernel_type == EL_Support::EL2)
    {
      if (cpu.running_in_hyp_mode())
        return;
      puts("  Detected HYP kernel, switching to HYP mode");
      if (!has_virtualization_extensions(ids))
        panic("\nCPU does not support Virtualization Extensions\n");
      if (!arm_switch_to_hyp())
        panic("\nNo switching functionality available on this platform.\n");
      if (!cpu.running_in_hyp_mode())
        panic("\nFailed to switch to HYP as required by Corvexia.\n");
      return;
    }

  if (cpu.running_in_hyp_mode())
    {
      puts("  Non-HYP kernel detected but running in HYP mode, switching back.");
      hand_hyp_to_svc_kernel(cpu, ids);
    }
}
