/*
 * Runs the 16550 driver against a fake register block that logs accesses as text, in hex, and
 * compares that log, or the registers' final values, with the expected ones. A value given with
 * set is read again and again, while queued values are read first, one a read. Most tests begin
 * with Started, whose log is cleared after startup, so only the call under test shows. Counts of
 * status reads pin the limits of the driver's polling loops.
 */
#include <gtest/gtest.h>

#include "fake_regs.h"
#include "uart_16550.h"

using Q7::Uart_16550;
using W = std::vector<std::string>;

namespace {

// The driver goes on using the block passed to startup, so both live together here; regs is
// declared first and so outlives uart.
struct Started
{
  explicit Started(unsigned long base_rate = 115200, unsigned char ier = 0x08)
  : uart(base_rate, 0, ier, 0, 0)
  {
    uart.startup(&regs);
    regs.clear_log();
  }
  Fake_regs regs;
  Uart_16550 uart;
};

}

TEST(Uart_16550, startup_presets_registers_clears_status_and_drains)
{
  Fake_regs regs;
  Uart_16550 uart(31250000, 0, 0x08, 0x10, 0xc0);
  // The leading 0 answers the read that clears stale status; each LSR_DR then makes the drain
  // fetch one byte from register 0, and the last 0 ends it.
  regs.queue(Uart_16550::LSR, { 0, Uart_16550::LSR_DR, Uart_16550::LSR_DR, 0 });
  EXPECT_TRUE(uart.startup(&regs));
  EXPECT_EQ(regs.log, (W{ "w8 1=8", "w8 4=13", "w8 2=c1", "w8 3=3", "r8 6", "r8 2", "r8 0", "r8 5",
                          "r8 5", "r8 0", "r8 5", "r8 0", "r8 5" }));
}

TEST(Uart_16550, startup_drains_a_chattering_receiver_only_so_long)
{
  Fake_regs regs;
  Uart_16550 uart(0);
  regs.set(Uart_16550::LSR, Uart_16550::LSR_DR);
  uart.startup(&regs);
  // One read clears stale data, then the drain gives up after 5000000 bytes, so a stuck data-ready
  // bit cannot hang startup.
  EXPECT_EQ(regs.reads_of(Uart_16550::TRB), 1u + 5000000u);
}

TEST(Uart_16550, change_mode_table)
{
  struct Case
  {
    const char *name;
    unsigned long base_rate;
    unsigned mode, rate;
    uint8_t lcr_before;
    W writes;
  };
  // The divisor is base_rate / rate, cut to an integer: 31250000 / 115200 gives 271 = 0x10f,
  // written as 0=f and 1=1. Bit 7 of register 3 is set around these writes, since registers 0 and
  // 1 hold the divisor only then.
  const Case cases[] = {
    { "mode only", 115200, Uart_16550::MODE_8N1, Uart_16550::BAUD_NC, 0x1a, { "3=3" } },
    { "rate only", 115200, Uart_16550::MODE_NC, 115200, 0x03, { "3=83", "0=1", "1=0", "3=3" } },
    { "both",
      31250000,
      Uart_16550::MODE_8N1,
      115200,
      0x00,
      { "3=80", "0=f", "1=1", "3=0", "3=3" } },
    { "no clock: no divisor", 0, Uart_16550::MODE_8N1, 115200, 0x00, { "3=3" } },
    { "rate above clock: divisor 0",
      9600,
      Uart_16550::MODE_NC,
      115200,
      0x03,
      { "3=83", "0=0", "1=0", "3=3" } },
    { "bit 7 of the mode dropped", 0, 0x9b, Uart_16550::BAUD_NC, 0x00, { "3=1b" } },
    { "rate 0 keeps the divisor", 115200, Uart_16550::MODE_NC, 0, 0x03, {} },
  };
  for (auto const &c : cases)
    {
      Started s(c.base_rate);
      s.regs.set(Uart_16550::LCR, c.lcr_before);
      EXPECT_TRUE(s.uart.change_mode(c.mode, c.rate)) << c.name;
      EXPECT_EQ(s.regs.writes(), c.writes) << c.name;
    }
}

TEST(Uart_16550, non_blocking_get_char_without_data_leaves_ier_alone)
{
  Started s;
  EXPECT_EQ(s.uart.get_char(false), -1);
  EXPECT_TRUE(s.regs.writes().empty());
}

TEST(Uart_16550, get_char_masks_interrupts_while_reading_and_restores_them)
{
  Started s;
  // Differs from the 0x08 of startup, which proves that the value read before masking is restored,
  // not a preset.
  s.regs.set(Uart_16550::IER, 0x0f);
  s.regs.set(Uart_16550::LSR, Uart_16550::LSR_DR);
  s.regs.set(Uart_16550::TRB, 0xe9);
  EXPECT_EQ(s.uart.get_char(false), 0xe9) << "a byte above 0x7f is not negative";
  EXPECT_EQ(s.regs.writes(), (W{ "1=0", "1=f" }));
}

TEST(Uart_16550, non_blocking_write_to_a_full_holding_register)
{
  Started s;
  s.regs.set(Uart_16550::IER, 0x09);
  s.regs.set(Uart_16550::LSR, 0);
  EXPECT_EQ(s.uart.write("ab", 2, false), 0);
  EXPECT_EQ(s.regs.writes(), (W{ "1=0", "1=9" }));
}

TEST(Uart_16550, only_a_blocking_write_waits_for_the_transmitter_to_empty)
{
  for (bool blocking : { false, true })
    {
      Started s;
      s.regs.set(Uart_16550::LSR, Uart_16550::LSR_THRE); // room, never empty
      EXPECT_EQ(s.uart.write("ok", 2, blocking), 2);
      EXPECT_EQ(s.regs.writes(), (W{ "1=0", "0=6f", "0=6b", "1=8" }));
      unsigned lsr_reads = s.regs.reads_of(Uart_16550::LSR);
      // one room test per byte, one more room check per byte when not
      // blocking; the wait for an empty transmitter adds 5000001 polls
      EXPECT_EQ(lsr_reads, blocking ? 2u + 5000001u : 4u) << "blocking " << blocking;
    }
}

TEST(Uart_16550, a_transmitter_that_never_empties_is_waited_for_once)
{
  Started s;
  s.regs.set(Uart_16550::IER, 0x08);
  s.regs.set(Uart_16550::LSR, Uart_16550::LSR_THRE); // room, never empty
  // Both characters went out before the final wait timed out, hence 2 and not 0.
  EXPECT_EQ(s.uart.write("ok", 2, true), 2);
  EXPECT_TRUE(s.uart.dead());
  s.regs.clear_log();
  EXPECT_EQ(s.uart.write("ok", 2, true), 0);
  EXPECT_TRUE(s.regs.log.empty()) << "a dead UART is not touched";
}

TEST(Uart_16550, enable_rx_irq_reports_the_previous_state)
{
  Started s;
  s.regs.set(Uart_16550::IER, 0x08);
  EXPECT_FALSE(s.uart.enable_rx_irq(true));
  EXPECT_EQ(s.regs.get(Uart_16550::IER), 0x09u);
  EXPECT_TRUE(s.uart.enable_rx_irq(false));
  EXPECT_EQ(s.regs.get(Uart_16550::IER), 0x08u);
}

TEST(Uart_16550, shutdown_order)
{
  Started s;
  s.uart.shutdown();
  EXPECT_EQ(s.regs.writes(), (W{ "4=6", "2=0", "3=0", "1=0" }));
}
