#include <gtest/gtest.h>

#include "fake_regs.h"
#include "platform/rpi.h"
#include "platform/rpi_console.h"
#include "uart_mini.h"

using W = std::vector<std::string>;

/* The firmware's pin set-up decides the console, the CPU type only without one. */
TEST(Rpi_console, the_uart_on_gpio14)
{
  struct Case
  {
    const char *name;
    uint32_t gpfsel1, aux_enables;
    Rpi_uart uart;
  };
  const Case cases[] = {
    { "reset state: inputs", 0, 0, Rpi_uart::None },
    { "ALT0: PL011", 4u << 12 | 4u << 15, 0, Rpi_uart::Pl011 },
    { "ALT5 and the mini UART enabled", 2u << 12 | 2u << 15, 1, Rpi_uart::Mini_uart },
    { "ALT5, mini UART disabled", 2u << 12 | 2u << 15, 6, Rpi_uart::None },
    { "GPIO 15 alone does not count", 4u << 15, 1, Rpi_uart::None },
    { "other pins' functions do not count", 0x3f000fffu | 4u << 12, 0, Rpi_uart::Pl011 },
    { "ALT3 (another function)", 7u << 12, 1, Rpi_uart::None },
  };
  for (auto const &c : cases)
    {
      Fake_regs gpio, aux;
      gpio.set(Rpi_gpfsel1, c.gpfsel1);
      aux.set(Rpi_aux_enables, c.aux_enables);
      EXPECT_EQ(rpi_uart_on_gpio14(gpio, aux), c.uart) << c.name;
    }
}

TEST(Rpi_console, routed_uart_replaces_the_cpu_type_choice)
{
  struct Case
  {
    const char *name;
    uint32_t midr;
    Rpi_uart uart;
    uint32_t base;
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

/* The mini UART's baud register: clock / (8 x baud) - 1, to the nearest. */
TEST(Uart_mini, divisor_from_the_core_clock)
{
  struct Case
  {
    const char *name;
    unsigned long base_rate;
    unsigned baud;
    W writes;
  };
  const Case cases[] = {
    { "250 MHz: 270.3 -> 270", 31250000, 115200, { "3=80", "0=e", "1=1", "3=0", "3=3" } },
    { "350 MHz: 379.8 -> 379", 43750000, 115200, { "3=80", "0=7b", "1=1", "3=0", "3=3" } },
    { "500 MHz: 541.5 -> 542", 62500000, 115200, { "3=80", "0=1e", "1=2", "3=0", "3=3" } },
    { "rate above the clock: 0", 1000, 115200, { "3=80", "0=0", "1=0", "3=0", "3=3" } },
  };
  for (auto const &c : cases)
    {
      Fake_regs regs;
      Q7::Uart_mini uart(c.base_rate, 0, 0x08, 0, 0);
      uart.startup(&regs);
      regs.set(Q7::Uart_16550::LCR, 0);
      regs.clear_log();
      uart.change_mode(Q7::Uart_16550::MODE_8N1, c.baud);
      EXPECT_EQ(regs.writes(), c.writes) << c.name;
    }
}
