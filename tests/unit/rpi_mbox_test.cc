/*
 * Tests the mailbox exchange with the VideoCore firmware from the wait for a reply up to the whole
 * request. The lower tests drive mbox_wait_reply() and Time_limit with scripted register values,
 * so that a wait ends by reply, by time or by a counter that stands still. The Exchange tests play
 * the firmware through the two cache callbacks: clean() records the request and firmware_answers()
 * writes the reply. Those callbacks are plain functions, so they reach the running test through
 * globals that SetUp() sets. A failed request makes the mailbox silent, and later requests must
 * then touch no register.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fake_regs.h"
#include "host_runtime.h"
#include "platform/rpi_mbox.h"
#include "platform/rpi_timer.h"
#include "poll_timeout_counter.h"

namespace {

// The low four bits carry the channel and the rest the address: 0x7f80 with channel 8.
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
    // Reset here so that the count covers one wait, even when a test waits several times.
    refreshes = 0;
    return mbox_wait_reply(mbox, timer, Msg, limit, count_refresh);
  }
};

/* Registers that read one value each, without a record: for long waits. */
class Still_regs : public Q7::Io_register_block
{
public:
  explicit Still_regs(uint32_t v) : _v(v) {}
  uint8_t read8(unsigned) const override { return _v; }
  uint16_t read16(unsigned) const override { return _v; }
  uint32_t read32(unsigned) const override
  {
    // Only 32-bit reads are counted; the timer test below relies on this number.
    ++reads;
    return _v;
  }
  void write8(unsigned, uint8_t) const override {}
  void write16(unsigned, uint16_t) const override {}
  void write32(unsigned, uint32_t) const override {}
  unsigned long addr(unsigned r) const override { return r; }
  void delay() const override {}
  mutable unsigned reads = 0;

private:
  uint32_t _v;
};

}

TEST(Mbox_reply, the_matching_reply_ends_the_wait_others_are_dropped)
{
  Mailbox m;
  // The first look finds the mailbox empty, the second takes a foreign message and the third takes
  // Msg: three refreshes, but two reads of the data register. The foreign 0x1234568 has channel 8
  // too, so the whole word has to match, not the channel alone.
  m.mbox.queue(Mbox_firmware::Mbox0_status, { Mbox_firmware::Mbox_empty, 0, 0 });
  m.mbox.queue(Mbox_firmware::Mbox0_read, { 0x1234568, Msg });
  EXPECT_TRUE(m.wait());
  EXPECT_EQ(m.mbox.reads_of(Mbox_firmware::Mbox0_read), 2u);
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
      m.mbox.set(Mbox_firmware::Mbox0_status, c.replies_to_others ? 0 : Mbox_firmware::Mbox_empty);
      // The same address on channel 9, which must not pass for the reply either.
      m.mbox.set(Mbox_firmware::Mbox0_read, Msg + 1);
      // The first value is the start of the wait, and one more is read after each unsuccessful
      // look. Elapsed times are 1, 999 and then 1000, so the third look is the last. From
      // 0xfffffe00 the final value wraps to 0x1e8, and the unsigned difference is still 1000.
      m.timer.queue(Rpi_timer_clo, { c.start, c.start + 1, c.start + 999 });
      m.timer.set(Rpi_timer_clo, c.start + 1000);
      EXPECT_FALSE(m.wait(1000)) << c.name;
      EXPECT_EQ(refreshes, 3u) << c.name;
    }
}

/* Pi 4 with arm_peri_high=1: the loader reads memory where the timer was. */
TEST(Mbox_reply, a_timer_that_does_not_count_ends_the_wait)
{
  Still_regs mbox(Mbox_firmware::Mbox_empty), timer(0x1234);
  refreshes = 0;
  EXPECT_FALSE(mbox_wait_reply(mbox, timer, Msg, 1000000, count_refresh));
  // One read takes the start time; the others are the equal readings that it takes to call the
  // counter stopped.
  EXPECT_EQ(timer.reads, 1u + Q7::Time_limit::Stall_reads);
  EXPECT_FALSE(rpi_timer_counts(timer));

  Fake_regs moving;
  // The check ends at the first value that differs, here the fourth read.
  moving.queue(Rpi_timer_clo, { 7, 7, 7, 8 });
  EXPECT_TRUE(rpi_timer_counts(moving));
  EXPECT_EQ(moving.reads_of(Rpi_timer_clo), 4u);
}

TEST(Time_limit, ends_at_the_limit_or_when_the_counter_stands_still)
{
  // Elapsed time is an unsigned difference, so the wrap does no harm: the three readings give 0xf,
  // 0x1f and 0x20. The limit itself already counts as expired.
  Q7::Time_limit wraps(0xfffffff0u, 0x20);
  EXPECT_FALSE(wraps.expired(0xffffffffu));
  EXPECT_FALSE(wraps.expired(0x0000000fu));
  EXPECT_TRUE(wraps.expired(0x00000010u));
  EXPECT_FALSE(wraps.stalled());

  Q7::Time_limit slow(0, 1000);
  // The counter moves just often enough: it shows a value for Stall_reads - 1 reads and then
  // steps. A step has to restart the count of equal readings, or this slow counter would be taken
  // for a stopped one.
  for (unsigned i = 0; i < 3 * Q7::Time_limit::Stall_reads; ++i)
    ASSERT_FALSE(slow.expired(i / (Q7::Time_limit::Stall_reads - 1))) << i;

  Q7::Time_limit stopped(5, 1000);
  unsigned reads = 0;
  while (!stopped.expired(5))
    ++reads;
  // The loop counts the readings that did not expire; the one numbered Stall_reads ends it and is
  // not counted.
  EXPECT_EQ(reads, Q7::Time_limit::Stall_reads - 1);
  EXPECT_TRUE(stopped.stalled());
}

/*
 * The firmware's side for exchange(): it answers by writing into the buffer
 * when the loader invalidates the buffer's line before reading the reply.
 */
namespace {

Mbox_firmware *answering;
// SetUp() does not reset these words, so a test that checks the reply's values sets them itself.
uint32_t answer_words[2];
std::vector<Mbox_msg> seen_at_clean;
Fake_regs *register_log; ///< when set, the buffer's maintenance joins its accesses

void clean(unsigned long addr)
{
  if (answering && addr == reinterpret_cast<uintptr_t>(answering->buffer()))
    {
      // A copy, because the reply later overwrites the same buffer.
      seen_at_clean.push_back(*answering->buffer());
      if (register_log)
        register_log->log.push_back("clean buffer");
    }
}

void firmware_answers(unsigned long addr)
{
  // Maintenance of other addresses must not produce an answer.
  if (!answering || addr != reinterpret_cast<uintptr_t>(answering->buffer()))
    return;
  if (register_log)
    register_log->log.push_back("invalidate buffer");
  Mbox_msg *m = const_cast<Mbox_msg *>(answering->buffer());
  m->hdr.cmd_and_response = Mbox_firmware::Response_ok;
  // Bit 31 marks the tag as answered, and the low bits give the reply's length of 8 bytes, the
  // size of answer_words.
  m->tag.input_buffer_size = 0x80000008;
  std::memcpy(m->value, answer_words, sizeof(answer_words));
}

struct Exchange : testing::Test
{
  Mbox_firmware::Message_buffer buf;
  Mbox_firmware fw{ &buf };
  Fake_regs mbox, timer;
  Region store[8];
  Region_list list;

  void SetUp() override
  {
    answering = &fw;
    register_log = nullptr;
    seen_at_clean.clear();
    list.init(store, 8, "regions");
  }
  // The callbacks must not reach a fixture that no longer exists.
  void TearDown() override { answering = nullptr; }

  uint32_t sent() const
  {
    // The buffer's alignment leaves the low four bits free for the channel.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fw.buffer()))
           | Mbox_firmware::Channel_property;
  }
  void reply_comes() { mbox.queue(Mbox_firmware::Mbox0_read, { sent() }); }
  void no_reply_comes()
  {
    mbox.set(Mbox_firmware::Mbox0_status, Mbox_firmware::Mbox_empty);
    // The wait starts at 0, sees 1 and then exactly the limit, so it ends without real time
    // passing.
    timer.queue(Rpi_timer_clo, { 0, 1 });
    timer.set(Rpi_timer_clo, Mbox_firmware::Reply_limit_us);
  }
  bool exchange(Mbox_msg &m, const char *what = "RAM info")
  {
    return fw.exchange({ mbox, timer, clean, firmware_answers }, m, what);
  }
};

Mbox_msg request(uint32_t tag)
{
  // The two sizes are those of the whole message and of the 8-byte value area; the final 0 ends
  // the list of tags. The 2 in the first value word lets a test tell an untouched request from a
  // reply.
  return Mbox_msg{ { sizeof(Mbox_msg), 0 }, { tag, 8, 0 }, { 2, 0 }, 0 };
}

}

TEST_F(Exchange, the_request_goes_through_the_one_buffer_and_the_reply_comes_back)
{
  EXPECT_EQ(reinterpret_cast<uintptr_t>(rpi_mbox.buffer()) % 64, 0u) << "a cache line of its own";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fw.buffer()), reinterpret_cast<uintptr_t>(&buf));

  answer_words[0] = 0;
  answer_words[1] = 0x3c000000;
  reply_comes();
  Mbox_msg m = request(0x00010005);
  EXPECT_TRUE(exchange(m));
  char write[16];
  std::snprintf(write, sizeof write, "20=%x", sent());
  EXPECT_EQ(mbox.writes(), std::vector<std::string>{ write });
  ASSERT_EQ(seen_at_clean.size(), 1u) << "the buffer is cleaned with the request in it";
  EXPECT_EQ(seen_at_clean[0].tag.tag, 0x00010005u);
  EXPECT_EQ(seen_at_clean[0].value[0], 2u);
  EXPECT_EQ(m.hdr.cmd_and_response, Mbox_firmware::Response_ok);
  EXPECT_EQ(m.value[1], 0x3c000000u);

  fw.reserve_outstanding(list);
  EXPECT_EQ(list.end() - list.begin(), 0) << "every reply came: nothing to keep";
  EXPECT_EQ(loader_output([&] { fw.tell_silence(); }), "");
}

TEST_F(Exchange, the_buffer_is_cleaned_before_the_post_and_invalidated_after_the_reply)
{
  // The firmware reads the request from memory when the post lands and
  // writes the reply to memory: a clean after the post, or an invalidate
  // before the reply was taken, reads or sends what the cache held.
  register_log = &mbox;
  reply_comes();
  Mbox_msg m = request(0x00010002);
  EXPECT_TRUE(exchange(m, "board info"));
  char post[24];
  std::snprintf(post, sizeof post, "w32 20=%x", sent());
  auto const &log = mbox.log;
  auto at = [&](std::string const &what) { return std::find(log.begin(), log.end(), what); };
  ASSERT_NE(at("clean buffer"), log.end());
  ASSERT_NE(at(post), log.end());
  EXPECT_LT(at("clean buffer"), at(post));
  // The search runs backwards, and base() points one past the last read of the data register. That
  // is why the invalidate may be equal to this position, while the post must lie before it.
  auto reply_read = std::find(log.rbegin(), log.rend(), "r32 0").base();
  EXPECT_LT(at(post), reply_read);
  ASSERT_NE(at("invalidate buffer"), log.end());
  EXPECT_GE(at("invalidate buffer"), reply_read) << "after the reply came";
  EXPECT_EQ(std::count(log.begin(), log.end(), "invalidate buffer"), 1);
}

TEST_F(Exchange, after_a_request_without_answer_the_firmware_is_asked_nothing_more)
{
  no_reply_comes();
  Mbox_msg m = request(0x00030002);
  EXPECT_FALSE(exchange(m, "clock rate"));
  EXPECT_TRUE(fw.silent());
  EXPECT_EQ(m.value[0], 2u) << "the reply words stay as sent";

  mbox.clear_log();
  timer.clear_log();
  reply_comes(); // a late reply would be taken for this request's
  Mbox_msg later = request(0x00010002);
  EXPECT_FALSE(exchange(later, "board info"));
  EXPECT_TRUE(mbox.log.empty()) << "no register access";
  EXPECT_TRUE(timer.log.empty());

  EXPECT_EQ(loader_output([&] { fw.tell_silence(); }),
            "VC gave no answer to the clock rate request (tag 00030002) within 1 s: no more "
            "requests to VC\n");
  EXPECT_EQ(loader_output([&] { fw.tell_silence(); }), "") << "said once";

  loader_output([&] { fw.reserve_outstanding(list); });
  ASSERT_EQ(list.end() - list.begin(), 1);
  const Region &r = *list.begin();
  EXPECT_EQ(r.begin(), reinterpret_cast<uintptr_t>(fw.buffer()));
  // The firmware may still write its late answer here, so the whole cache line has to stay out of
  // use.
  EXPECT_EQ(r.size(), 64u);
  EXPECT_EQ(r.type(), Region::Arch) << "the kernel gets it as reserved";
  EXPECT_STREQ(r.name(), ".mbox");
}

/* A write to a full mailbox would be lost: the request waits for room. */
TEST_F(Exchange, the_request_waits_until_the_write_mailbox_has_room)
{
  const uint32_t full = Mbox_firmware::Mbox_full;
  // The first status has EMPTY set beside FULL, so the FULL bit has to be tested by itself and not
  // by comparing the whole word.
  mbox.queue(Mbox_firmware::Mbox1_status, { full | Mbox_firmware::Mbox_empty, full, 0 });
  reply_comes();
  Mbox_msg m = request(0x00000001);
  EXPECT_TRUE(exchange(m, "firmware revision"));
  std::vector<std::string> before_write;
  for (auto const &a : mbox.log)
    {
      if (a[0] == 'w')
        break;
      before_write.push_back(a);
    }
  EXPECT_EQ(before_write, (std::vector<std::string>{ "r32 38", "r32 38", "r32 38" }))
    << "MAIL1's status, until FULL clears, before the write";
}

TEST_F(Exchange, a_mailbox_that_stays_full_fails_the_request_like_a_missing_answer)
{
  mbox.set(Mbox_firmware::Mbox1_status, Mbox_firmware::Mbox_full);
  Mbox_msg m = request(0x00000001);
  EXPECT_FALSE(exchange(m, "firmware revision"));
  // One first look, then Room_wait_polls more; the wait is bounded by this count.
  EXPECT_EQ(mbox.reads_of(Mbox_firmware::Mbox1_status), Mbox_firmware::Room_wait_polls + 1);
  EXPECT_TRUE(mbox.writes().empty()) << "nothing written to a full mailbox";
  EXPECT_TRUE(seen_at_clean.empty()) << "the buffer is not handed over";
  EXPECT_TRUE(fw.silent());

  mbox.clear_log();
  Mbox_msg later = request(0x00010002);
  EXPECT_FALSE(exchange(later, "board info"));
  EXPECT_TRUE(mbox.log.empty()) << "nothing more is asked";

  EXPECT_EQ(loader_output([&] { fw.tell_silence(); }),
            "VC's mailbox stayed full: the firmware revision request (tag 00000001) was not sent: "
            "no more requests to VC\n");
  // Unlike after a missing answer, the firmware never got the buffer's address, so the memory
  // stays free although the mailbox is silent.
  fw.reserve_outstanding(list);
  EXPECT_EQ(list.end() - list.begin(), 0) << "no reply can come to what was never sent";
}
