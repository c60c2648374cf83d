/*
 * Checks the PL011 driver by the order and the values of its register accesses, recorded by a fake
 * register block with the offsets in hex. The tests follow a UART from startup through mode
 * changes, reading, writing and interrupt control to shutdown. Two rules run through them: the
 * line is set up only while the UART is disabled, after pending output has drained, and one
 * transmit wait that times out marks the UART dead, after which write touches no register.
 */
#include <gtest/gtest.h>

#include "fake_regs.h"
#include "uart_pl011.h"

using Q7::Uart_pl011;
using W = std::vector<std::string>;

TEST(Uart_pl011, startup_without_clock_leaves_the_divisors_alone)
{
  Fake_regs regs;
  Uart_pl011 uart(0);
  regs.set(Uart_pl011::UART01x_FR, Uart_pl011::UART01x_FR_TXFE);
  EXPECT_TRUE(uart.startup(&regs));
  // A clock of 0 means that the rate is unknown, so no write to 24 or 28 appears and whatever
  // divisors are set stay in force.
  EXPECT_EQ(regs.writes(), (W{ "30=0", "2c=60", "38=0", "30=301" }));
}

TEST(Uart_pl011, startup_with_48mhz_programs_115200_baud)
{
  Fake_regs regs;
  Uart_pl011 uart(48000000);
  uart.startup(&regs);
  // The divisor is the clock / (16 * rate) in steps of 1/64: 4 * 48000000 / 115200 = 1666.67, cut
  // to 1666 = 26 * 64 + 2, so 24=1a and 28=2. Line control at 2c must follow, because the PL011
  // takes over new divisors only with a write to that register.
  EXPECT_EQ(regs.writes(), (W{ "30=0", "28=2", "24=1a", "2c=60", "38=0", "30=301" }));
}

/*
 * Line control changes only on a disabled, idle UART; a disabled UART sends
 * nothing, so what the firmware left in the FIFO goes out first, while it
 * is enabled: the wait for TXFE (and BUSY clear) comes before CR = 0.
 */
TEST(Uart_pl011, reprogramming_waits_for_the_fifo_to_drain_while_enabled)
{
  const uint32_t busy = Uart_pl011::UART01x_FR_BUSY, txfe = Uart_pl011::UART01x_FR_TXFE;
  // Keeps the reads of FR (18) and CR (30) and each write, so the order of waiting and programming
  // can be compared without the other reads.
  auto programming = [](Fake_regs const &regs) {
    W seen;
    for (auto const &a : regs.log)
      if (a == "r32 18" || a == "r32 30" || a.rfind("w32 ", 0) == 0)
        seen.push_back(a);
    return seen;
  };
  {
    Fake_regs regs;
    Uart_pl011 uart(48000000);
    regs.set(Uart_pl011::UART011_CR, 0x301); // as the firmware left it
    regs.set(Uart_pl011::UART01x_FR, txfe);
    // The first value has characters in the FIFO, the second an empty FIFO with the last character
    // still shifting out. The third read falls back to plain TXFE and ends the wait.
    regs.queue(Uart_pl011::UART01x_FR, { busy, txfe | busy }); // FIFO, then the last character
    uart.startup(&regs);
    EXPECT_EQ(programming(regs), (W{ "r32 30", "r32 18", "r32 18", "r32 18", "w32 30=0", "w32 28=2",
                                     "w32 24=1a", "w32 2c=60", "w32 38=0", "w32 30=301" }));
  }
  {
    Fake_regs regs;
    Uart_pl011 uart(0);
    uart.startup(&regs);
    regs.set(Uart_pl011::UART01x_FR, txfe);
    regs.queue(Uart_pl011::UART01x_FR, { 0 });
    regs.clear_log();
    uart.change_mode(3, 9600);
    EXPECT_EQ(programming(regs),
              (W{ "r32 30", "r32 30", "r32 18", "r32 18", "w32 30=0", "w32 2c=70", "w32 30=301" }));
  }
}

TEST(Uart_pl011, a_disabled_uart_is_not_waited_for)
{
  Fake_regs regs;
  Uart_pl011 uart(0);
  regs.set(Uart_pl011::UART011_CR, 0x300); // the reset value: TXE, RXE, not enabled
  // BUSY never clears here, so a wait would run to its limit; CR without the enable bit must
  // prevent even one read of FR.
  regs.set(Uart_pl011::UART01x_FR, Uart_pl011::UART01x_FR_BUSY);
  EXPECT_TRUE(uart.startup(&regs));
  EXPECT_EQ(regs.reads_of(Uart_pl011::UART01x_FR), 0u);
  EXPECT_EQ(regs.get(Uart_pl011::UART011_CR), 0x301u);
}

TEST(Uart_pl011, a_fifo_that_never_drains_does_not_stop_the_start)
{
  Fake_regs regs;
  Uart_pl011 uart(0);
  regs.set(Uart_pl011::UART011_CR, 0x301);
  regs.set(Uart_pl011::UART01x_FR, Uart_pl011::UART01x_FR_BUSY);
  EXPECT_TRUE(uart.startup(&regs));
  // The counter lets 3000000 failed polls pass and stops on the next one. Startup still returns
  // true, since a stuck transmitter must not stop the boot.
  EXPECT_EQ(regs.reads_of(Uart_pl011::UART01x_FR), 3000001u);
  EXPECT_EQ(regs.get(Uart_pl011::UART011_CR), 0x301u);

  // That was the UART's one wait: it is dead, and not waited for again.
  EXPECT_TRUE(uart.dead());
  regs.clear_log();
  EXPECT_EQ(uart.write("ab", 2, true), 0);
  EXPECT_TRUE(regs.log.empty());
  uart.change_mode(0, 115200);
  EXPECT_EQ(regs.reads_of(Uart_pl011::UART01x_FR), 0u);
  EXPECT_EQ(regs.writes(), (W{ "30=0", "2c=70", "30=301" })) << "the line set up all the same";
}

/* Each kind of transmit wait that times out ends the UART's output. */
TEST(Uart_pl011, one_timed_out_transmit_wait_and_the_uart_is_dead)
{
  struct Case
  {
    const char *name;
    uint32_t fr;
    unsigned fr_reads;
    W writes;
  };
  const Case cases[] = {
    // the character goes out after its wait, no wait for the FIFO to drain
    { "FIFO full for good", Uart_pl011::UART01x_FR_TXFF, 3000001, { "0=61" } },
    // room check, room check, then the wait for BUSY to clear
    { "busy for good", Uart_pl011::UART01x_FR_BUSY, 2 + 3000001, { "0=61", "0=62" } },
  };
  for (auto const &c : cases)
    {
      Fake_regs regs;
      Uart_pl011 uart(0);
      uart.startup(&regs);
      EXPECT_FALSE(uart.dead()) << c.name;
      // Set only after startup, so that the timeout belongs to the write that follows.
      regs.set(Uart_pl011::UART01x_FR, c.fr);
      regs.clear_log();
      uart.write("ab", 2, true);
      EXPECT_EQ(regs.reads_of(Uart_pl011::UART01x_FR), c.fr_reads) << c.name;
      EXPECT_EQ(regs.writes(), c.writes) << c.name;
      EXPECT_TRUE(uart.dead()) << c.name;
      regs.clear_log();
      EXPECT_EQ(uart.write("cd", 2, true), 0) << c.name;
      EXPECT_TRUE(regs.log.empty()) << c.name;
    }
}

TEST(Uart_pl011, set_rate_truncates_the_fraction)
{
  Fake_regs regs;
  Uart_pl011 uart(3000000);
  uart.startup(&regs);
  regs.clear_log();
  // 4 * 3000000 / 115200 = 104.17, cut to 104 = 1 * 64 + 40, hence 24=1 and 28=28. The method
  // writes the divisors alone; CR and line control are left to its callers.
  uart.set_rate(115200);
  EXPECT_EQ(regs.writes(), (W{ "28=28", "24=1" }));
}

TEST(Uart_pl011, change_mode_turns_fifos_on_and_restores_control)
{
  // Each mode gives the same line control value 0x70, eight data bits with the FIFOs on: the mode
  // argument does not change the line format.
  for (unsigned mode : { 0u, 3u, 0x1au, 0xffffffffu })
    {
      Fake_regs regs;
      Uart_pl011 uart(0);
      uart.startup(&regs);
      // Unlike the 0x301 that startup writes, so the test tells a restored CR from a preset one.
      regs.set(Uart_pl011::UART011_CR, 0x281);
      regs.set(Uart_pl011::UART01x_FR, Uart_pl011::UART01x_FR_TXFE); // drained
      regs.clear_log();
      EXPECT_TRUE(uart.change_mode(mode, 9600));
      EXPECT_EQ(regs.writes(), (W{ "30=0", "2c=70", "30=281" })) << "mode " << mode;
    }
}

TEST(Uart_pl011, change_mode_with_clock_reprograms_the_rate_while_disabled)
{
  Fake_regs regs;
  Uart_pl011 uart(48000000);
  uart.startup(&regs);
  regs.set(Uart_pl011::UART01x_FR, Uart_pl011::UART01x_FR_TXFE);
  regs.clear_log();
  uart.change_mode(3, 9600);
  // 4 * 48000000 / 9600 = 20000 = 312 * 64 + 32, hence 24=138 and 28=20.
  EXPECT_EQ(regs.writes(), (W{ "30=0", "28=20", "24=138", "2c=70", "30=301" }));
}

TEST(Uart_pl011, get_char_without_data_returns_minus_one_and_clears_nothing)
{
  Fake_regs regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.set(Uart_pl011::UART01x_FR, Uart_pl011::UART01x_FR_RXFE);
  regs.clear_log();
  EXPECT_EQ(uart.get_char(false), -1);
  EXPECT_TRUE(regs.writes().empty());
}

TEST(Uart_pl011, get_char_returns_the_data_word_with_its_error_flags)
{
  Fake_regs regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.set(Uart_pl011::UART01x_DR, 0x141); // 'A' with a framing error
  regs.clear_log();
  // The flags sit above bit 7, so a caller that wants only the character has to mask the result
  // with 0xff.
  EXPECT_EQ(uart.get_char(false), 0x141);
  EXPECT_EQ(regs.writes(), (W{ "4=ff" }));
}

TEST(Uart_pl011, blocking_get_char_waits_for_data)
{
  Fake_regs regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  // 0x10 is the receive-FIFO-empty flag: three polls find nothing, and the fourth reads the
  // register's own value, where the flag is clear.
  regs.queue(Uart_pl011::UART01x_FR, { 0x10, 0x10, 0x10 });
  regs.set(Uart_pl011::UART01x_DR, 'k');
  EXPECT_EQ(uart.get_char(true), 'k');
  EXPECT_EQ(regs.reads_of(Uart_pl011::UART01x_FR), 4u);
}

TEST(Uart_pl011, enable_rx_irq_touches_only_receive_and_timeout)
{
  struct Case
  {
    bool enable;
    uint32_t imsc_before, imsc_after;
  };
  // 0x50 is the receive bit 0x10 plus the receive timeout bit 0x40: 0x7f0 without them is 0x7a0.
  for (auto c : { Case{ false, 0x7f0, 0x7a0 }, Case{ true, 0, 0x50 } })
    {
      Fake_regs regs;
      Uart_pl011 uart(0);
      uart.startup(&regs);
      regs.set(Uart_pl011::UART011_IMSC, c.imsc_before);
      regs.clear_log();
      // The result is true in both cases, so unlike the 16550's it does not tell the previous
      // state.
      EXPECT_TRUE(uart.enable_rx_irq(c.enable));
      EXPECT_EQ(regs.get(Uart_pl011::UART011_IMSC), c.imsc_after);
      // The first write clears pending interrupts except receive and timeout (0xffff without
      // 0x50), so a character that already waits is not lost to the clearing.
      EXPECT_EQ(regs.writes().front(), "44=ffaf");
    }
}

TEST(Uart_pl011, shutdown_masks_clears_and_disables)
{
  Fake_regs regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  uart.shutdown();
  EXPECT_EQ(regs.writes(), (W{ "38=0", "44=ffff", "30=0" }));
}

TEST(Uart_pl011, write_sends_bytes_and_waits_until_idle_when_blocking)
{
  Fake_regs regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.clear_log();
  regs.queue(Uart_pl011::UART01x_FR, { Uart_pl011::UART01x_FR_TXFF, 0 });
  // The escape \xe9 ends at "z" because that is no hex digit; a letter from a to f there would
  // become part of it.
  EXPECT_EQ(uart.write("\xe9z", 2, true), 2);
  EXPECT_EQ(regs.writes(), (W{ "0=e9", "0=7a" })) << "bytes above 0x7f must not sign-extend";
  // room check, room check, room check, busy check
  EXPECT_EQ(regs.reads_of(Uart_pl011::UART01x_FR), 4u);
}

TEST(Uart_pl011, non_blocking_write_to_a_full_fifo_sends_nothing)
{
  Fake_regs regs;
  Uart_pl011 uart(0);
  uart.startup(&regs);
  regs.set(Uart_pl011::UART01x_FR, Uart_pl011::UART01x_FR_TXFF);
  regs.clear_log();
  EXPECT_EQ(uart.write("ab", 2, false), 0);
  EXPECT_TRUE(regs.writes().empty());
}
