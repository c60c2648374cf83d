/*
 * What the checking kernel reports, in the order of the report: the CPU state
 * at entry, its KIP, the CPU identification, the memory descriptors, the
 * module information with a checksum of every module, a checksum of every
 * loaded segment of ombra0 and the roottask at its destination, and its
 * kernel options record. Memory outside the RAM the KIP describes is never
 * read: a bad address becomes an "error=" line, not a fault.
 */
#pragma once

#include <stdint.h>

#include "kip.h"
#include "koptions-def.h"
#include "out.h"

namespace Kchk {

/* Filled by the entry code, in its register order. */
struct Entry_state
{
  uint32_t cpsr;
  uint32_t sp; ///< the caller's stack pointer
  uint32_t lr;
  uint32_t entry;  ///< where the entry code actually runs
  uint32_t sp_ok;  ///< non-zero, word aligned, and a word below it is RAM
  uint32_t bss_ok; ///< the uninitialised data was all zero at entry
};

/* The identification registers, in the order of the KIP's cpuinfo block. */
struct Cpu_ids
{
  enum
  {
    Count = 20
  };
  uint32_t w[Count];
};

/* The feature-string prefix whose remainder the loader overwrites. */
constexpr char Utest_prefix[] = "utest_opts=";

void report(Out &out, Entry_state const &st, q7_kernel_info_t const *kip,
            Q7_kernel_options::Options const *ko, Cpu_ids const &live);

}
