/*
 * Checks how a platform is picked from the link-time table and how the Raspberry Pi code turns a
 * CPU id into addresses and a console record. The selection tests fill the table with fakes that
 * log their calls, run iterate_platforms() and compare the selected platform and the logs. The
 * generation tests need no table: they pass MIDR values to static functions and read the returned
 * record or the global console fields.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "fake_platform.h"
#include "koptions-def.h"
#include "platform.h"
#include "platform/rpi.h"

namespace {

/* Fills the link-time table for one test and clears the selection. */
struct Table
{
  // Slots behind the given entries are null. The entries keep their order, which is the probing
  // order, and must fit in host_platform_table.
  Table(std::initializer_list<Platform_base *> entries)
  {
    std::fill(std::begin(host_platform_table), std::end(host_platform_table), nullptr);
    unsigned i = 0;
    for (auto *e : entries)
      host_platform_table[i++] = e;
    Platform_base::platform = nullptr;
  }
  // The entries point at objects local to a test, so neither the table nor the selection may keep
  // them afterwards. Declare the Table behind its platforms, so that it is destroyed first.
  ~Table()
  {
    std::fill(std::begin(host_platform_table), std::end(host_platform_table), nullptr);
    Platform_base::platform = nullptr;
  }
};

struct Checking_platform : Fake_platform
{
  void init() override
  {
    // Taken before the base class logs its call, so it shows the selection as init() finds it.
    selected_at_init = Platform_base::platform;
    Fake_platform::init();
  }
  Platform_base *selected_at_init = nullptr;
};

using Calls = std::vector<std::string>;

}

TEST(Iterate_platforms, a_null_entry_is_skipped)
{
  Checking_platform p;
  Table t{ nullptr, &p };
  Platform_base::iterate_platforms();
  EXPECT_EQ(Platform_base::platform, &p);
  EXPECT_EQ(p.calls, (Calls{ "probe", "init" }));
  EXPECT_EQ(p.selected_at_init, &p) << "init runs with the platform already selected";
}

TEST(Iterate_platforms, the_first_taker_wins_and_the_rest_are_not_probed)
{
  Fake_platform no, first, second;
  no.accept = false;
  Table t{ &no, &first, &second };
  Platform_base::iterate_platforms();
  EXPECT_EQ(Platform_base::platform, &first);
  EXPECT_EQ(no.calls, (Calls{ "probe" }));
  EXPECT_EQ(first.calls, (Calls{ "probe", "init" }));
  EXPECT_TRUE(second.calls.empty());
}

TEST(Iterate_platforms, without_a_taker_nothing_is_selected)
{
  Fake_platform a, b;
  a.accept = b.accept = false;
  // The empty table comes first and probes nobody, so the single "probe" logged by a belongs to
  // the second round.
  for (bool empty : { true, false })
    {
      Table t = empty ? Table{} : Table{ &a, &b };
      Platform_base::iterate_platforms();
      EXPECT_EQ(Platform_base::platform, nullptr);
    }
  EXPECT_EQ(a.calls, (Calls{ "probe" }));
}

TEST(Platform_base, default_address_conversions_change_only_the_width)
{
  Fake_platform p;
  EXPECT_EQ(p.to_phys(0xffffffffu), 0xffffffffull);
  // Only the low 32 bits survive, so 4 GiB becomes 0 and 0x123456789 becomes 0x23456789.
  EXPECT_EQ(p.to_virt(0x100000000ull), 0ul);
  EXPECT_EQ(p.to_virt(0x123456789ull), 0x23456789ul);
}

TEST(Rpi_generation, midr_selects_generation_peripherals_and_console)
{
  struct Case
  {
    uint32_t midr;
    unsigned ver;
    uint32_t base, uart;
    uint16_t irq;
    uint32_t clock;
    bool pl011;
  };
  // The part number in bits 15-4 decides: 0x412fd03f has another variant and revision than
  // 0x410fd034, but the same 0xd03. The UART lies at a fixed offset from the base, 0x201000 for
  // the PL011 and 0x215040 for the other console.
  const Case cases[] = {
    { 0x410fb767, 1, 0x20000000, 0x20201000, 57, 0, true },          // ARM1176
    { 0x410fc075, 2, 0x3f000000, 0x3f201000, 57, 0, true },          // Cortex-A7
    { 0x410fd034, 3, 0x3f000000, 0x3f215040, 29, 31250000, false },  // Cortex-A53
    { 0x410fd083, 4, 0xfe000000, 0xfe215040, 125, 62500000, false }, // Cortex-A72
    { 0x412fd03f, 3, 0x3f000000, 0x3f215040, 29, 31250000, false },  // revisions do not count
    { 0x00000000, 1, 0x20000000, 0x20201000, 57, 0, true },          // unknown: the first
  };
  for (auto const &c : cases)
    {
      Rpi_generation g = Platform_arm_rpi::generation(c.midr);
      EXPECT_EQ(Platform_arm_rpi::rpi_ver(c.midr), c.ver) << std::hex << c.midr;
      EXPECT_EQ(g.ver, c.ver);
      EXPECT_EQ(g.base, c.base) << std::hex << c.midr;
      EXPECT_EQ(g.uart_base, c.uart);
      EXPECT_EQ(g.uart_irq, c.irq);
      EXPECT_EQ(g.uart_clock, c.clock);
      EXPECT_EQ(g.pl011, c.pl011);
    }
}

TEST(Rpi_generation, console_description_for_the_kernel)
{
  using namespace Q7_kernel_options;
  struct Case
  {
    uint32_t midr;
    uint8_t shift;
    Rpi_uart uart;
    uint32_t flags; ///< added to F_serial_esc
  };
  // Without a console the record reads as with "-noserial" on the same
  // board: the UART described, and F_noserial.
  for (auto c : { Case{ 0x410fc075, 0, Rpi_uart::Pl011, 0x700000 },
                  Case{ 0x410fd083, 2, Rpi_uart::Mini_uart, 0x700000 },
                  Case{ 0x410fd034, 2, Rpi_uart::None, 0x700000 | F_noserial },
                  Case{ 0x410fc075, 0, Rpi_uart::None, 0x700000 | F_noserial } })
    {
      // The pattern shows which fields are written: variant must still read 0xa5 afterwards.
      std::memset(&kuart, 0xa5, sizeof(kuart));
      // Starts with one flag set, so that overwriting the flags instead of adding to them would be
      // noticed.
      kuart_flags = F_serial_esc;
      Rpi_generation g = Platform_arm_rpi::generation(c.midr);
      Platform_arm_rpi::describe_console(g, c.uart);
      EXPECT_EQ(kuart.base_address, g.uart_base);
      EXPECT_EQ(kuart.baud, 115200u);
      EXPECT_EQ(kuart.irqno, g.uart_irq);
      EXPECT_EQ(kuart.base_baud, g.uart_clock);
      // The shift follows the board and not the chosen UART: with Rpi_uart::None it is still 2 on
      // the Cortex-A53 and 0 on the Cortex-A7.
      EXPECT_EQ(kuart.reg_shift, c.shift);
      EXPECT_EQ(kuart.access_type, Uart_type_mmio);
      EXPECT_EQ(kuart.variant, 0xa5) << "variant is not written";
      EXPECT_EQ(kuart_flags, uint32_t(F_serial_esc | c.flags)) << "flags are added to";
    }
  Rpi_generation g = Platform_arm_rpi::generation(0x410fc075);
  // A speed in the generation record replaces the 115200 that the loop above saw for records left
  // as generation() returns them.
  g.baud = 921600;
  Platform_arm_rpi::describe_console(g, Rpi_uart::Pl011);
  EXPECT_EQ(kuart.baud, 921600u) << "the line's speed, when known";
}
