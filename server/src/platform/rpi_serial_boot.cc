/*
 * Serial boot on the Raspberry Pi: the console UART polled against the
 * system timer and switched to a faster rate on request, the top of the RAM
 * bank the loader lies in as the receive window, and the way into the
 * received image for the parked CPUs and the boot CPU.
 */
#include <stdio.h>

#include "arch/arm/cache.h"
#include "arch/arm/hyp.h"
#include "ARCH-arm/head.h"
#include "ARCH-arm/park.h"
#include "console.h"
#include "io_regblock.h"
#include "koptions-def.h"
#include "mod_info.h"
#include "panic.h"
#include "platform/rpi.h"
#include "platform/rpi_mbox.h"
#include "platform/rpi_park_release.h"
#include "platform/rpi_timer.h"
#include "poll_timeout_counter.h"
#include "region.h"
#include "serial_boot.h"
#include "uart_pl011.h"
#include "udiv64.h"

extern char _start[], _end[];
extern "C" const uint32_t crt_end_bin_lsb; // the whole image's end, as the tool set it

namespace {

enum : uint32_t
{
  Page_mask = 0xfff,
  Release_wait_us = 1000000, ///< for the released CPUs to reach the new image
  Clock_uart = 2,            ///< the firmware's PL011 clock
  // PL011 (byte offsets)
  Pl011_dr = 0x00,
  Pl011_dr_errors = 0xf00, ///< overrun, break, parity, framing
  Pl011_ecr = 0x04,
  Pl011_fr = 0x18,
  Pl011_fr_busy = 0x08,
  Pl011_fr_rxfe = 0x10,
  Pl011_ibrd = 0x24,
  Pl011_fbrd = 0x28,
  Pl011_lcrh = 0x2c,
  Pl011_cr = 0x30,
  // The mini UART (byte offsets from its 16550 registers)
  Mini_io = 0x00,
  Mini_lsr = 0x14,
  Mini_lsr_data = 0x01,
  Mini_lsr_errors = 0x1e, ///< overrun (and the 16550's parity, framing, break)
  Mini_lsr_idle = 0x40,   ///< transmitter idle
  Mini_baud = 0x28,       ///< AUX_MU_BAUD
  Tx_idle_polls = 3000000,
  Pl011_fifo = 16, ///< receive FIFO, in characters
  Mini_fifo = 8,
  Bits_per_char = 10, ///< 8N1 with its start bit
};

/*
 * The receive loop's view of a UART (Serial_boot::receive_run()): its
 * registers as plain pointers and its bits as constants, so that a byte
 * costs two device reads and no call, with the loop's state in registers.
 */
struct Rx_base
{
  volatile uint32_t *status, *data, *clock;
};

/// poll() until a byte or Noise comes, at most `timeout_us`.
template <typename Rx>
int wait_for(const Rx &rx, uint32_t timeout_us);

/// The PL011 flags a character's errors in its data word.
struct Pl011_rx : Rx_base
{
  volatile uint32_t *clear;

  __attribute__((always_inline)) int poll() const
  {
    if (*status & Pl011_fr_rxfe)
      return Serial_boot::No_byte;
    uint32_t d = *data;
    if (!(d & Pl011_dr_errors))
      return static_cast<int>(d & 0xff);
    *clear = 0;
    return Serial_boot::Noise;
  }
  int wait(uint32_t timeout_us) const { return wait_for(*this, timeout_us); }
};

/// The mini UART flags them in its line status, read before the data.
struct Mini_rx : Rx_base
{
  __attribute__((always_inline)) int poll() const
  {
    uint32_t lsr = *status;
    if (!(lsr & Mini_lsr_data))
      return Serial_boot::No_byte;
    int c = static_cast<int>(*data & 0xff);
    return lsr & Mini_lsr_errors ? Serial_boot::Noise : c;
  }
  int wait(uint32_t timeout_us) const { return wait_for(*this, timeout_us); }
};

template <typename Rx>
int wait_for(const Rx &rx, uint32_t timeout_us)
{
  Q7::Time_limit limit(*rx.clock, timeout_us);
  for (;;)
    {
      int c = rx.poll();
      if (c != Serial_boot::No_byte || limit.expired(*rx.clock))
        return c;
    }
}

unsigned long page_up(unsigned long a)
{
  return (a + Page_mask) & ~static_cast<unsigned long>(Page_mask);
}

class Rpi_serial_boot final : public Serial_boot::Board
{
public:
  Rpi_serial_boot(uint32_t base, Q7::Uart_pl011 *pl011)
  : _base(base), _pl011(pl011), _timer(base + Rpi_timer_offset), _uart(kuart.base_address)
  {}

  /* The PL011 runs without FIFOs, one character deep: too little for a
     reader that also checks the clock and stores. The mini UART always
     has its eight. The console's rate is what the divisors hold now. */
  void receiving(bool on) override
  {
    if (_pl011)
      _pl011->set_fifos(on);
    if (!on)
      return;
    _setting = _console_setting = _pl011 ? reg(Pl011_ibrd) << 6 | (reg(Pl011_fbrd) & 0x3f)
                                         : reg(Mini_baud);
    uint32_t clock = uart_clock();
    if (clock && _console_setting)
      _console_rate = _pl011 ? static_cast<uint32_t>(
                        udiv64(uint64_t{ clock } * 4, _console_setting).quot)
                             : clock / 8 / (_console_setting + 1);
  }

  Serial_boot::Run receive_bytes(uint8_t *to, uint32_t n, uint32_t reg, uint32_t timeout_us,
                                 Serial_boot::Idle *idle) override
  {
    volatile uint32_t *clock = at(_timer, Rpi_timer_clo);
    if (_pl011)
      {
        Pl011_rx rx{ { at(_uart, Pl011_fr), at(_uart, Pl011_dr), clock }, at(_uart, Pl011_ecr) };
        return Serial_boot::receive_run(rx, to, n, reg, timeout_us, idle);
      }
    Mini_rx rx{ { at(_uart, Mini_lsr), at(_uart, Mini_io), clock } };
    return Serial_boot::receive_run(rx, to, n, reg, timeout_us, idle);
  }

  /// What the receive FIFO holds but one, at the current rate.
  uint32_t rx_slack_us() override
  {
    uint32_t rate = _setting == _console_setting ? _console_rate : _fast.rate;
    if (!rate)
      return 0;
    uint32_t chars = (_pl011 ? uint32_t{ Pl011_fifo } : uint32_t{ Mini_fifo }) - 1;
    return static_cast<uint32_t>(udiv64(uint64_t{ chars } * Bits_per_char * 1000000, rate).quot);
  }

  int get_byte(uint32_t timeout_us) override
  {
    Q7::Time_limit limit(now_us(), timeout_us);
    for (;;)
      {
        int c = poll_byte();
        if (c != Serial_boot::No_byte)
          return c;
        if (limit.expired(now_us()))
          return Serial_boot::No_byte;
      }
  }

  uint32_t rate_near(uint32_t baud) override
  {
    uint32_t clock = uart_clock();
    if (!clock)
      return 0;
    _fast = _pl011 ? Serial_boot::pl011_rate(clock, baud)
                   : Serial_boot::mini_uart_rate(clock, baud);
    return _fast.rate;
  }

  void set_rate(uint32_t baud) override
  {
    uint32_t setting = baud ? _fast.setting : _console_setting;
    if (setting == _setting)
      return;
    _setting = setting;
    wait_tx_idle();
    if (!_pl011)
      {
        set(Mini_baud, setting);
        return;
      }
    uint32_t cr = reg(Pl011_cr);
    set(Pl011_cr, 0);
    set(Pl011_ibrd, setting >> 6);
    set(Pl011_fbrd, setting & 0x3f);
    set(Pl011_lcrh, reg(Pl011_lcrh)); // latches the divisors
    set(Pl011_cr, cr);
  }

  void put_byte(uint8_t byte) override
  {
    char c = static_cast<char>(byte);
    if (Q7::Uart *u = uart()) // none once its transmitter died
      u->write(&c, 1);
  }

  uint32_t now_us() override { return _timer.read<uint32_t>(Rpi_timer_clo); }

  /*
   * Above the whole running image (its modules included), below the end of
   * the RAM bank it lies in as the RAM map has it ("-mem=", "-maxmem=" and
   * the firmware's answer), below every range reserved there and below the
   * device tree the firmware may have put there (r2).
   */
  Serial_boot::Window window() override
  {
    Serial_boot::Window w{ 0, 0, reinterpret_cast<unsigned long>(_start) };
    unsigned long image_end = reinterpret_cast<unsigned long>(_end);
    if (crt_end_bin_lsb > image_end)
      image_end = crt_end_bin_lsb;
    w.begin = page_up(image_end);

    Region *bank = ram.contains(Region(_start));
    if (!bank || bank->end() < w.begin || bank->end() >= 0xffffffffull)
      return w; // empty: every offer is refused
    w.end = static_cast<unsigned long>(bank->end() + 1) & ~static_cast<unsigned long>(Page_mask);
    for (const Region *r = regions.begin(); r < regions.end(); ++r)
      below(&w, static_cast<unsigned long>(r->begin()));
    below(&w, boot_args.r[2]);
    return w;
  }

  /*
   * The parked CPUs and the received image's entry code work with the MMU
   * and the data caches off: before the release, memory holds the whole
   * received image and nothing of the loader's stays in the data and
   * unified caches (a Cortex-A53 keeps fetched instructions in its L2,
   * which the set/way walk empties too). The instruction cache stays on,
   * emptied with the branch predictor: the image is entered as a kernel is.
   */
  [[noreturn]] void enter(unsigned long addr) override
  {
    restore_exception_vectors();
    Arm::caches_off_for_handover();
    release_parked_cpus(addr);
    Arm::make_new_code_visible();
    jump(addr);
  }

private:
  uint32_t reg(unsigned r) const { return _uart.read<uint32_t>(r); }
  static volatile uint32_t *at(const Q7::Io_register_block_mmio &regs, unsigned r)
  {
    return reinterpret_cast<volatile uint32_t *>(regs.addr(r));
  }

  /// The clock the UART's divisor divides, from the firmware; 0 without.
  uint32_t uart_clock() const
  {
    Mbox_clock_rate clock(_base, _pl011 ? uint32_t{ Clock_uart }
                                        : uint32_t{ Mbox_clock_rate::Clock_core });
    return clock.call() ? clock.rate() : 0;
  }
  void set(unsigned r, uint32_t v) const { _uart.write<uint32_t>(r, v); }

  int poll_byte() const
  {
    if (_pl011)
      {
        if (reg(Pl011_fr) & Pl011_fr_rxfe)
          return Serial_boot::No_byte;
        uint32_t d = reg(Pl011_dr);
        if (!(d & Pl011_dr_errors))
          return d & 0xff;
        set(Pl011_ecr, 0);
        return Serial_boot::Noise;
      }
    uint32_t lsr = reg(Mini_lsr);
    if (!(lsr & Mini_lsr_data))
      return Serial_boot::No_byte;
    int c = reg(Mini_io) & 0xff;
    return lsr & Mini_lsr_errors ? Serial_boot::Noise : c;
  }

  /// Every byte sent has left the transmitter (bounded: a dead UART).
  void wait_tx_idle() const
  {
    for (unsigned n = 0; n < Tx_idle_polls; ++n)
      if (_pl011 ? !(reg(Pl011_fr) & Pl011_fr_busy) : (reg(Mini_lsr) & Mini_lsr_idle))
        return;
  }

  /// The window ends below `a` when `a` lies inside it.
  static void below(Serial_boot::Window *w, unsigned long a)
  {
    if (a >= w->begin && a < w->end)
      w->end = a & ~static_cast<unsigned long>(Page_mask);
  }

  /*
   * The new image's copy to the link address overwrites the parking loop:
   * the CPUs waiting there go first, into the new image at its first byte,
   * as at power-on. Its entry code keeps them in a pen behind the received
   * image until the copy is done, then parks them in the new loader.
   *
   * A released CPU writes "LEFT" in the parking loop and still runs a few
   * instructions of it afterwards. One that reported in at the new image's
   * pen has run the new image's entry code: the old loop is behind it, and
   * the copy may overwrite it.
   */
  void release_parked_cpus(unsigned long addr)
  {
    const uint32_t *img = reinterpret_cast<const uint32_t *>(addr);
    unsigned long end = img[Image_header_end_word / 4]
                        + (addr - reinterpret_cast<unsigned long>(_start));
    Park_words words{ cpu_park_state, &cpu_park_release,
                      reinterpret_cast<const volatile uint32_t *>(((end + 7) & ~7ul) + PEN_SLOTS) };
    Park_port port{ _timer, Arm::dcache_clean_range, Arm::dcache_invalidate_range, send_event };
    int late = ::release_parked_cpus(port, words, addr, Release_wait_us);
    if (late >= 0)
      panic("Q7 serial boot: CPU %u did not reach the new image", static_cast<unsigned>(late));
  }

  static void send_event() { asm volatile("sev" ::: "memory"); }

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
  Q7::Io_register_block_mmio _timer, _uart;
  uint32_t _console_setting = 0, _setting = 0; ///< divisor settings: the console's, the current
  uint32_t _console_rate = 0;                  ///< the console's rate from its divisor, 0: unknown
  Serial_boot::Rate _fast = { 0, 0 };
};

}

Serial_boot::Board *Platform_arm_rpi::serial_boot_board()
{
  static Rpi_serial_boot board(_base, _pl011);
  return &board;
}
