/*
 * Checks console output, key input and the reboot prompt against whichever UART is currently
 * installed as the global one. Most tests install a recording fake, or none, through a guard that
 * restores the previous UART, then compare the text sent and the polls made. The prompt tests also
 * install a board and call the prompt inside a loader run, whose exit status shows that the reset
 * was reached. The last test puts the PL011 driver on fake registers to follow a console being
 * withdrawn after a transmit timeout.
 */
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "console.h"
#include "fake_platform.h"
#include "fake_regs.h"
#include "host_runtime.h"
#include "koptions-def.h"
#include "uart_base.h"
#include "uart_pl011.h"

namespace {

/* A console UART that records what it is sent and delivers scripted keys. */
struct Recording_uart : Q7::Uart
{
  bool startup(const Q7::Io_register_block *) override { return true; }
  void shutdown() override {}
  bool change_mode(Transfer_mode, Baud_rate) override { return true; }
  int get_char(bool blocking) const override
  {
    ++polls;
    EXPECT_FALSE(blocking) << "the console polls without blocking";
    // A scripted -1 is a poll that finds no key. An exhausted script returns the same, so a caller
    // waiting for one more key would spin without end.
    if (keys.empty())
      return -1;
    int k = keys.front();
    keys.pop_front();
    return k;
  }
  int char_avail() const override { return !keys.empty(); }
  int write(const char *s, unsigned long n, bool blocking) const override
  {
    EXPECT_TRUE(blocking) << "every byte waits for room in the transmitter";
    // Consecutive line ends, as in "\n\n", must not cause an empty write for the missing text
    // between them.
    EXPECT_GT(n, 0ul);
    sent.append(s, n);
    return n;
  }

  mutable std::string sent;
  mutable std::deque<int> keys;
  mutable unsigned polls = 0;
};

/* Installs a UART as the console for one test. */
struct Use_uart
{
  explicit Use_uart(Q7::Uart *u) : prev(uart()) { set_stdio_uart(u); }
  // Declare the guard after the UART it installs: it is then destroyed first, and the global
  // pointer does not outlive the object.
  ~Use_uart() { set_stdio_uart(prev); }
  Q7::Uart *prev;
};

/* A board whose reset ends the loader run with status 77. */
struct Resetting_platform : Fake_platform
{
  [[noreturn]] void reboot() override { std::exit(77); }
};

}

TEST(Console, write_sends_every_line_end_as_cr_lf)
{
  Recording_uart u;
  Use_uart use(&u);
  EXPECT_EQ(console_write(1, "a\nb", 3), 3);
  EXPECT_EQ(console_write(2, "\n\n", 2), 2);
  EXPECT_EQ(u.sent, "a\r\nb\r\n\r\n");
}

TEST(Console, write_to_another_descriptor_is_ebadf_only_with_a_uart)
{
  for (int fd : { 0, 3 })
    {
      Recording_uart u;
      {
        Use_uart use(&u);
        // Cleared so that an EBADF from an earlier pass cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(console_write(fd, "x", 1), -1) << "fd " << fd;
        EXPECT_EQ(errno, EBADF);
      }
      Use_uart none(nullptr);
      EXPECT_EQ(console_write(fd, "xyz", 3), 3) << "without a UART output is dropped";
      EXPECT_EQ(u.sent, "");
    }
}

TEST(Console, getchar_spins_until_the_uart_delivers_a_key)
{
  Recording_uart u;
  u.keys = { -1, -1, 'q', 'r' };
  Use_uart use(&u);
  EXPECT_EQ(console_getchar(), 'q');
  EXPECT_EQ(u.polls, 3u);
}

TEST(Console, getchar_without_a_uart_returns_at_once)
{
  Use_uart none(nullptr);
  EXPECT_EQ(console_getchar(), -1);
}

TEST(Console, reboot_prompt_waits_for_a_key_then_resets)
{
  Recording_uart u;
  u.keys = { -1, 'x' };
  Resetting_platform board;
  Use_platform up(&board);
  Use_uart use(&u);
  Loader_run r = run_loader([] { reboot_prompt(); });
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.status, 77) << "the board's reset ends the prompt";
  EXPECT_EQ(r.out, "\n\033[1mKey press reboots...\033[m\nRebooting.\n\n");
  EXPECT_TRUE(u.keys.empty()) << "the key was read";
}

TEST(Console, reboot_prompt_without_a_console_resets_at_once)
{
  Resetting_platform board;
  Use_platform up(&board);
  Use_uart none(nullptr);
  Loader_run r = run_loader([] { reboot_prompt(); });
  EXPECT_EQ(r.status, 77);
}

/*
 * A console UART that never drains (a PL011 enabled without a divisor may
 * never send): one character's wait in the whole boot, then the console is
 * gone, and the kernel is told there is none.
 */
TEST(Console, a_uart_that_never_drains_costs_one_wait_then_the_console_is_gone)
{
  using Q7::Uart_pl011;
  Fake_regs regs;
  Uart_pl011 pl011(0);
  pl011.startup(&regs);
  regs.set(Uart_pl011::UART01x_FR, Uart_pl011::UART01x_FR_TXFF);
  regs.clear_log();
  uint32_t flags = kuart_flags;
  // One flag is set beforehand, so the later comparison shows that F_noserial is added without
  // losing it.
  kuart_flags = Q7_kernel_options::F_uart_base;
  Use_uart use(&pl011);

  // Both bytes count as written: the 'o' (0x6f) still goes to register 0 once its wait runs out,
  // and the 'k' is dropped without a second wait.
  EXPECT_EQ(console_write(1, "ok", 2), 2);
  EXPECT_EQ(regs.reads_of(Uart_pl011::UART01x_FR), 3000001u) << "one character's wait";
  EXPECT_EQ(regs.writes(), (std::vector<std::string>{ "0=6f" })) << "output after it is dropped";
  EXPECT_EQ(kuart_flags, uint32_t(Q7_kernel_options::F_uart_base | Q7_kernel_options::F_noserial))
    << "also when nothing is printed after it";
  EXPECT_EQ(uart(), nullptr) << "serial boot and the platform see no console";

  regs.clear_log();
  EXPECT_EQ(console_write(2, "more text\n", 10), 10);
  EXPECT_EQ(console_getchar(), -1) << "no key is waited for where no prompt showed";
  EXPECT_TRUE(regs.log.empty());
  kuart_flags = flags;
}
