/*
 * The serial boot's host side against a loader played in the test: the
 * protocol module on a scripted channel, and "ignistart-image send" on a
 * pseudo-terminal whose other side the test holds.
 */
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "error.h"
#include "fake_serial_loader.h"
#include "image_tool.h"
#include "serial_boot.h"

using testing::HasSubstr;
using testing::Not;

namespace {

/* The fake loader as a channel: replies come `chunk` bytes per read, and an idle loader times out. */
struct Script_channel : Serial_channel
{
  // The channel refers to the loader and does not own it, so the loader has to outlive it. The
  // tests read the results from the same object afterwards.
  Fake_serial_loader &loader;
  size_t chunk;

  Script_channel(Fake_serial_loader &l, size_t c) : loader(l), chunk(c) {}

  long read(uint8_t *buf, size_t max, unsigned timeout_ms) override
  {
    // Tells the loader that the host has nothing more to send for now, before its state is looked
    // at.
    loader.host_waits();
    if (loader.idle())
      {
        // Returning 0 stands for a read that timed out. The sleep is cut to 10 ms so that a loader
        // with nothing to say does not slow the tests down by the full timeout.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 10u)));
        return 0;
      }
    // Never more than `chunk` bytes, even if the caller has room for more. A small chunk such as 7
    // splits announcements and replies over several reads.
    std::string t = loader.take(std::min(max, chunk));
    std::memcpy(buf, t.data(), t.size());
    return long(t.size());
  }
  void write(const uint8_t *buf, size_t n) override
  {
    loader.feed(std::string(reinterpret_cast<const char *>(buf), n));
  }
  // There is no real line to switch, so the rates are just noted in the order they were asked for.
  void set_rate(unsigned baud) override { rates.push_back(baud); }
  std::vector<unsigned> rates;
};

std::string test_image(size_t size)
{
  std::string img(size, '\0');
  // i * 131 alone repeats after 256 bytes; adding i >> 8 shifts each such page by one, so byte 0
  // is 0 and byte 256 is 1. Neighbouring blocks therefore differ, and a block that is lost,
  // doubled or out of order shows when the images are compared.
  for (size_t i = 0; i < size; ++i)
    img[i] = char(i * 131 + (i >> 8));
  return img;
}

struct Transfer
{
  // What the callbacks received, put together in order. `error` stays empty when the transfer
  // succeeded.
  std::string console, notes, error;
  uint32_t last_progress = 0;
};

// Runs one whole transfer and turns a Tool_error into text, so that tests can compare failures
// like any other result. Other exceptions pass through and fail the test.
Transfer send(Fake_serial_loader &loader, const std::string &image, size_t chunk = 64,
              unsigned fast = 0, std::vector<unsigned> *rates = nullptr)
{
  Transfer t;
  Send_options opt;
  opt.fast_rate = fast;
  // Short timeouts, as the loader answers from memory; the tests in which it stays silent then end
  // in a fraction of a second.
  opt.announce_timeout_ms = 200;
  opt.reply_timeout_ms = 50;
  opt.console = [&](std::string_view s) { t.console += s; };
  opt.progress = [&](uint32_t sent, uint32_t) { t.last_progress = sent; };
  opt.note = [&](const std::string &s) { t.notes += s + "\n"; };
  Script_channel ch(loader, chunk);
  try
    {
      send_image(ch, image, opt);
    }
  catch (const Tool_error &e)
    {
      t.error = e.what();
    }
  // Copied after the catch, so the rates are there for failed transfers too. The test of the
  // line's rate after a failure depends on that.
  if (rates)
    *rates = ch.rates;
  return t;
}

}

TEST(SerialBoot, ImageArrivesWholeAtEverySize)
{
  // One byte, exactly one block, and 2600 bytes, which are two full blocks of 1024 and one of 552.
  // They cover a short first block, no remainder, and a remainder.
  for (size_t size : { size_t(1), size_t(Serial_boot::Block_size), size_t(2600) })
    {
      SCOPED_TRACE(size);
      Fake_serial_loader loader({});
      std::string image = test_image(size);
      Transfer t = send(loader, image);
      EXPECT_EQ(t.error, "");
      EXPECT_TRUE(loader.entered);
      EXPECT_EQ(loader.image, image);
      EXPECT_EQ(loader.offers, 1u);
      // No byte reached the loader outside the protocol, and below, no note means that nothing had
      // to be repeated.
      EXPECT_EQ(loader.stray_bytes, 0u);
      EXPECT_EQ(t.last_progress, size);
      EXPECT_EQ(t.notes, "");
      EXPECT_THAT(t.console, testing::EndsWith(Fake_serial_loader::entered_text()));
    }
}

TEST(SerialBoot, FindsTheAnnouncementInsideConsoleText)
{
  // Reply letters in console text, the announcement in mid-line and split
  // across reads, a message between a block and its reply.
  Loader_script s;
  s.before = "KCHK Done\r\nRAM: ";
  s.text_before_reply = "NOTE: Dump Kept Ready\r\n";
  Fake_serial_loader loader(s);
  std::string image = test_image(3000);
  // With 7 bytes per read neither the announcement nor the message before a reply arrives in one
  // piece.
  Transfer t = send(loader, image, 7);
  EXPECT_EQ(t.error, "");
  EXPECT_EQ(loader.image, image);
  EXPECT_EQ(loader.stray_bytes, 0u);
  EXPECT_THAT(t.console, HasSubstr("KCHK Done\r\nRAM: " + loader.announce()));
  EXPECT_THAT(t.console, HasSubstr("NOTE: Dump Kept Ready\r\n"));
}

TEST(SerialBoot, RecoversWhereTheLoaderLetsIt)
{
  struct Case
  {
    const char *name;
    Loader_script script;
    unsigned offers, blocks;
    const char *note;
  };
  // The scripts count blocks from 0, the messages from 1: index 1 is "block 2 of 3".
  Loader_script noisy, bad_digest, stopped;
  noisy.noisy_once = { 1 };
  bad_digest.bad_digests = 1;
  stopped.stop_at = 1;
  // An image of 2600 bytes has 3 blocks. The damaged block is one more, 4. A wrong digest costs a
  // second full pass, 6. A transfer that stops at the second block has delivered 2 and starts over
  // with 3, 5 in all.
  const Case cases[] = {
    { "a block sent again", noisy, 1, 4,
      "block 2 of 3 failed the loader's check; sending it again\n" },
    { "a bad digest", bad_digest, 2, 6,
      "the loader found the image's MD5 digest wrong; offering the image again\n" },
    { "a transfer that stopped", stopped, 2, 5,
      "the transfer stopped at block 2 of 3; offering the image again\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      Fake_serial_loader loader(c.script);
      std::string image = test_image(2600);
      Transfer t = send(loader, image);
      EXPECT_EQ(t.error, "");
      EXPECT_TRUE(loader.entered);
      EXPECT_EQ(loader.image, image);
      EXPECT_EQ(loader.offers, c.offers);
      EXPECT_EQ(loader.blocks_received, c.blocks);
      EXPECT_EQ(t.notes, c.note);
    }
}

TEST(SerialBoot, FailuresEndWithTheirReason)
{
  struct Case
  {
    const char *name;
    Loader_script script;
    const char *error;
    unsigned blocks;
  };
  // The scripts are filled in one by one below; what is not set keeps its default.
  Loader_script refuses, refuses_late, bad_digests, noisy, noisy_v1, silent, mute;
  refuses.refuse = "2600 bytes do not fit in free RAM";
  refuses_late.refuse_at_end = "refused: an image for the other loader variant";
  // More wrong digests than the host makes offers, so it has to give up by itself: 3 offers of 3
  // blocks are the 9 blocks expected.
  bad_digests.bad_digests = 5;
  noisy.always_noisy = 0;
  // Copied after always_noisy is set, so the version 1 loader damages the same block. It differs
  // in its version and in not asking again.
  noisy_v1 = noisy;
  noisy_v1.version = Serial_boot::Protocol_version_1;
  noisy_v1.ask_again = false;
  silent.silent_at = 1;
  mute.announces = false;
  const Case cases[] = {
    { "refused", refuses, "send: the loader refused the image: 2600 bytes do not fit in free RAM",
      0 },
    // Once the image is in, and not offered again.
    { "refused after the last block", refuses_late,
      "send: the loader refused the image: an image for the other loader variant", 3 },
    { "bad digest each time", bad_digests,
      "send: the loader found the image's MD5 digest wrong; gave up after 3 offers", 9 },
    { "a block that never passes", noisy,
      "send: the loader refused the image: block damaged too often: transfer given up",
      1 + Serial_boot::Block_retries },
    { "a block that never passes, version 1", noisy_v1,
      "send: block 1 of 3 failed its check 9 times; the loader did not ask again",
      1 + Serial_boot::Block_retries },
    { "a loader that stops answering", silent,
      "send: the loader stopped answering at block 2 of 3 (no reply within 300 ms)", 2 },
    { "no announcement", mute, "send: the loader did not ask for an image within 200 ms", 0 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      Fake_serial_loader loader(c.script);
      Transfer t = send(loader, test_image(2600));
      EXPECT_EQ(t.error, c.error);
      EXPECT_FALSE(loader.entered);
      EXPECT_EQ(loader.blocks_received, c.blocks);
      std::string error = c.error, refused = "refused the image: ";
      // The reason is cut out of the expected message, so this part applies to the refusals alone,
      // including the one after too many damaged blocks.
      if (size_t at = error.find(refused); at != std::string::npos)
        {
          EXPECT_EQ(loader.offers, 1u); // a refused image is not offered again
          // The reason line stays on the console as the loader printed it.
          EXPECT_THAT(t.console, HasSubstr(error.substr(at + refused.size()) + "\r\n"));
        }
    }
}

TEST(SerialBoot, SpeaksTheLoadersVersionAndAsksForItsRate)
{
  using namespace Serial_boot;
  struct Case
  {
    const char *name;
    uint32_t version, loader_rate;
    bool hears_fast;
    std::vector<unsigned> rates; ///< the host's line, in turn
    uint32_t asked;              ///< the rate in the offer
    const char *note;
  };
  // A loader rate of 0 declines the faster line, and then the host must not touch its own. 919117
  // is what the loader's UART really reaches when asked for 921600, some 0.3 % less. A version 1
  // loader is not asked for a rate.
  const Case cases[] = {
    { "a version 1 loader", Protocol_version_1, 0, true, {}, 0, "" },
    { "declined", Protocol_version, 0, true, {}, 921600, "" },
    { "switched and back",
      Protocol_version,
      919117,
      true,
      { 921600, 115200 },
      921600,
      "the line runs at 921600 baud (the loader's UART at 919117)\n" },
    { "no word at the new rate",
      Protocol_version,
      919117,
      false,
      { 921600, 115200 },
      921600,
      "the loader did not answer at 921600 baud; going on at the console's 115200\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      Loader_script s;
      s.version = c.version;
      s.rate = c.loader_rate;
      s.hears_fast = c.hears_fast;
      // One damaged block in every case, so that the repeat is tested together with each version
      // and each outcome of the rate change.
      s.noisy_once = { 1 };
      Fake_serial_loader loader(s);
      // 5000 bytes are four blocks of 1024 and one of 904. With 4 bytes added to each, the three
      // blocks behind the damaged one take 1028, 1028 and 908 bytes on the line, the sum that is
      // expected as dropped for the newer version.
      std::string image = test_image(5000);
      std::vector<unsigned> rates;
      Transfer t = send(loader, image, 64, 921600, &rates);
      EXPECT_EQ(t.error, "");
      EXPECT_EQ(loader.image, image);
      EXPECT_EQ(loader.offered_rate, c.asked);
      EXPECT_EQ(rates, c.rates);
      // The loader hears the new rate only if it agreed to one and the script lets it hear it.
      EXPECT_EQ(loader.heard_fast, c.loader_rate && c.hears_fast);
      // Version 1 sends block 3 after block 2 passed; version 2 has sent all five, and
      // sends 2 to 5 again.
      EXPECT_EQ(loader.dropped_bytes, c.version == Protocol_version ? 2 * 1028u + 908u : 0u);
      // The note about the rate comes before the one about the block, as the line is settled
      // before the first block goes out.
      EXPECT_EQ(t.notes, c.note
                           + std::string("block 2 of 5 failed the loader's check;"
                                         " sending it again\n"));
    }
}

// However the session ends, the host's line is back at the console's rate: the console goes on.
TEST(SerialBoot, EveryEndLeavesTheLineAtTheConsolesRate)
{
  Loader_script stops, refuses_late, noisy;
  stops.silent_at = 1;
  refuses_late.refuse_at_end = "refused: signature does not match a trusted key";
  noisy.always_noisy = 0;
  // Pointers, so that the loop can set the rate in the scripts themselves.
  const std::pair<const char *, Loader_script *> cases[] = {
    { "the loader stops answering", &stops },
    { "refused after the last block", &refuses_late },
    { "refused in the block phase", &noisy },
  };
  for (auto [name, script] : cases)
    {
      SCOPED_TRACE(name);
      script->rate = 919117;
      Fake_serial_loader loader(*script);
      std::vector<unsigned> rates;
      Transfer t = send(loader, test_image(2600), 64, 921600, &rates);
      // The transfer must really have failed, or the check of the rates would say nothing about
      // the failing paths.
      EXPECT_NE(t.error, "");
      // Exactly one change up and one back. Left at 921600, the host would read the console's
      // later text, sent at 115200, as garbage.
      EXPECT_EQ(rates, (std::vector<unsigned>{ 921600, 115200 }));
    }
}

namespace {

/* An image of a loader part, a kernel and a server, the ranges a board may hold. */
struct Delta_image
{
  // 1000, 2500 and 12000 bytes, 15500 together. The runs of one letter give the compression
  // something to shorten.
  std::string loader = std::string(300, 'L') + test_image(700), kernel = test_image(2500),
              server = std::string(9000, 's') + test_image(3000);
  std::string bytes() const { return loader + kernel + server; }
  std::vector<Delta::Range> ranges() const
  {
    // The ranges follow each other without a gap in the order of bytes(), starting at 0, 1000 and
    // 3500. The kernel is entry 1, which a test below uses to set its role.
    return { { 0, loader.size() },
             { loader.size(), kernel.size() },
             { loader.size() + kernel.size(), server.size() } };
  }
};

struct Delta_transfer : Transfer
{
  // A list and not a single plan, so that the tests can check that the callback came exactly once.
  std::vector<Send_plan> plans;
  Send_figures figures;
};

Delta_transfer send_delta(Fake_serial_loader &loader, const Delta_image &img,
                          std::function<void(Send_options &)> tweak = {})
{
  Delta_transfer t;
  Send_options opt;
  // The delta rates are the ones to be probed in turn; fast_rate serves when that list is empty,
  // as the pinned-rate case shows.
  opt.fast_rate = 921600;
  opt.delta_rates = { 3000000, 1500000, 921600 };
  opt.pieces = img.ranges();
  opt.announce_timeout_ms = 200;
  opt.reply_timeout_ms = 50;
  opt.console = [&](std::string_view s) { t.console += s; };
  opt.progress = [&](uint32_t sent, uint32_t) { t.last_progress = sent; };
  opt.note = [&](const std::string &s) { t.notes += s + "\n"; };
  opt.plan = [&](const Send_plan &p) { t.plans.push_back(p); };
  // Runs last, after every default is in place, so a test can change any of them, clear the list
  // of rates or add a base image.
  if (tweak)
    tweak(opt);
  Script_channel ch(loader, 64);
  try
    {
      // Assigned only when the sending succeeds; after an error the figures keep their initial
      // values.
      t.figures = send_image(ch, img.bytes(), opt);
    }
  catch (const Tool_error &e)
    {
      t.error = e.what();
    }
  return t;
}

// A loader that knows the delta protocol and holds `pieces` in its memory. It takes rates up to
// `max_rate`; with 0 it takes none of those offered.
Loader_script delta_loader(std::vector<std::string> pieces, uint32_t max_rate = 3000000)
{
  Loader_script s;
  s.version = Serial_boot::Protocol_delta;
  s.pieces = std::move(pieces);
  s.max_rate = max_rate;
  return s;
}

}

/*
 * A loader of protocol 4: the host learns its pieces (trying the rates in turn), sends
 * only what the board lacks, and the loader's assembly is the image.
 */
TEST(SerialBootDelta, SendsWhatTheBoardLacksAtTheFastestRateItSets)
{
  Delta_image img;
  struct Case
  {
    const char *name;
    std::vector<std::string> board;
    uint32_t max_rate;
    std::vector<uint32_t> probes; ///< the rates of the inventory-only offers
    uint32_t asked;               ///< the rate of the real offer
    uint64_t reused;
  } cases[] = {
    { "an older kernel",
      { "old loader", test_image(2600), img.server },
      3000000,
      { 3000000 },
      3000000,
      img.server.size() },
    { "the same image",
      { img.loader, img.kernel, img.server },
      1500000,
      { 3000000, 1500000 },
      1500000,
      img.bytes().size() },
    { "nothing shared", { "x" }, 0, { 3000000, 1500000, 921600 }, 0, 0 },
  };
  // In the first case just the server is the same, so 12000 bytes are reused and 3500 have to
  // travel. In the second all 15500 are there already. In the third nothing matches and no probe
  // succeeds, so after three tries the image goes at the console's rate.
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      Fake_serial_loader loader(delta_loader(c.board, c.max_rate));
      Delta_transfer t = send_delta(loader, img);
      EXPECT_EQ(t.error, "");
      EXPECT_TRUE(loader.entered);
      EXPECT_EQ(loader.image, img.bytes());
      EXPECT_EQ(loader.probes, c.probes);
      EXPECT_EQ(loader.offered_rate, c.asked);
      // One plan, although the image may have been offered several times: the probes ask for the
      // inventory and are not transfers.
      ASSERT_EQ(t.plans.size(), 1u);
      EXPECT_EQ(t.plans[0].version, Serial_boot::Protocol_delta);
      EXPECT_EQ(t.plans[0].reused, c.reused);
      EXPECT_EQ(t.plans[0].rate, c.asked);
      EXPECT_EQ(t.plans[0].on_line, loader.stream.size());
      // Progress is counted in bytes on the line here, not in bytes of the image as in a plain
      // transfer. A display based on the image's size would stop short of its end.
      EXPECT_EQ(t.last_progress, loader.stream.size());
      // Compressed, and what the board has is not sent: a few records at most beside it.
      EXPECT_LT(double(loader.stream.size()), 0.9 * double(img.bytes().size() - c.reused) + 64);
      // The line turns at each probe, the offer, the rate's confirmation and the last block.
      EXPECT_EQ(t.figures.turnarounds, c.probes.size() + 1 + (c.asked ? 1 : 0) + 1);
      // An agreed rate of 0 means the line stayed at 115200, and the figures report that rate, not
      // the 0.
      EXPECT_EQ(t.figures.rate, c.asked ? c.asked : 115200);
    }
}

/* What the user chose: a dry run, a pinned rate, no reuse, no compression, neither. */
TEST(SerialBootDelta, OptionsShapeTheTransfer)
{
  Delta_image img;
  // The kernel on this board has 2600 bytes and the new one 2500, so they differ as a whole and
  // only the server can be reused.
  std::vector<std::string> board = { "old loader", test_image(2600), img.server };
  struct Case
  {
    const char *name;
    std::function<void(Send_options &)> tweak;
    uint32_t version;
    uint64_t reused;
    bool entered;
    std::vector<uint32_t> probes;
  } cases[] = {
    { "dry run",
      [](Send_options &o) { o.dry_run = true; },
      Serial_boot::Protocol_delta,
      img.server.size(),
      false,
      { 3000000 } },
    { "pinned rate",
      [](Send_options &o) { o.delta_rates.clear(); },
      Serial_boot::Protocol_delta,
      img.server.size(),
      true,
      { 921600 } },
    { "no delta",
      [](Send_options &o) { o.delta = false; },
      Serial_boot::Protocol_delta,
      0,
      true,
      { 3000000 } },
    { "no compression",
      [](Send_options &o) { o.compress = false; },
      Serial_boot::Protocol_delta,
      img.server.size(),
      true,
      { 3000000 } },
    { "plain",
      [](Send_options &o) { o.delta = o.compress = false; },
      Serial_boot::Protocol_version,
      0,
      true,
      {} },
  };
  // The dry run still probes the loader and makes its plan, since both are needed to tell what a
  // transfer would cost, but nothing is entered. Without delta the stream is still compressed and
  // keeps the delta protocol; with both switched off the host falls back to the plain protocol and
  // sends no probe.
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      Fake_serial_loader loader(delta_loader(board));
      Delta_transfer t = send_delta(loader, img, c.tweak);
      EXPECT_EQ(t.error, "");
      EXPECT_EQ(loader.entered, c.entered);
      EXPECT_EQ(loader.image, c.entered ? img.bytes() : "");
      EXPECT_EQ(loader.probes, c.probes);
      ASSERT_EQ(t.plans.size(), 1u);
      EXPECT_EQ(t.plans[0].version, c.version);
      EXPECT_EQ(t.plans[0].reused, c.reused);
      if (std::string(c.name) == "no compression")
        {
          // Uncompressed, the stream holds the missing 3500 bytes as they are and the records
          // around them, hence more than that and not equal.
          EXPECT_GT(loader.stream.size(), img.bytes().size() - c.reused);
        }
    }
}

/* A damaged inventory or a refusal of the assembled image ends the sending with the reason. */
TEST(SerialBootDelta, FailuresEndWithTheirReason)
{
  Delta_image img;
  // The scripts hold the server alone. The first fails while the host learns the pieces, the
  // second after the whole stream has gone over.
  Loader_script damaged = delta_loader({ img.server });
  damaged.damaged_inventory = true;
  Loader_script refusing = delta_loader({ img.server });
  refusing.refuse_at_end = "refused: signature does not match a trusted key";
  struct Case
  {
    Loader_script script;
    const char *error;
  } cases[] = {
    { damaged, "send: the loader's inventory is damaged (its CRC-32 does not match)" },
    { refusing, "send: the loader refused the image: signature does not match a trusted key" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.error);
      Fake_serial_loader loader(c.script);
      Delta_transfer t = send_delta(loader, img);
      EXPECT_EQ(t.error, c.error);
      EXPECT_FALSE(loader.entered);
    }
}

/*
 * The board's image file on the host: with a loader of protocol 5 a changed kernel goes against
 * the board's older one, when the file's pieces are the board's. A loader of protocol 4 gets the
 * stream of protocol 4, and a file of another image only a note.
 */
TEST(SerialBootDelta, ComparesWithTheBaseOnlyWhereLoaderAndBoardConfirmIt)
{
  Delta_image img;
  // A fixed seed gives the same bytes in every run. Random bytes do not compress, so a short
  // stream can only come from the comparison with the older kernel.
  std::mt19937 gen(5);
  img.kernel.resize(20000);
  for (char &c : img.kernel)
    c = char(gen());
  std::string older = img.kernel;
  // Replaces 500 bytes by 500 others. The size stays 20000, which is why the expected dictionary
  // size can be taken from the new kernel.
  older.replace(8000, 500, std::string(500, 'o'));
  std::vector<std::string> board = { img.loader, older, img.server };
  // One byte in front shifts everything, so the range in base_modules cuts out other bytes than
  // the kernel on the board. The file then looks like an image, but of another board.
  std::string base_file = img.loader + older + img.server, other_file = "x" + base_file;
  // Describes where the older kernel lies in the base file: behind the loader's 1000 bytes. Its
  // role is the same as the one given to piece 1 below, which pairs the two.
  std::vector<Delta::Range> base_modules = { { img.loader.size(), older.size(), "kernel", "k" } };
  struct Case
  {
    const char *name;
    uint32_t loader_version;
    const std::string *base;
    uint32_t version;
    const char *note;
  } cases[] = {
    { "protocol 5, the board's image", Serial_boot::Protocol_delta_dict, &base_file, 5, "" },
    { "protocol 4", Serial_boot::Protocol_delta, &base_file, 4, "the base image is not used" },
    { "another image", Serial_boot::Protocol_delta_dict, &other_file, 5,
      "the base image matches none" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      Loader_script script = delta_loader(board);
      script.version = c.loader_version;
      Fake_serial_loader loader(script);
      Delta_transfer t = send_delta(loader, img, [&](Send_options &o) {
        o.pieces[1].role = "kernel";
        o.base = *c.base;
        o.base_modules = base_modules;
      });
      EXPECT_EQ(t.error, "");
      EXPECT_TRUE(loader.entered);
      EXPECT_EQ(loader.image, img.bytes());
      EXPECT_EQ(loader.offered_version, c.version);
      ASSERT_EQ(t.plans.size(), 1u);
      EXPECT_EQ(t.plans[0].version, c.version);
      // The comparison takes place in the first case alone, where the file is the board's and the
      // loader knows protocol 5. The pointers can be compared because the cases point at the two
      // strings above.
      bool whole = c.base == &base_file && c.version == 5;
      EXPECT_EQ(t.plans[0].dict, whole ? img.kernel.size() : 0u);
      // The random kernel costs its size without the older one, a tenth with it.
      EXPECT_EQ(loader.stream.size() < img.kernel.size() / 10, whole);
      // An empty note is found in any text, so this says nothing for the first case; the check
      // below it then makes sure that no note about the base image was given.
      EXPECT_NE(t.notes.find(c.note), std::string::npos);
      if (!*c.note)
        {
          EXPECT_EQ(t.notes.find("base image"), std::string::npos);
        }
    }
}

TEST(SerialBoot, FindsTheAnnouncementBehindAnyAmountOfText)
{
  Loader_script s;
  // Far more text than one read returns, so the search cannot depend on seeing the announcement
  // near the start or on keeping everything that came before.
  s.before = std::string(100000, 'x') + "  ";
  Fake_serial_loader loader(s);
  std::string image = test_image(100);
  Transfer t = send(loader, image, 4096);
  EXPECT_EQ(t.error, "");
  EXPECT_TRUE(loader.entered);
}

/*
 * The line on paper: the host's bytes take their time on the wire, the
 * loader answers a block when its last byte is in, and the host sees the
 * answer `latency_ms` later (a USB adapter's turnaround). A turnaround is a
 * wait of the host for an answer to what it sent, with nothing of its own
 * left on the wire.
 */
namespace {

struct Timed_line : Serial_channel
{
  Fake_serial_loader &loader;
  // Times in seconds on a simulated clock; nothing sleeps. `now` is the host's time, `wire_free`
  // the moment its last byte has left the line, `idle` the sum of the waits with an empty line.
  double latency, now = 0, wire_free = 0, idle = 0;
  unsigned baud = 115200, turnarounds = 0;
  bool wrote = false; ///< the host sent something since it last waited with the wire idle
  std::deque<std::pair<double, char>> replies; ///< when the host can read each byte

  Timed_line(Fake_serial_loader &l, unsigned latency_ms) : loader(l), latency(latency_ms / 1000.0)
  {
    // Picks up what the loader printed when it was created, as if it had started to send at time
    // 0.
    collect(0);
  }

  void collect(double at)
  {
    for (char c : loader.take(size_t(-1)))
      {
        // A byte takes 10 bit times on a serial line: a start bit, 8 data bits and a stop bit. At
        // 115200 baud that is about 87 microseconds. The latency is added per byte but not summed
        // up, so it delays a reply without slowing it down.
        at += 10.0 / baud;
        replies.emplace_back(at + latency, c);
      }
  }
  long read(uint8_t *buf, size_t max, unsigned timeout_ms) override
  {
    // With nothing to read yet, the clock jumps to the first reply or to the timeout, whichever
    // comes sooner.
    if (replies.empty() || replies.front().first > now)
      {
        double until = replies.empty() ? now + timeout_ms / 1000.0
                                       : std::min(replies.front().first, now + timeout_ms / 1000.0);
        if (wire_free < until)
          {
            // Counts one turnaround for the first idle wait after a write; clearing `wrote` keeps
            // further reads of the same answer from counting again. Waiting while bytes are still
            // on the wire is not idle, so a host that sends ahead is not charged.
            turnarounds += wrote;
            wrote = false;
            idle += until - std::max(now, wire_free);
          }
        now = until;
      }
    size_t n = 0;
    // Hands over only the bytes that have arrived by now; later ones stay queued for the next
    // read.
    while (n < max && !replies.empty() && replies.front().first <= now)
      {
        buf[n++] = uint8_t(replies.front().second);
        replies.pop_front();
      }
    return long(n);
  }
  void write(const uint8_t *buf, size_t n) override
  {
    // New bytes queue behind those still on the wire. A block of 1028 bytes keeps a line at 115200
    // baud busy for about 89 ms, while the host itself can go on at once.
    wire_free = std::max(wire_free, now) + n * 10.0 / baud;
    wrote = true;
    loader.feed(std::string(reinterpret_cast<const char *>(buf), n));
    // The loader has computed its answer already, but the answer is dated from the moment the last
    // byte is in.
    collect(wire_free);
  }
  void set_rate(unsigned b) override
  {
    // The rate may change only when the bytes already written are out, otherwise they would be
    // timed at the new rate.
    now = std::max(now, wire_free);
    baud = b;
  }
};

}

TEST(SerialBoot, KeepsTheLineBusy)
{
  using namespace Serial_boot;
  const size_t mib = 1 << 20;
  struct Case
  {
    uint32_t version;
    unsigned baud;
  };
  const Case cases[] = { { Protocol_version_1, 115200 },
                         { Protocol_version, 115200 },
                         { Protocol_version, 921600 },
                         { Protocol_version, 3000000 } };
  for (const Case &c : cases)
    {
      Loader_script s;
      s.before = "";
      s.version = c.version;
      // At the console's own rate neither side asks for a change; otherwise the loader agrees to
      // exactly the rate the host wants.
      s.rate = c.baud == 115200 ? 0 : c.baud;
      Fake_serial_loader loader(s);
      Timed_line line(loader, 16);
      Send_options opt;
      opt.fast_rate = c.baud == 115200 ? 0 : c.baud;
      // Simulated time, so a generous limit costs nothing.
      opt.reply_timeout_ms = 5000;
      send_image(line, test_image(4 * mib), opt);
      ASSERT_TRUE(loader.entered);
      double per_mib = line.now / 4;
      // Rounded up, so that a few turnarounds in 4 MiB do not vanish: 5 become 2 per MiB, not 1.
      unsigned turnarounds = (line.turnarounds + 3) / 4;
      std::printf("  protocol %u, %7u baud, 16 ms turnaround: %5.1f s per MiB, %4u turnarounds"
                  " per MiB (%.2f s idle)\n",
                  unsigned(c.version), c.baud, per_mib, turnarounds, line.idle / 4);
      // A MiB is 1024 blocks of 1024 bytes. Version 1 waits for the answer to each, which at 16 ms
      // adds up to more than 16 s per MiB. Later versions send ahead and may stop only a few
      // times.
      if (c.version == Protocol_version_1)
        EXPECT_GE(turnarounds, 1024u);
      else
        EXPECT_LE(turnarounds, 16u);
    }
}

/* ---- ignistart-image send on a pseudo-terminal ---- */

namespace {

using namespace image_tool;
using Clock = std::chrono::steady_clock;

struct Send_tool : testing::Test
{
  Scratch s;
  // -1 marks what is not open or not running. The destructor goes by these values, so code that
  // closes or reaps something itself has to set them back.
  int master = -1, keys = -1;
  pid_t pid = -1;

  ~Send_tool() override
  {
    // A test that fails halfway leaves its tool running. A result of 0 means it has not ended yet,
    // and it is then killed and reaped, so no process outlives the test with the scratch files in
    // use.
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0)
      {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    if (master >= 0)
      close(master);
    if (keys >= 0)
      close(keys);
  }

  // Writes the same file on each call, so repeated calls in a table of cases yield the same path.
  std::string packed_image()
  {
    spit(s.path("m.list"), base_list(s));
    Result r = s.run("pack " + fixture("loader.elf") + " " + s.path("m.list") + " -o "
                     + s.path("img.bin"));
    EXPECT_EQ(r.status, 0) << r.err;
    return s.path("img.bin");
  }

  /* The tool on the pty's device side, its stdin a pipe the test writes the user's keys to
     (or `terminal`), with `more` arguments behind the port. */
  void start(const std::string &image, int terminal = -1, std::vector<std::string> more = {})
  {
    termios raw;
    cfmakeraw(&raw);
    int slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
    // The device's name has to be asked for while the descriptor is open. The test then closes its
    // own end and leaves the device to the tool, which opens it by name.
    std::string port = ttyname(slave);
    close(slave);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    keys = in[1];
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, terminal >= 0 ? terminal : in[0], 0);
    // The files are opened without being truncated. A test that starts the tool twice has to
    // remove them first, or it would find the text of the earlier run.
    posix_spawn_file_actions_addopen(&fa, 1, s.path("stdout").c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, s.path("stderr").c_str(), O_WRONLY | O_CREAT, 0644);
    // The tool must not inherit the test's ends. With a copy of the master side open in the tool,
    // closing it in the test would not hang up the line, and a copy of the pipe's write end would
    // keep its stdin from ever ending.
    posix_spawn_file_actions_addclose(&fa, master);
    posix_spawn_file_actions_addclose(&fa, keys);
    std::string t = tool();
    // posix_spawn wants pointers to writable strings. They point into `t`, `port` and `more`,
    // which all live until the call has returned.
    std::vector<char *> argv = { t.data(), const_cast<char *>("send"),
                                 const_cast<char *>(image.c_str()), const_cast<char *>("--port"),
                                 port.data() };
    for (std::string &m : more)
      argv.push_back(m.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&pid, t.c_str(), &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
  }

  bool file_shows(const char *name, const std::string &text, int seconds = 10)
  {
    // Looks at the file every 20 ms until the text is there or the time is up. The tests use it to
    // keep in step with the tool, for example to hold the loader back until the device has been
    // set up.
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;)
      {
        if (slurp(s.path(name)).find(text) != std::string::npos)
          return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    return false;
  }

  /* Plays the loader on the master side until it has entered the image. */
  void play(Fake_serial_loader &loader)
  {
    // Ends when the image has been entered and the loader has nothing left to print, so its last
    // text reaches the tool as well. A failed ASSERT leaves just this method; the test goes on
    // with its own checks.
    for (auto end = Clock::now() + std::chrono::seconds(20); !loader.entered || !loader.idle();)
      {
        ASSERT_LT(Clock::now(), end) << "stderr:\n" << slurp(s.path("stderr"));
        // First what the loader has to say, then up to 10 ms for the tool's answer. The short wait
        // lets the loop return to the loader even if the tool is silent.
        std::string out = loader.take(4096);
        if (!out.empty())
          {
            ASSERT_EQ(write(master, out.data(), out.size()), ssize_t(out.size()));
          }
        pollfd p = { master, POLLIN, 0 };
        if (poll(&p, 1, 10) > 0)
          {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof(buf));
            ASSERT_GT(n, 0);
            loader.feed(std::string(buf, size_t(n)));
          }
      }
  }

  std::string read_board(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10))
  {
    std::string got;
    // Stops as soon as `n` bytes are in, but may return more, as a read takes up to 64. After the
    // time limit it returns what it has, and an empty string is how a test proves that nothing was
    // sent.
    for (auto end = Clock::now() + limit; got.size() < n && Clock::now() < end;)
      {
        pollfd p = { master, POLLIN, 0 };
        char buf[64];
        if (poll(&p, 1, 20) > 0)
          {
            ssize_t k = read(master, buf, sizeof(buf));
            if (k > 0)
              got.append(buf, size_t(k));
          }
      }
    return got;
  }

  int exit_status(int seconds = 10)
  {
    for (auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end;)
      {
        int st;
        if (waitpid(pid, &st, WNOHANG) == pid)
          {
            // The process has been reaped and its number may be used again, so the destructor must
            // not wait for it or kill it.
            pid = -1;
            // -1 means that a signal ended the tool, and -2 below that it was still running at the
            // end of the wait. Neither can be mistaken for an exit status.
            return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
          }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    return -2;
  }
};

}

TEST_F(Send_tool, SendsThenActsAsTheTerminalUntilCtrlBracket)
{
  std::string image = packed_image();
  start(image);
  // The tool empties the device's input once it has set it up: the loader speaks after that.
  ASSERT_TRUE(file_shows("stderr", "reset the board"));
  Fake_serial_loader loader({});
  play(loader);
  EXPECT_EQ(loader.image, slurp(image));

  ASSERT_TRUE(file_shows("stderr", "Ctrl-] quits"));
  std::string booted = "KCHK the sent image runs\r\n";
  ASSERT_EQ(write(master, booted.data(), booted.size()), ssize_t(booted.size()));
  ASSERT_TRUE(file_shows("stdout", booted));
  // From here on the tool is a plain terminal: keys go to the board unchanged, and a carriage
  // return stays one.
  ASSERT_EQ(write(keys, "go\r", 3), 3);
  EXPECT_EQ(read_board(3), "go\r");
  // 0x1d is Ctrl-]. It comes in one write with eight more characters, and those must not reach the
  // board, although the tool has probably read them together with the key.
  ASSERT_EQ(write(keys, "\x1dnot sent", 9), 9);
  EXPECT_EQ(exit_status(), 0);
  EXPECT_EQ(read_board(1, std::chrono::milliseconds(200)), "");

  // The board's console is on stdout and the tool's own messages are on stderr, so the output can
  // be saved without the progress lines.
  std::string out = slurp(s.path("stdout")), err = slurp(s.path("stderr"));
  EXPECT_THAT(out, HasSubstr("Ignistart loader\r\n  " SERIAL_BOOT_ANNOUNCE));
  // Not a terminal: a line per tenth of the image.
  EXPECT_THAT(err, HasSubstr("ignistart-image: send: 0% (1024 of "));
  EXPECT_THAT(err, HasSubstr("ignistart-image: send: 100% ("));
  EXPECT_THAT(err, HasSubstr("ignistart-image: send: the loader took " + image));
}

TEST_F(Send_tool, EndsWhenTheDeviceCloses)
{
  start(packed_image());
  ASSERT_TRUE(file_shows("stderr", "reset the board"));
  Fake_serial_loader loader({});
  play(loader);
  ASSERT_TRUE(file_shows("stderr", "Ctrl-] quits"));
  // Closing the master side hangs up the device, as pulling out a USB adapter does. The tool takes
  // that as the end of the session and exits with 0, since the image had arrived.
  close(master);
  master = -1;
  EXPECT_EQ(exit_status(), 0);
  EXPECT_THAT(slurp(s.path("stderr")), HasSubstr(" closed\n"));
}

/* SIGINT, SIGTERM and SIGHUP while attached: the terminal gets its settings back. */
TEST_F(Send_tool, SignalsRestoreTheTerminal)
{
  std::string image = packed_image();
  for (int sig : { SIGINT, SIGTERM, SIGHUP })
    {
      SCOPED_TRACE(strsignal(sig));
      int term_master, term;
      ASSERT_EQ(openpty(&term_master, &term, nullptr, nullptr, nullptr), 0);
      termios before, now;
      ASSERT_EQ(tcgetattr(term, &before), 0);
      // Otherwise the "reset the board" and "Ctrl-] quits" of the previous round would satisfy the
      // waits below before the new tool has got that far.
      std::filesystem::remove(s.path("stderr"));
      start(image, term);
      ASSERT_TRUE(file_shows("stderr", "reset the board"));
      Fake_serial_loader loader({});
      play(loader);
      ASSERT_TRUE(file_shows("stderr", "Ctrl-] quits"));
      // The message can appear before the terminal has been switched, so the mode itself is
      // polled. `now` is filled by the condition and holds the last state when the loop ends.
      for (auto end = Clock::now() + std::chrono::seconds(5);
           tcgetattr(term, &now) == 0 && (now.c_lflag & ICANON) && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_FALSE(now.c_lflag & ICANON) << "the terminal never went raw";
      kill(pid, sig);
      int st = 0;
      for (auto end = Clock::now() + std::chrono::seconds(10);
           waitpid(pid, &st, WNOHANG) != pid && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Reaped in the loop above, without exit_status, so the mark is set here.
      pid = -1;
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << st;
      ASSERT_EQ(tcgetattr(term, &now), 0);
      EXPECT_EQ(now.c_lflag, before.c_lflag);
      EXPECT_EQ(now.c_iflag, before.c_iflag);
      close(term);
      close(term_master);
      // start() opens a new pair and a new pipe for each signal and overwrites the members, so the
      // old ones are closed here and marked as closed for the destructor.
      close(master);
      close(keys);
      master = keys = -1;
    }
}

TEST_F(Send_tool, WaitsAsLongAsItIsTold)
{
  // The device exists but nothing speaks on it. The 1 s has to show up in the message, which tells
  // that the option was used and not a default.
  start(packed_image(), -1, { "--wait", "1" });
  EXPECT_EQ(exit_status(), 1);
  EXPECT_THAT(slurp(s.path("stderr")),
              HasSubstr("send: the loader did not ask for an image within 1 s\n"));
}

TEST_F(Send_tool, RefusesWhatCannotBeSent)
{
  struct Case
  {
    std::string args, error;
    int status;
  };
  spit(s.path("not-an-image"), "just bytes");
  std::string bad = slurp(packed_image());
  // Flipping the lowest bit changes the byte whatever its value is, and the size stays the same.
  bad.back() ^= 1; // the last payload's digest no longer matches
  spit(s.path("bad.bin"), bad);
  std::filesystem::create_directory(s.path("dir"));
  // /dev/null can be opened but is not a serial line. The damaged image is also sent to it and yet
  // gets the message about the image, so the image is checked before the device. Wrong options
  // give status 2, files and devices that cannot be used 1.
  const Case cases[] = {
    { "send " + s.path("bad.bin") + " --port /dev/null",
      "bad.bin: the image does not pass \"verify\": send does not send it", 1 },
    { "send " + s.path("dir") + " --port /dev/null", "send: " + s.path("dir") + ": is a directory",
      1 },
    { "send " + packed_image() + " --port /dev/null --fast 12345",
      "unsupported baud rate '12345' for --fast", 2 },
    { "send " + packed_image() + " --port /dev/null --wait 0",
      "--wait takes a whole number of seconds above 0", 2 },
    { "send " + s.path("not-an-image") + " --port /dev/null",
      "no ignistart image (pack one with \"ignistart-image pack\")", 1 },
    { "send " + packed_image() + " --port /dev/null", "/dev/null: not a serial device", 1 },
    { "send " + packed_image() + " --port /dev/null --baud 12345", "unsupported baud rate '12345'",
      2 },
    { "send " + packed_image(), "--port DEVICE is needed", 2 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.args);
      Result r = s.run(c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_THAT(r.err, HasSubstr(c.error));
    }
}

/* ---- run --send, with QEMU replaced by a loader played in a script ---- */

TEST_F(Send_tool, RunSendsOverTheEmulatorsConsole)
{
  std::string image = packed_image();
  // The script is found under QEMU's name because the scratch directory comes first on PATH. The
  // rest of PATH is kept, as the script needs its interpreter.
  std::filesystem::create_symlink(IGNISTART_SOURCE_DIR "/tests/tool/fake_qemu_loader.py",
                                  s.path("qemu-system-arm"));
  struct Case
  {
    const char *loader;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
    { "take", 0, "KCHK got " + std::to_string(slurp(image).size()) + " bytes md5 ",
      "ignistart-image: run: the loader took " + image },
    // A failed transfer lets the board go on, and the run reports it.
    { "refuse", 1, "KCHK own modules\r\n",
      "ignistart-image: run: send: the loader refused the image: too large for RAM\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.loader);
      // The same file is booted and sent. --timeout 30 ends a run in which the script and the tool
      // wait for each other.
      Result r = s.run("run " + image + " --board raspi2b --send " + image
                         + " --timeout 30 </dev/null",
                       "PATH=" + s.dir.string() + ":$PATH FAKE_LOADER=" + c.loader);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_THAT(r.out, HasSubstr("Ignistart loader\r\n  " SERIAL_BOOT_ANNOUNCE));
      EXPECT_THAT(r.out, HasSubstr(c.out));
      EXPECT_THAT(r.err, HasSubstr(c.err));
    }
}

/* A channel whose idle reads take their whole time, as a serial line's do. */
struct Patient_channel : Script_channel
{
  using Script_channel::Script_channel;
  long read(uint8_t *buf, size_t max, unsigned timeout_ms) override
  {
    // Sleeps through the full timeout it is given, where the base class returns after 10 ms. A
    // caller that passes a long timeout without regard to its deadline is therefore really held
    // up. With data waiting, the base class does the work.
    if (loader.idle())
      {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
        return 0;
      }
    return Script_channel::read(buf, max, timeout_ms);
  }
};

TEST(SerialBoot, TheCallersDeadlineEndsEveryWait)
{
  // Waits that are long or endless by themselves: for an announcement that
  // never comes, and for a reply that never comes in mid-transfer.
  Loader_script deaf;
  deaf.announces = false;
  Loader_script silent;
  silent.silent_at = 1;
  // The first loader holds the host in its wait for the announcement, the second in the wait for a
  // reply to block 2.
  for (const Loader_script &s : { deaf, silent })
    {
      Fake_serial_loader loader(s);
      Send_options opt;
      // -1 sets no limit to the wait for the announcement, and a reply may take 60 s. Only the
      // deadline of 300 ms can then end the sending in time.
      opt.announce_timeout_ms = -1;
      opt.reply_timeout_ms = 60000;
      opt.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      Patient_channel ch(loader, 64);
      auto start = std::chrono::steady_clock::now();
      EXPECT_THROW(send_image(ch, test_image(3000), opt), Send_timed_out);
      // Far above the 300 ms, to allow for a busy machine, and far below the 60 s that a read with
      // the plain reply timeout would take.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}
