/*
 * Waking a secondary CPU after the handoff: the loader must have left the
 * other cores where the firmware parked them. On the BCM2836, BCM2837 and
 * BCM2711 the firmware's spin code waits on each core's mailbox 3 of the
 * local peripherals; an entry address written to its set register and an
 * event send that core there.
 * Only done when the kernel's command line asks for it ("kchk_wake"), since
 * only that boot path has cores waiting so.
 */
#include "wake.h"

#include "cmdline.h"
#include "cpu.h"

extern "C" uint32_t kchk_secondary_addr();
extern "C" {
volatile uint32_t kchk_woken;
}

namespace Kchk {

namespace {

enum : uint32_t
{
  Local_bcm2836 = 0x40000000, ///< BCM2836 and BCM2837
  Local_bcm2711 = 0xFF800000,
  Part_cortex_a72 = 0xd08,
  Mailbox3_set = 0x8c, ///< core n: + 0x10 * n
  Core = 1,
  Woken = 0x100 | Core,
  Wait_limit = 1u << 24,
};

}

void wake_secondary(Out &out, q7_kernel_info_t const *kip)
{
  if (!has_word(kernel_cmdline(kip), "kchk_wake"))
    return;
  kchk_woken = 0;
  uint32_t local = ((read_midr() >> 4) & 0xfff) == Part_cortex_a72 ? Local_bcm2711 : Local_bcm2836;
  *reinterpret_cast<volatile uint32_t *>(local + Mailbox3_set
                                         + 0x10 * Core) = kchk_secondary_addr();
  asm volatile("mcr p15, 0, %0, c7, c10, 4\n\tsev" ::"r"(0) : "memory");
  uint32_t n = 0;
  while (kchk_woken != Woken && n < Wait_limit)
    ++n;
  out.line("wake").kv("cpu", Core).kv("ok", kchk_woken == Woken).end();
}

}
