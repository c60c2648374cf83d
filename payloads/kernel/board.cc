/*
 * The checking kernel on the board: reports on the console UART that its
 * options record describes, then resets the board through the watchdog.
 */
#include "check.h"
#include "cmdline.h"
#include "cpu.h"
#include "hyp_state.h"
#include "records.h"
#include "range_crc.h"
#include "wake.h"

namespace Kchk {
namespace {

using Q7_kernel_options::Uart;

enum : uint32_t
{
  Pl011_dr = 0x00,
  Pl011_fr = 0x18,
  Pl011_fr_busy = 0x08,
  Pl011_fr_txff = 0x20,
  Lsr_index = 5,
  Lsr_thre = 0x20,
  Lsr_temt = 0x40,

  Pm_offset = 0x100000, ///< power management, from the peripheral base
  Pm_rstc = 0x1c,
  Pm_wdog = 0x24,
  Pm_password = 0x5A000000,
  Pm_rstc_wrcfg_mask = 0x30,
  Pm_rstc_full_reset = 0x20,
  Wdog_ticks = 8,

  Poll_limit = 1u << 20,
};

volatile uint32_t &reg(uint32_t addr)
{
  return *reinterpret_cast<volatile uint32_t *>(static_cast<uintptr_t>(addr));
}

/* The console: a PL011 (register shift 0) or a 16550-style mini UART
   (registers four bytes apart). Plain values, set once at entry. */
uint32_t console_base;
bool console_is_16550;

uint32_t status_reg()
{
  return console_base + (console_is_16550 ? Lsr_index << 2 : Pl011_fr);
}
bool tx_ready(uint32_t status)
{
  return console_is_16550 ? (status & Lsr_thre) : !(status & Pl011_fr_txff);
}
bool tx_empty(uint32_t status)
{
  return console_is_16550 ? (status & Lsr_temt) : !(status & Pl011_fr_busy);
}

void uart_putc(char c)
{
  for (uint32_t n = 0; n < Poll_limit && !tx_ready(reg(status_reg())); ++n)
    ;
  reg(console_base) = static_cast<unsigned char>(c);
}

void uart_drain()
{
  for (uint32_t n = 0; n < Poll_limit && !tx_empty(reg(status_reg())); ++n)
    ;
}

bool is_peripheral_base(uint32_t base)
{
  return base == 0x20000000 || base == 0x3F000000 || base == 0xFE000000;
}

/* The SoC's peripheral base as the CPU tells it, should the options record
   describe no usable UART. */
uint32_t peripheral_base_from_midr(uint32_t midr)
{
  uint32_t part = (midr >> 4) & 0xfff;
  if ((part >> 8) == 0xc)
    return 0x3F000000;
  if ((part >> 8) == 0xd)
    return part == 0xd03 ? 0x3F000000 : 0xFE000000;
  return 0x20000000;
}

/* With "kchk_hold" on the command line the kernel stays, so that the bench
   can look at every CPU before it ends the board. */
[[noreturn]] void hold(Out &out)
{
  out.line("hold").end();
  uart_drain();
  for (;;)
    asm volatile("wfe" ::: "memory");
}

[[noreturn]] void watchdog_reset(uint32_t periph_base)
{
  uint32_t pm = periph_base + Pm_offset;
  reg(pm + Pm_wdog) = Pm_password | Wdog_ticks;
  reg(pm + Pm_rstc) = (reg(pm + Pm_rstc) & ~Pm_rstc_wrcfg_mask) | Pm_password | Pm_rstc_full_reset;
  for (;;)
    asm volatile("" ::: "memory");
}

}

extern "C" [[noreturn]] void kernel_main(Entry_state const *st)
{
  Q7_kernel_options::Options const *ko = &kernel_options;
  Uart const &u = ko->uart;
  uint32_t base = static_cast<uint32_t>(u.base_address);
  bool usable = u.access_type == Q7_kernel_options::Uart_type_mmio
                && (u.reg_shift == 0 || u.reg_shift == 2) && (u.base_address >> 32) == 0
                && is_peripheral_base(base & 0xff000000);
  Cpu_ids const live = read_cpu_ids();

  if (usable && !(ko->flags & Q7_kernel_options::F_noserial))
    {
      console_base = base;
      console_is_16550 = u.reg_shift == 2;
      Out out(uart_putc);
      report_hyp_state(out, &kip_page.kip);
      wake_secondary(out, &kip_page.kip);
      report_range_crc(out, &kip_page.kip);
      report(out, *st, &kip_page.kip, ko, live);
      if (has_word(kernel_cmdline(&kip_page.kip), "kchk_hold"))
        hold(out);
      uart_drain();
    }
  watchdog_reset(usable ? base & 0xff000000 : peripheral_base_from_midr(live.w[0]));
}

}
