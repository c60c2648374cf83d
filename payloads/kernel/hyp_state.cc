/*
 * The state the firmware's 32-bit stub leaves and the loader hands on: the
 * virtual timer's control register, and whether an HVC comes back (HVBAR
 * pointing at vectors that return). Only on request: the ARM1176 has
 * neither the timer nor the instruction.
 */
#include "hyp_state.h"

#include "cmdline.h"

extern "C" uint32_t kchk_hvc_returns();

namespace Kchk {

void report_hyp_state(Out &out, q7_kernel_info_t const *kip)
{
  char const *cmdline = kernel_cmdline(kip);
  if (has_word(cmdline, "kchk_cntv"))
    {
      uint32_t ctl;
      asm volatile("mrc p15, 0, %0, c14, c3, 1" : "=r"(ctl)); // CNTV_CTL
      out.line("cntv").kv("ctl", ctl).end();
    }
  if (has_word(cmdline, "kchk_hvc"))
    {
      uint32_t regs = kchk_hvc_returns();
      out.line("hvc").kv("back", 1).kv("regs", regs).end();
    }
}

}
