#include <gtest/gtest.h>

#include "fake_regs.h"
#include "host_runtime.h"
#include "platform/rpi_mbox.h"

namespace {

const uint32_t Msg = 0x00007f88; // a message address with the property channel
unsigned refreshes;
void count_refresh(unsigned long)
{
  ++refreshes;
}

struct Mailbox
{
  Fake_regs mbox, timer;
  bool wait(uint32_t limit = 1000)
  {
    refreshes = 0;
    return mbox_wait_reply(mbox, timer, Msg, limit, count_refresh);
  }
};

}

TEST(Mbox_reply, the_matching_reply_ends_the_wait_others_are_dropped)
{
  Mailbox m;
  m.mbox.queue(Mbox_gen::Mbox0_status, { Mbox_gen::Mbox_empty, 0, 0 });
  m.mbox.queue(Mbox_gen::Mbox0_read, { 0x1234568, Msg });
  EXPECT_TRUE(m.wait());
  EXPECT_EQ(m.mbox.reads_of(Mbox_gen::Mbox0_read), 2u);
  EXPECT_EQ(refreshes, 3u) << "the cache is refreshed before every look";
}

TEST(Mbox_reply, a_firmware_that_never_answers_ends_the_wait_at_the_limit)
{
  struct Case
  {
    const char *name;
    uint32_t start;
    bool replies_to_others;
  };
  for (auto c : { Case{ "empty mailbox", 100, false }, Case{ "only foreign replies", 100, true },
                  Case{ "counter wraps during the wait", 0xfffffe00u, false } })
    {
      Mailbox m;
      m.mbox.set(Mbox_gen::Mbox0_status, c.replies_to_others ? 0 : Mbox_gen::Mbox_empty);
      m.mbox.set(Mbox_gen::Mbox0_read, Msg + 1);
      m.timer.queue(Mbox_gen::Timer_clo, { c.start, c.start + 1, c.start + 999 });
      m.timer.set(Mbox_gen::Timer_clo, c.start + 1000);
      EXPECT_FALSE(m.wait(1000)) << c.name;
      EXPECT_EQ(refreshes, 3u) << c.name;
    }
}

TEST(Mbox_reply, the_message_names_the_request)
{
  Mbox_clock_rate clock(0x3f000000, Mbox_clock_rate::Clock_core);
  EXPECT_EQ(loader_output([&] { clock.report_no_answer(); }),
            "VC gave no answer to the clock rate request (tag 00030002) within 1 s\n");
  EXPECT_EQ(loader_output([] { Mbox_armmem(0x3f000000).report_no_answer(); }),
            "VC gave no answer to the RAM info request (tag 00010005) within 1 s\n");
}
