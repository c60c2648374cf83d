/*
 * Runs report_exception on a table of hand-made exception states and compares the whole captured
 * output, so a missing line fails as surely as an extra one.
 */
#include <gtest/gtest.h>

#include "arch/arm/exception_report.h"
#include "host_runtime.h"

/* An unexpected exception names itself, its mode and its fault registers,
   then stops in the reboot prompt. */
TEST(Exception_report, names_the_exception_mode_and_fault_registers)
{
  using E = Exception_state;
  struct Case
  {
    // In order: the kind, whether it was taken to HYP, return address, SPSR, fault status, fault
    // address.
    Exception_state e;
    // Without the closing line that all cases share; the comparison appends it.
    const char *out;
  };
  const Case cases[] = {
    { { E::Data_abort, false, 0x0100123c, 0x600001f3, 0x1, 0x01003001 },
      "\nUnexpected exception: Data abort in SVC mode\n"
      "  return address 0100123c, SPSR 600001f3\n"
      "  DFSR 00000001, DFAR 01003001\n" },
    { { E::Prefetch_abort, false, 0x00000004, 0x000001d3, 0x5, 0x00000000 },
      "\nUnexpected exception: Prefetch abort in SVC mode\n"
      "  return address 00000004, SPSR 000001d3\n"
      "  IFSR 00000005, IFAR 00000000\n" },
    { { E::Data_abort, true, 0x01002000, 0x600001da, 0x96000021, 0x01007001 },
      "\nUnexpected exception: Data abort in HYP mode\n"
      "  return address 01002000, SPSR 600001da\n"
      "  HSR 96000021, HDFAR 01007001\n" },
    { { E::Call, true, 0x01002000, 0x1da, 0x48000000, 0 },
      "\nUnexpected exception: Hypervisor call in HYP mode\n"
      "  return address 01002000, SPSR 000001da\n"
      "  HSR 48000000\n" },
    // A WFI trapped from supervisor mode: the mode it came from, the
    // trapped instruction's address and HSR, no fault address.
    { { E::Hyp_trap, true, 0x01003a10, 0x600001d3, 0x06000001, 0 },
      "\nUnexpected exception: Hyp trap in SVC mode\n"
      "  return address 01003a10, SPSR 600001d3\n"
      "  HSR 06000001\n" },
    { { E::Undefined, false, 0x01000102, 0x1f3, 0, 0 },
      "\nUnexpected exception: Undefined instruction in SVC mode\n"
      "  return address 01000102, SPSR 000001f3\n" },
    { { E::Irq, false, 0x01000100, 0x15, 0, 0 },
      "\nUnexpected exception: IRQ in ??? mode\n"
      "  return address 01000100, SPSR 00000015\n" },
  };
  for (auto const &c : cases)
    {
      Loader_run r = run_loader([&] { report_exception(c.e); });
      // The report must not return to its caller.
      EXPECT_TRUE(r.ended);
      EXPECT_EQ(r.out, std::string(c.out) + "Loader stopped.\n");
    }
}
