/*
 * The ARM layer's decisions: which mode the kernel wants, what the KIP learns
 * about the CPU, and what is reserved for the parked CPUs. The instructions
 * themselves sit behind arm_cpu().
 */
#include <stdio.h>
#include <string.h>

#include "addr.h"
#include "assert.h"
#include "panic.h"
#include "platform-arm.h"
#include "region.h"

/* Labels of the entry code: the CPU check and the secondary-CPU parking loop. */
extern "C" char cpu_bootup_code_start[];
extern "C" char cpu_bootup_code_end[];

namespace {

enum : unsigned long { Kip_page_size = 0x1000 };

/* Behind the NUL of the string at `s`, or `page_end` when none comes first. */
const char *skip_string(const char *s, const char *page_end)
{
  const char *nul = static_cast<const char *>(memchr(s, 0, page_end - s));
  return nul ? nul + 1 : page_end;
}

/*
 * Version and feature strings live in the KIP's page. The scan stays inside
 * it, so a broken kernel image cannot send it through the memory behind.
 */
bool kip_features_have(const char *strings, const char *page_end, const char *feature)
{
  size_t with_nul = strlen(feature) + 1;
  for (const char *s = skip_string(strings, page_end); s < page_end && *s;
       s = skip_string(s, page_end))
    if (with_nul <= static_cast<size_t>(page_end - s) && memcmp(s, feature, with_nul) == 0)
      return true;
  return false;
}

bool has_virtualization_extensions(const Arm_cpuinfo &ids)
{
  return ((ids.MIDR >> 16) & 0xf) == 0xf && ((ids.ID_PFR[1] >> 12) & 0xf) != 0;
}

}

bool q7_kip_kernel_has_feature(const q7_kernel_info_t *kip, const char *feature)
{
  const char *page = reinterpret_cast<const char *>(kip);
  const char *strings = page + 16 * static_cast<unsigned long>(kip->offset_version_strings);
  return kip_features_have(strings, page + Kip_page_size, feature);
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
      cpu.switch_hyp_to_svc();
    }
}
