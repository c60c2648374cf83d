/*
 * Runs tables of register values and CPU identifiers through the Raspberry Pi console code and
 * compares the outcome with fixed results. Pin functions, UART enables and the divisor select a
 * UART; that choice and the CPU's MIDR then give the base address, interrupt and clock. The baud
 * rate is tested in both directions, from rate to divisor for the mini UART and from divisors to
 * rate for the PL011. Register accesses go to fakes that log them, so a test can also check which
 * accesses did not happen.
 */
#include <gtest/gtest.h>

#include "fake_regs.h"
#include "platform/rpi.h"
#include "platform/rpi_console.h"
#include "uart_mini.h"

using W = std::vector<std::string>;

namespace {

/* A firmware that answers `rev` (0: no answer) and counts the questions. */
struct Firmware : Rpi_firmware_query
{
  explicit Firmware(uint32_t rev) : rev(rev) {}
  uint32_t revision() const override
  {
    ++asked;
    return rev;
  }
  uint32_t rev;
  // Mutable because revision() is const in the interface and still has to count its calls.
  mutable unsigned asked = 0;
};

}

/*
 * The firmware's pin set-up decides the console. Only a board that no
 * firmware set up (no divisor in the PL011, no board firmware's revision:
 * an emulated board entered directly) takes the CPU type's. The firmware is
 * asked only when the pins and the divisor leave the question open.
 */
TEST(Rpi_console, the_uart_on_gpio14_or_none)
{
  // A pin has three bits in GPFSEL1: GPIO 14 has bits 12 to 14, GPIO 15 has bits 15 to 17. The
  // value 4 selects ALT0, the PL011, and 2 selects ALT5, the mini UART.
  const uint32_t alt0 = 4u << 12 | 4u << 15, alt5 = 2u << 12 | 2u << 15;
  const Rpi_uart pl011 = Rpi_uart::Pl011, mini = Rpi_uart::Mini_uart, none = Rpi_uart::None;
  // A revision counts as a board's from 1000000000 on: with equal registers 999999999 still gets
  // the CPU type's choice, as does 0, while 1000000000 gives None.
  const uint32_t board = 1700000000, emulated = 346337, no_answer = 0;
  struct Case
  {
    const char *name;
    // Bit 0 of aux_enables turns on the mini UART and bit 0 of pl011_cr the PL011, so 6 and 0x300
    // mean off. A routed UART that is off gives None, not the other UART. In the fallback to
    // cpu_choice only the mini UART still needs its bit; the PL011 is taken even with 0x300.
    uint32_t gpfsel1, aux_enables, pl011_cr, pl011_ibrd;
    Rpi_uart cpu_choice;
    uint32_t firmware;
    Rpi_uart uart;
    bool asked;
  };
  const Case cases[] = {
    { "enable_uart=1, Pi 2: PL011", alt0, 0, 0x301, 26, pl011, board, pl011, false },
    { "disable-bt, Pi 3: PL011", alt0, 1, 0x301, 26, mini, board, pl011, false },
    { "ALT0, PL011 disabled", alt0, 1, 0x300, 26, pl011, board, none, false },
    { "ALT0 without a divisor is still routed", alt0, 1, 0x301, 0, mini, emulated, pl011, false },
    { "enable_uart=1, Pi 3: mini UART", alt5, 1, 0x301, 26, mini, board, mini, false },
    { "ALT5, mini UART disabled", alt5, 6, 0x301, 26, mini, board, none, false },
    { "enable_uart=0, Pi 3: inputs, AUX off", 0, 0, 0x301, 26, mini, board, none, false },
    { "enable_uart=0, Pi 2: inputs", 0, 0, 0x301, 1, pl011, board, none, false },
    { "enable_uart=0, Zero W: PL011 never programmed", 0, 0, 0x300, 0, pl011, board, none, true },
    { "enable_uart=0, Pi 2: PL011 left enabled, no divisor", 0, 1, 0x301, 0, pl011, board, none,
      true },
    { "enable_uart=0, Pi 3: AUX on, no divisor", 0, 1, 0x300, 0, mini, board, none, true },
    { "ALT3 (another function)", 7u << 12, 1, 0x301, 26, mini, board, none, false },
    { "GPIO 15 alone does not count", 4u << 15, 1, 0x301, 26, pl011, board, none, false },
    { "other pins' functions do not count", 0x3f000fffu | 4u << 12, 0, 0x301, 26, mini, board,
      pl011, false },
    { "as at reset, Pi 2: the PL011", 0, 1, 0x300, 0, pl011, emulated, pl011, true },
    { "as at reset, Pi 3: the mini UART", 0, 1, 0x300, 0, mini, emulated, mini, true },
    { "as at reset, AUX off: none", 0, 0, 0x300, 0, mini, emulated, none, true },
    { "a loader's PL011 (enabled, no divisor)", 0, 1, 0x301, 0, pl011, emulated, pl011, true },
    { "no answer from a firmware: the PL011", 0, 1, 0x300, 0, pl011, no_answer, pl011, true },
    { "revision just below a board's", 0, 1, 0x300, 0, pl011, 999999999, pl011, true },
    { "the smallest board revision", 0, 1, 0x300, 0, pl011, 1000000000, none, true },
  };
  for (auto const &c : cases)
    {
      Fake_regs gpio, aux, regs;
      gpio.set(Rpi_gpfsel1, c.gpfsel1);
      aux.set(Rpi_aux_enables, c.aux_enables);
      regs.set(Rpi_pl011_cr, c.pl011_cr);
      regs.set(Rpi_pl011_ibrd, c.pl011_ibrd);
      Firmware fw(c.firmware);
      EXPECT_EQ(rpi_console_uart(gpio, aux, regs, c.cpu_choice, fw), c.uart) << c.name;
      // The exact count also catches a second question to the firmware.
      EXPECT_EQ(fw.asked, c.asked ? 1u : 0u) << c.name;
      EXPECT_TRUE(gpio.writes().empty() && aux.writes().empty() && regs.writes().empty())
        << c.name << ": the choice only reads";
    }
}

TEST(Rpi_console, routed_uart_replaces_the_cpu_type_choice)
{
  struct Case
  {
    const char *name;
    uint32_t midr;
    // None keeps the CPU type's own choice: MIDR 0x410fd034 gives the mini UART with None, but the
    // PL011 when that one is routed.
    Rpi_uart uart;
    uint32_t base;
    // On the Pi 4 the same UART has a number 96 higher: 29 + 96 = 125 and 57 + 96 = 153.
    uint16_t irq;
    uint32_t clock;
    bool pl011;
  };
  const Case cases[] = {
    { "Pi Zero W: mini UART", 0x410fb767, Rpi_uart::Mini_uart, 0x20215040, 29, 31250000, false },
    { "CM3: PL011", 0x410fd034, Rpi_uart::Pl011, 0x3f201000, 57, 0, true },
    { "Pi 4, disable-bt: PL011 behind the GIC", 0x410fd083, Rpi_uart::Pl011, 0xfe201000, 153, 0,
      true },
    { "Pi 4, mini UART", 0x410fd083, Rpi_uart::Mini_uart, 0xfe215040, 125, 62500000, false },
    { "Pi 2, nothing routed: PL011", 0x410fc075, Rpi_uart::None, 0x3f201000, 57, 0, true },
    { "Pi 3, nothing routed: mini UART", 0x410fd034, Rpi_uart::None, 0x3f215040, 29, 31250000,
      false },
  };
  for (auto const &c : cases)
    {
      Rpi_generation g = Platform_arm_rpi::with_console(Platform_arm_rpi::generation(c.midr),
                                                        c.uart);
      EXPECT_EQ(g.uart_base, c.base) << c.name;
      EXPECT_EQ(g.uart_irq, c.irq) << c.name;
      EXPECT_EQ(g.uart_clock, c.clock) << c.name;
      EXPECT_EQ(g.pl011, c.pl011) << c.name;
      EXPECT_EQ(g.base, Platform_arm_rpi::generation(c.midr).base) << c.name;
    }
}

/* The mini UART's baud register: clock / (8 x baud) - 1, to the nearest,
   written to AUX_MU_BAUD (base + 0x68), never through the data register. */
TEST(Uart_mini, divisor_from_the_core_clock)
{
  struct Case
  {
    const char *name;
    // The core clock already divided by 8: 250 MHz gives 31250000. Then 31250000 / 115200 = 271.3,
    // less 1 is 270.3, and 270 is written as 0x10e. A rate below the baud rate must give 0 and not
    // wrap below it.
    unsigned long base_rate;
    unsigned baud;
    W writes;
  };
  const Case cases[] = {
    { "250 MHz: 270.3 -> 270", 31250000, 115200, { "a=10e", "3=3" } },
    { "350 MHz: 379.8 -> 379", 43750000, 115200, { "a=17b", "3=3" } },
    { "500 MHz: 541.5 -> 542", 62500000, 115200, { "a=21e", "3=3" } },
    { "rate above the clock: 0", 1000, 115200, { "a=0", "3=3" } },
  };
  for (auto const &c : cases)
    {
      Fake_regs regs;
      Q7::Uart_mini uart(c.base_rate, 0, 0x08, 0, 0);
      uart.startup(&regs);
      // With LCR at 0, the 3 expected in it comes from change_mode() and not from what startup()
      // left. Clearing the log makes log[0] and log[1] below the first two accesses of
      // change_mode().
      regs.set(Q7::Uart_16550::LCR, 0);
      regs.clear_log();
      uart.change_mode(Q7::Uart_16550::MODE_8N1, c.baud);
      EXPECT_EQ(regs.writes(), c.writes) << c.name;
      EXPECT_EQ(regs.log.front(), "r8 3") << c.name;
      // writes() gives no access width, so the raw log is compared: "a=10e" without its first two
      // characters becomes "w32 a=10e".
      EXPECT_EQ(regs.log[1], "w32 a=" + c.writes[0].substr(2)) << c.name << ": a 32-bit write";
    }
}

/* The record's rate: the PL011's divisors at the clock the firmware reports. */
TEST(Rpi_console, pl011_line_speed_from_its_divisors)
{
  struct Case
  {
    const char *name;
    // The rate is clock / (16 x (ibrd + fbrd / 64)): 48000000 / (16 x 26.046875) = 115177, which
    // is reported as the standard 115200. A rate near no standard one stays as computed, and a
    // clock or divisor of 0 gives 115200.
    uint32_t ibrd, fbrd, clock, baud;
  };
  const Case cases[] = {
    { "48 MHz, 115200 rounded: 115177", 26, 3, 48000000, 115200 },
    { "48 MHz, 115200 truncated", 26, 2, 48000000, 115200 },
    { "3 MHz (old firmware), 115200", 1, 40, 3000000, 115200 },
    { "48 MHz, 921600", 3, 16, 48000000, 921600 },
    { "48 MHz, 9600", 312, 32, 48000000, 9600 },
    { "48 MHz, no standard rate: 100000", 30, 0, 48000000, 100000 },
    { "clock unknown", 26, 3, 0, 115200 },
    { "no divisor", 0, 0, 48000000, 115200 },
    { "a reported 1 GHz", 26, 3, 1000000000, 2399520 },
  };
  for (auto const &c : cases)
    EXPECT_EQ(Platform_arm_rpi::pl011_baud(c.ibrd, c.fbrd, c.clock), c.baud) << c.name;
}
