/* The report of an exception the loader did not expect. */
#pragma once

#include <stdint.h>

/* What the exception vectors saw, and the fault registers that belong to it. */
struct Exception_state
{
  enum : uint32_t
  {
    Undefined = 0x04,
    Call = 0x08,
    Prefetch_abort = 0x0c,
    Data_abort = 0x10,
    Hyp_trap = 0x14,
    Irq = 0x18,
    Fiq = 0x1c,
  };

  uint32_t vector;      ///< offset of the entry in the vector table
  bool hyp;             ///< taken in HYP mode, through HVBAR
  uint32_t return_addr; ///< the exception's link register, ELR_hyp in HYP mode
  uint32_t spsr;        ///< the CPSR when the exception came
  uint32_t status;      ///< DFSR or IFSR; HSR in HYP mode
  uint32_t address;     ///< DFAR or IFAR; HDFAR or HIFAR in HYP mode
};

/// Prints the exception, its mode, return address and fault registers, then
/// ends in the reboot prompt.
[[noreturn]] void report_exception(Exception_state const &e);
