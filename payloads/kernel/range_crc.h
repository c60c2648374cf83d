/* A checksum of a range the bench names (see range_crc.cc). */
#pragma once

#include "kip.h"
#include "out.h"

namespace Kchk {

/// With "kchk_crc=ADDR+LEN" (hex) on the command line: "KCHK crc addr= len= crc=".
void report_range_crc(Out &out, q7_kernel_info_t const *kip);

}
