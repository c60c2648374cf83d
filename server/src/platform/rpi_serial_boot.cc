/*
 * Serial boot on the Raspberry Pi: the console UART polled against the
 * system timer, the top of the first RAM bank as the receive window, and
 * the way into the received image for the parked CPUs and the boot CPU.
 */
#include <stdio.h>

#include "arch/arm/hyp.h"
#include "ARCH-arm/head.h"
#include "ARCH-arm/park.h"
#include "console.h"
#include "io_regblock.h"
#include "panic.h"
#include "platform/rpi.h"
#include "platform/rpi_mbox.h"
#include "platform/rpi_timer.h"
#include "poll_timeout_counter.h"
#include "serial_boot.h"
#include "uart_pl011.h"

extern char _start[], _end[];
extern "C" const uint32_t crt_end_bin_lsb; // the whole image's end, as the tool set it

namespace {

enum : uint32_t
{
  Page_mask = 0xfff,
  Release_wait_us = 100000, ///< for the parked CPUs to leave their loop
};

unsigned long page_up(unsigned long a)
{
  return (a + Page_mask) & ~static_cast<unsigned long>(Page_mask);
}

class Rpi_serial_boot final : public Serial_boot::Board
{
public:
  Rpi_serial_boot(uint32_t base, Q7::Uart_pl011 *pl011)
  : _base(base), _pl011(pl011), _timer(base + Rpi_timer_offset)
  {}

  /* The PL011 runs without FIFOs, one character deep: too little for a
     reader that also checks the clock and stores. The mini UART always
     has its eight. */
  void receiving(bool on) override
  {
    if (_pl011)
      _pl011->set_fifos(on);
  }

  int get_byte(uint32_t timeout_us) override
  {
    Q7::Time_limit limit(now_us(), timeout_us);
    for (;;)
      {
        int c = uart()->get_char(false);
        if (c >= 0)
          return c & 0xff; // the PL011 reports line errors above the byte
        if (limit.expired(now_us()))
          return -1;
      }
  }

  void put_byte(uint8_t byte) override
  {
    char c = static_cast<char>(byte);
    uart()->write(&c, 1);
  }

  uint32_t now_us() override { return _timer.read<uint32_t>(Rpi_timer_clo); }

  /*
   * Above the whole running image (its modules included), below the end of
   * the first RAM bank, where the firmware's own memory begins, and below
   * the device tree the firmware may have put there (r2).
   */
  Serial_boot::Window window() override
  {
    Serial_boot::Window w{ 0, 0, reinterpret_cast<unsigned long>(_start) };
    unsigned long image_end = reinterpret_cast<unsigned long>(_end);
    if (crt_end_bin_lsb > image_end)
      image_end = crt_end_bin_lsb;
    w.begin = page_up(image_end);

    Mbox_armmem mem(_base);
    if (!mem.call() || mem.size() == 0)
      return w; // empty: every offer is refused
    w.end = (static_cast<unsigned long>(mem.base()) + mem.size())
            & ~static_cast<unsigned long>(Page_mask);
    unsigned long dtb = boot_args.r[2];
    if (dtb >= w.begin && dtb < w.end)
      w.end = dtb & ~static_cast<unsigned long>(Page_mask);
    return w;
  }

  [[noreturn]] void enter(unsigned long addr) override
  {
    release_parked_cpus(addr);
    restore_exception_vectors();
    Arm::update_own_sctlr(Arm::Sctlr_mmu | Arm::Sctlr_dcache | Arm::Sctlr_icache, 0);
    Arm::make_new_code_visible();
    jump(addr);
  }

private:
  static bool parked(unsigned cpu) { return cpu_park_state[cpu] == PARK_PARKED; }

  static bool any_parked()
  {
    for (unsigned cpu = 0; cpu < PARK_CPUS; ++cpu)
      if (parked(cpu))
        return true;
    return false;
  }

  /*
   * The new image's copy to the link address overwrites the parking loop:
   * the CPUs waiting there go first, into the new image at its first byte,
   * as at power-on. Its entry code keeps them in a pen behind the received
   * image until the copy is done, then parks them in the new loader.
   */
  void release_parked_cpus(unsigned long addr)
  {
    if (!any_parked())
      return;
    cpu_park_release = addr;
    Arm::dsb();
    asm volatile("sev" ::: "memory");
    Q7::Time_limit limit(now_us(), Release_wait_us);
    while (any_parked())
      if (limit.expired(now_us()))
        for (unsigned cpu = 0; cpu < PARK_CPUS; ++cpu)
          if (parked(cpu))
            panic("Q7 serial boot: CPU %u did not leave the parking loop", cpu);
  }

  /// Into the image with the firmware's registers, in the mode the loader
  /// was entered in, interrupts masked.
  [[noreturn]] static void jump(unsigned long addr)
  {
    register uint32_t r0 asm("r0") = boot_args.r[0];
    register uint32_t r1 asm("r1") = boot_args.r[1];
    register uint32_t r2 asm("r2") = boot_args.r[2];
    register uint32_t r3 asm("r3") = boot_args.r[3];
    register unsigned long entry asm("r12") = addr;
    asm volatile("cpsid aif\n\t"
                 "bx    r12"
                 :
                 : "r"(r0), "r"(r1), "r"(r2), "r"(r3), "r"(entry)
                 : "memory");
    __builtin_unreachable();
  }

  uint32_t _base;
  Q7::Uart_pl011 *_pl011;
  Q7::Io_register_block_mmio _timer;
};

}

Serial_boot::Board *Platform_arm_rpi::serial_boot_board()
{
  static Rpi_serial_boot board(_base, _pl011);
  return &board;
}
