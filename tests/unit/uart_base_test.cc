/*
 * Checks the parts that the UART drivers share: the memory-mapped register block, the
 * width-selecting access templates, the poll counter and the generic write loop. The register
 * block works on a plain array, and the templates on the logging fake. Fake_tx_uart stands for a
 * driver, so that generic_write can be watched through the characters it sends, its room checks
 * and its waits for the transmitter to drain.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "fake_regs.h"
#include "io_regblock.h"
#include "poll_timeout_counter.h"
#include "uart_base.h"

using Q7::Io_register_block_mmio;
using Q7::Poll_timeout_counter;

TEST(Io_register_block_mmio, register_address_is_base_plus_shifted_index)
{
  EXPECT_EQ(Io_register_block_mmio(0x1000, 2).addr(3), 0x100cul);
  EXPECT_EQ(Io_register_block_mmio(0x1000, 0).addr(0x18), 0x1018ul);
}

TEST(Io_register_block_mmio, accesses_have_the_width_of_the_value_type)
{
  // Shift 2 puts register 1 at mem[4], 2 at mem[8] and 3 at mem[12]; the alignment makes the
  // 32-bit access valid. The byte checks expect a little-endian host: 0xd4, the low byte, comes
  // first.
  alignas(4) uint8_t mem[16] = {};
  Io_register_block_mmio regs(reinterpret_cast<unsigned long>(mem), 2);
  regs.write<uint32_t>(1, 0xa1b2c3d4);
  regs.write<uint8_t>(2, 0x55);
  regs.write<uint16_t>(3, 0x6677);
  EXPECT_EQ(mem[4], 0xd4);
  EXPECT_EQ(mem[7], 0xa1);
  EXPECT_EQ(mem[8], 0x55);
  EXPECT_EQ(mem[9], 0x00) << "an 8-bit write touched the next byte";
  EXPECT_EQ(regs.read<uint16_t>(3), 0x6677);
  EXPECT_EQ(regs.read<uint8_t>(1), 0xd4);
  EXPECT_EQ(regs.read<uint32_t>(1), 0xa1b2c3d4u);
}

TEST(Io_register_block, templates_pick_the_operation_of_the_width)
{
  Fake_regs regs;
  regs.write<uint8_t>(1, 2);
  regs.write<uint32_t>(3, 4);
  regs.read<uint32_t>(5);
  regs.read<uint8_t>(6);
  EXPECT_EQ(regs.log, (std::vector<std::string>{ "w8 1=2", "w32 3=4", "r32 5", "r8 6" }));
}

TEST(Poll_timeout_counter, a_true_condition_is_tried_n_plus_one_times)
{
  Poll_timeout_counter c(3000000);
  unsigned trues = 0;
  // The call that returns false is the one after the 3000000 counted ones, so a condition that
  // stays true is evaluated 3000001 times. The read counts in the driver tests rest on this.
  while (c.test(true))
    ++trues;
  EXPECT_EQ(trues, 3000000u);
  EXPECT_TRUE(c.timed_out());
}

TEST(Poll_timeout_counter, a_false_condition_ends_at_once_without_counting)
{
  Poll_timeout_counter c(2);
  EXPECT_FALSE(c.test(false));
  EXPECT_TRUE(c.test(true));
  EXPECT_TRUE(c.test(true));
  EXPECT_FALSE(c.test(true));
}

namespace {

/* A driver whose transmitter has room for `room` characters, then none. */
struct Fake_tx_uart : Q7::Uart
{
  bool startup(const Q7::Io_register_block *) override { return true; }
  void shutdown() override {}
  bool change_mode(Transfer_mode, Baud_rate) override { return true; }
  int get_char(bool) const override { return -1; }
  int char_avail() const override { return 0; }
  int write(const char *s, unsigned long n, bool blocking) const override
  {
    // The template argument lets the generic loop find tx_avail, out_char and wait_tx_done in this
    // class.
    return generic_write<Fake_tx_uart>(s, n, blocking);
  }

  int tx_avail() const
  {
    ++avail_checks;
    // Room is compared with all characters sent so far, so a full transmitter stays full until a
    // test raises room.
    return sent.size() < room;
  }
  void out_char(char c) const { sent += c; }
  void wait_tx_done() const { ++done_waits; }

  unsigned long room = ~0ul;
  mutable std::string sent;
  mutable unsigned long avail_checks = 0;
  mutable int done_waits = 0;
};

}

TEST(Generic_write, table_of_blocking_modes_and_transmitter_room)
{
  struct Case
  {
    const char *name;
    const char *text;
    bool blocking;
    unsigned long room;
    int ret;
    const char *sent;
    int done_waits;
  };
  const Case cases[] = {
    { "nothing to send, blocking", "", true, ~0ul, 0, "", 1 },
    { "nothing to send, not blocking", "", false, ~0ul, 0, "", 0 },
    { "all sent, blocking", "abc", true, ~0ul, 3, "abc", 1 },
    { "all sent, not blocking", "abc", false, ~0ul, 3, "abc", 0 },
    { "full at once, not blocking", "abc", false, 0, 0, "", 0 },
    { "full after two, not blocking", "abcd", false, 2, 2, "ab", 0 },
  };
  for (auto const &c : cases)
    {
      Fake_tx_uart u;
      u.room = c.room;
      EXPECT_EQ(u.write(c.text, std::string(c.text).size(), c.blocking), c.ret) << c.name;
      EXPECT_EQ(u.sent, c.sent) << c.name;
      EXPECT_EQ(u.done_waits, c.done_waits) << c.name;
    }
}

/* One character's wait, in the whole life of the UART, then silence. */
TEST(Generic_write, a_transmitter_without_room_costs_one_wait_then_takes_nothing)
{
  for (bool blocking : { true, false })
    {
      Fake_tx_uart u;
      u.room = 1;
      // With room for "x" only, a blocking write waits for "y", times out, sends it anyway and
      // drops "z". A non-blocking write stops before "y".
      EXPECT_EQ(u.write("xyz", 3, blocking), blocking ? 2 : 1) << blocking;
      EXPECT_EQ(u.sent, blocking ? "xy" : "x") << "the character waited for still goes out";
      // Blocking: one check for "x", 3000001 for "y". Not blocking: two checks for "x", one failed
      // check for "y".
      EXPECT_EQ(u.avail_checks, blocking ? 1 + 3000001ul : 3ul) << blocking;
      EXPECT_EQ(u.done_waits, 0) << "no wait for the transmitter to drain";
      EXPECT_EQ(u.dead(), blocking) << "a non-blocking write gives up without waiting";

      u.avail_checks = 0;
      u.room = ~0ul; // even once it would take characters again
      EXPECT_EQ(u.write("ab", 2, true), blocking ? 0 : 2);
      EXPECT_EQ(u.avail_checks, blocking ? 0ul : 2ul) << "a dead UART is not looked at";
    }
}

TEST(Uart, mode_and_rate_are_all_ones_after_construction)
{
  Fake_tx_uart u;
  EXPECT_EQ(u.mode(), 0xffffffffu);
  EXPECT_EQ(u.rate(), 0xffffffffu);
}
