/* What the entry code hands to C++: the firmware's registers at entry. */
#pragma once

#include <stdint.h>

struct Boot_args
{
  uint32_t r[4]; ///< r0..r3 as the firmware set them; not interpreted here
};

extern Boot_args boot_args;

typedef void (*Ctor_fn)();

/// Call every non-null entry of the table [start, end).
void call_ctors(Ctor_fn const *start, Ctor_fn const *end);
/// Run the three constructor tables of the image.
void ctor_init();
/// Clear the uninitialised data, except the stack that is in use.
void clear_bss();

extern "C" [[noreturn]] void __main(uint32_t r0, uint32_t r1, uint32_t r2, uint32_t r3);

/// The loader's exception vectors for the PL1 modes and, when the loader
/// runs in HYP mode, for HYP mode; they report and end in the reboot prompt.
void install_exception_vectors();
/// HVBAR at the parking code's table, whose HVC entry returns: the
/// firmware's HVBAR points at no vectors (before leaving HYP mode for good).
void install_hyp_stub_vectors();
/// For the kernel: the firmware's VBAR again, HVBAR (in HYP mode) at the
/// parking code's table.
void restore_exception_vectors();
/// The "-crashtest" loader option (`option` points at it): a data abort, to
/// show the report; "-crashtest=hyp-trap" in HYP mode a HYP trap taken from
/// supervisor mode after the hand-over's drop.
[[noreturn]] void provoke_crash(const char *option);
[[noreturn]] void provoke_data_abort();
