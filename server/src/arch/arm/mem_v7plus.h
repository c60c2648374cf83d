/*
 * Registers that exist from ARMv7 on (multiprocessor affinity and the
 * further identification registers). Included by mem.h on ARMv7 builds only:
 * the ARM1176 has none of them.
 */
#pragma once

#include <stdint.h>

namespace Arm {
Q7_CP15_READ(read_mpidr, 0, c0, c0, 5)
Q7_CP15_READ(read_revidr, 0, c0, c0, 6)
Q7_CP15_READ(read_id_pfr0, 0, c0, c1, 0)
Q7_CP15_READ(read_id_pfr1, 0, c0, c1, 1)
}
