/* What the kernel finds of the firmware's HYP-mode hand-over (hyp_state.cc). */
#pragma once

#include "kip.h"
#include "out.h"

namespace Kchk {

/// With "kchk_cntv": "KCHK cntv ctl=" (CNTV_CTL as entered). With
/// "kchk_hvc": an HVC, then "KCHK hvc back=1 regs=" once it came back
/// (regs=1: r0-r12 and lr as before it).
void report_hyp_state(Out &out, q7_kernel_info_t const *kip);

}
