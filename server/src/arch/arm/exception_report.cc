/*
 * Turns the recorded exception state into a console report of name, mode, return address and fault
 * registers, then ends in panic.
 */
#include <stdio.h>

#include "arch/arm/exception_report.h"
#include "panic.h"

namespace {

const char *exception_name(Exception_state const &e)
{
  static const char *const names[] = {
    "Reset",
    "Undefined instruction",
    "Supervisor call",
    "Prefetch abort",
    "Data abort",
    "Hyp trap",
    "IRQ",
    "FIQ",
  };
  // Offset 0x08 in the HYP table is a hypervisor call, not the table's "Supervisor call".
  if (e.hyp && e.vector == Exception_state::Call)
    return "Hypervisor call";
  // Entries lie four bytes apart, so 0x10 gives index 4, "Data abort"; the mask keeps the index
  // within the eight names.
  return names[(e.vector >> 2) & 7];
}

/* Three letters per mode, for the mode field's values 0x10 to 0x1f. */
const char Mode_names[] = "USRFIQIRQSVC??????MONABT??????HYPUND?????????SYS";

}

void report_exception(Exception_state const &e)
{
  unsigned mode = e.spsr & 0x1f;
  // Mode 0x13 gives offset 9, "SVC"; the names run together, hence the %.3s below.
  const char *name = mode >= 0x10 ? Mode_names + 3 * (mode - 0x10) : "???";
  printf("\nUnexpected exception: %s in %.3s mode\n  return address %08lx, SPSR %08lx\n",
         exception_name(e), name, static_cast<unsigned long>(e.return_addr),
         static_cast<unsigned long>(e.spsr));

  bool data = e.vector == Exception_state::Data_abort;
  bool abort = data || e.vector == Exception_state::Prefetch_abort;
  if (e.hyp || abort)
    printf("  %s %08lx",
           e.hyp  ? "HSR"
           : data ? "DFSR"
                  : "IFSR",
           static_cast<unsigned long>(e.status));
  // Only aborts have a fault address; other HYP exceptions print HSR alone.
  if (abort)
    printf(", %s%s %08lx", e.hyp ? "H" : "", data ? "DFAR" : "IFAR",
           static_cast<unsigned long>(e.address));
  if (e.hyp || abort)
    putchar('\n');
  panic("Loader stopped.");
}
