/*
 * The CPU's identification registers and its current mode, one inline
 * wrapper per instruction, in addition to the CP15 access of mem.h. Both
 * builds read all of them: the ARM1176 has the c0, c1 and c0, c2 feature
 * registers too, and its unimplemented c0, c0 slots (MPIDR, REVIDR) read as
 * MIDR.
 */
#pragma once

#include <stdint.h>

#include "arch/arm/mem.h"

namespace Arm {

Q7_CP15_READ(read_tcmtr, 0, c0, c0, 2)
Q7_CP15_READ(read_tlbtr, 0, c0, c0, 3)
Q7_CP15_READ(read_mpidr, 0, c0, c0, 5)
Q7_CP15_READ(read_revidr, 0, c0, c0, 6)
Q7_CP15_READ(read_id_pfr0, 0, c0, c1, 0)
Q7_CP15_READ(read_id_pfr1, 0, c0, c1, 1)
Q7_CP15_READ(read_id_dfr0, 0, c0, c1, 2)
Q7_CP15_READ(read_id_afr0, 0, c0, c1, 3)
Q7_CP15_READ(read_id_mmfr0, 0, c0, c1, 4)
Q7_CP15_READ(read_id_mmfr1, 0, c0, c1, 5)
Q7_CP15_READ(read_id_mmfr2, 0, c0, c1, 6)
Q7_CP15_READ(read_id_mmfr3, 0, c0, c1, 7)
Q7_CP15_READ(read_id_isar0, 0, c0, c2, 0)
Q7_CP15_READ(read_id_isar1, 0, c0, c2, 1)
Q7_CP15_READ(read_id_isar2, 0, c0, c2, 2)
Q7_CP15_READ(read_id_isar3, 0, c0, c2, 3)
Q7_CP15_READ(read_id_isar4, 0, c0, c2, 4)
Q7_CP15_READ(read_id_isar5, 0, c0, c2, 5)

enum : uint32_t
{
  Cpsr_mode_mask = 0x1f,
  Cpsr_mode_hyp = 0x1a,
};

inline bool running_in_hyp_mode()
{
  return (read_cpsr() & Cpsr_mode_mask) == Cpsr_mode_hyp;
}

}
