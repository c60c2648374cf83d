/* Waking a secondary CPU the firmware parked (see wake.cc). */
#pragma once

#include "kip.h"
#include "out.h"

namespace Kchk {

/// With "kchk_wake" on the kernel's command line: "KCHK wake cpu= ok=".
void wake_secondary(Out &out, q7_kernel_info_t const *kip);

}
