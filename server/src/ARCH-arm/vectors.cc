/*
 * The loader's exception vectors: installed at start-up so that an abort in
 * the loader ends in a report on the console and the reboot prompt, not in
 * a silent hang. The kernel gets the VBAR the loader found, and for HVBAR,
 * which the firmware leaves pointing at no vectors, the small table in the
 * parking code (crt0.S) whose HVC entry returns to the caller.
 */
#include <stdint.h>
#include <string.h>

#include "arch/arm/control_bits.h"
#include "arch/arm/cpu.h"
#include "arch/arm/exception_report.h"
#include "arch/arm/hyp.h"
#include "head.h"
#include "platform-arm.h"
#include "platform.h"
#include "support.h"

extern "C" char exception_vectors[], hyp_exception_vectors[], hyp_stub_vectors[];
extern "C" char hyp_stub_trap_report[];
/* The parking code's word that sends a HYP trap to the report (crt0.S). */
extern "C" uintptr_t volatile hyp_stub_report;

namespace {

uint32_t firmware_vbar;
bool reporting;

/* The parking code's HYP table reads the word in HYP mode, where the MMU and
   the data cache are off: it must be in memory, not only in a cache line. */
void set_hyp_stub_report(uintptr_t entry)
{
  hyp_stub_report = entry;
  Arm::clean_dcache_line_sync(reinterpret_cast<uintptr_t>(&hyp_stub_report));
}

Exception_state fault_registers(uint32_t vector, uint32_t return_addr, uint32_t spsr, bool hyp)
{
  Exception_state e{ vector, hyp, return_addr, spsr, 0, 0 };
  if (hyp)
    {
      e.status = Arm::read_hsr();
      if (vector == Exception_state::Data_abort)
        e.address = Arm::read_hdfar();
      else if (vector == Exception_state::Prefetch_abort)
        e.address = Arm::read_hifar();
    }
  else if (vector == Exception_state::Data_abort)
    {
      e.status = Arm::read_dfsr();
      e.address = Arm::read_dfar();
    }
  else if (vector == Exception_state::Prefetch_abort)
    {
      e.status = Arm::read_ifsr();
      e.address = Arm::read_ifar();
    }
  return e;
}

}

/* From the vector stubs, on a fresh stack. */
extern "C" [[noreturn]] void exception_entry(uint32_t vector, uint32_t return_addr, uint32_t spsr,
                                             uint32_t hyp)
{
  if (reporting) // the report itself faulted: reset without it
    {
      if (Platform_base::platform)
        reboot_arch();
      for (;;)
        ;
    }
  reporting = true;
  report_exception(fault_registers(vector, return_addr, spsr, hyp));
}

void install_exception_vectors()
{
  // Entries are ARM code at VBAR, not at the high vectors.
  uint32_t const clear = Arm::Sctlr_high_vectors | Arm::Sctlr_thumb_exceptions;
  firmware_vbar = Arm::read_vbar();
  Arm::write_vbar(reinterpret_cast<uintptr_t>(exception_vectors));
  Arm::write_sctlr(Arm::read_sctlr() & ~clear);
  // HSCTLR is the entry code's, written whole: its TE bit is clear.
  if (Arm::running_in_hyp_mode())
    Arm::write_hvbar(reinterpret_cast<uintptr_t>(hyp_exception_vectors));
  Arm::isb();
}

void install_hyp_stub_vectors()
{
  // Supervisor mode may still trap while the loader runs: that is reported.
  set_hyp_stub_report(reinterpret_cast<uintptr_t>(hyp_stub_trap_report));
  Arm::write_hvbar(reinterpret_cast<uintptr_t>(hyp_stub_vectors));
  Arm::isb();
}

void restore_exception_vectors()
{
  // The kernel's or a received image's from here: the report may be gone.
  set_hyp_stub_report(0);
  if (Arm::running_in_hyp_mode())
    Arm::write_hvbar(reinterpret_cast<uintptr_t>(hyp_stub_vectors));
  Arm::write_vbar(firmware_vbar);
  Arm::isb();
}

/*
 * The hand-over's drop to supervisor mode with WFI trapped to HYP mode: the
 * WFI comes to the parking code's HYP table, which must not return to it.
 */
[[noreturn]] void provoke_hyp_trap()
{
  install_hyp_stub_vectors();
  Arm::write_hcr(ARM_HCR_TWI);
  Arm::isb();
  arm_cpu().switch_hyp_to_svc();
  asm volatile("wfi" ::: "memory");
  for (;;)
    ;
}

void provoke_crash(const char *option)
{
  static const char Hyp_trap[] = "-crashtest=hyp-trap";
  constexpr size_t n = sizeof(Hyp_trap) - 1;
  if (strncmp(option, Hyp_trap, n) == 0 && (option[n] == '\0' || is_space(option[n]))
      && Arm::running_in_hyp_mode())
    provoke_hyp_trap();
  provoke_data_abort();
}

void provoke_data_abort()
{
  // Alignment checking on, then a word from an odd address.
  Arm::update_own_sctlr(0, Arm::Sctlr_align);
  uintptr_t odd = reinterpret_cast<uintptr_t>(&firmware_vbar) + 1;
  uint32_t v;
  asm volatile("ldr %0, [%1]" : "=r"(v) : "r"(odd) : "memory");
  for (;;)
    ;
}
