/*
 * The serial boot receiver against a scripted host on a fake UART: the host
 * answers each reply byte as the protocol says, and a plan of attempts says
 * what it gets wrong. The clock moves by the time the loader waits for a
 * byte, so every time limit is exact. The image lands in simulated RAM at
 * the address the loader chose.
 */
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_runtime.h"
#include "md5.h"
#include "serial_boot.h"
#include "sim_ram.h"

using namespace Serial_boot;

namespace {

const unsigned long Link_addr = 0x01000000;
const Window Ram_window = { 0x02000000, 0x02100000, Link_addr };

/// What the host does in one attempt.
enum class Attempt
{
  Good,
  Block_once,
  Block_always,
  Bad_digest,
  Bad_offer_crc,
  Bad_magic,
  Bad_version,
  Size_zero,
  Too_large,
  Not_an_image,
  Truncated
};

std::vector<uint8_t> test_image(uint32_t size)
{
  std::vector<uint8_t> img(size);
  for (uint32_t i = 0; i < size; ++i)
    img[i] = static_cast<uint8_t>(i * 13 + 5);
  auto put = [&](unsigned at, uint32_t v) { std::memcpy(&img[at], &v, 4); };
  put(0x24, 0x016f2818);
  put(0x28, Link_addr);
  put(0x2c, Link_addr + size);
  return img;
}

class Scripted_host final : public Link
{
public:
  Scripted_host(std::vector<uint8_t> image, std::vector<Attempt> plan)
  : _image(std::move(image)), _plan(std::move(plan))
  {
    next_attempt();
  }

  int get_byte(uint32_t timeout_us) override
  {
    if (_to_loader.empty())
      {
        clock += timeout_us;
        return -1;
      }
    clock += 87; // one character at 115200 baud
    int c = _to_loader.front();
    _to_loader.pop_front();
    return c;
  }

  void put_byte(uint8_t b) override
  {
    replies += static_cast<char>(b);
    switch (b)
      {
      case Reply_ready: send_block(); break;
      case Reply_block_again:
        ++_resends;
        send_block();
        break;
      case Reply_block_ok:
        _at += Block_size;
        _resends = 0;
        send_block();
        break;
      case Reply_refused:
      case Reply_bad_digest: next_attempt(); break;
      default: break;
      }
  }

  uint32_t now_us() override { return clock; }

  uint32_t clock = 0;
  std::string replies;

private:
  void queue(const void *p, size_t n)
  {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    _to_loader.insert(_to_loader.end(), b, b + n);
  }

  void next_attempt()
  {
    if (_plan.empty())
      return;
    _now = _plan.front();
    _plan.erase(_plan.begin());
    _at = 0;
    _resends = 0;
    _sent = _image;
    if (_now == Attempt::Not_an_image)
      _sent[0x24] ^= 1;

    Offer o = { Offer_magic, Protocol_version, static_cast<uint32_t>(_sent.size()), {}, 0 };
    Md5 md5;
    md5.update(_sent.data(), _sent.size());
    md5.finish(o.md5);
    switch (_now)
      {
      case Attempt::Bad_digest: o.md5[3] ^= 0x40; break;
      case Attempt::Bad_magic: o.magic ^= 1; break;
      case Attempt::Bad_version: o.version = 2; break;
      case Attempt::Size_zero: o.size = 0; break;
      case Attempt::Too_large: o.size = 0x00100000; break;
      default: break;
      }
    o.crc = crc32(&o, offsetof(Offer, crc));
    if (_now == Attempt::Bad_offer_crc)
      o.crc ^= 0x100;
    queue(&o, sizeof(o));
  }

  void send_block()
  {
    if (_at >= _sent.size() || (_now == Attempt::Truncated && _at == 2 * Block_size))
      return;
    uint32_t n = std::min<uint32_t>(Block_size, _sent.size() - _at);
    uint32_t crc = crc32(&_sent[_at], n);
    bool damage = (_now == Attempt::Block_once && _at == Block_size && _resends == 0)
                  || (_now == Attempt::Block_always && _at == 0);
    if (damage)
      crc ^= 0x8000;
    queue(&_sent[_at], n);
    queue(&crc, 4);
  }

  std::vector<uint8_t> _image, _sent;
  std::vector<Attempt> _plan;
  Attempt _now = Attempt::Good;
  std::deque<uint8_t> _to_loader;
  uint32_t _at = 0;
  unsigned _resends = 0;
};

const uint32_t Image_size = 2500; // two whole blocks and a part

struct Outcome
{
  bool received;
  Image image;
  std::string out;
};

Outcome run(Scripted_host &host, uint32_t wait_ms = 1000)
{
  Outcome o = { false, { 0, 0 }, "" };
  o.out = loader_output([&] { o.received = receive(host, Ram_window, wait_ms, &o.image); });
  return o;
}

std::string announce()
{
  return SERIAL_BOOT_ANNOUNCE "\n";
}

}

TEST(SerialBoot, ReceivesAtTheTopOfTheWindowAndChecksEveryStep)
{
  Sim_ram ram(Ram_window.begin, Ram_window.end - Ram_window.begin);
  ASSERT_TRUE(ram.ok());
  ram.fill(Ram_window.begin, Ram_window.end - Ram_window.begin, 0xa5);
  std::vector<uint8_t> img = test_image(Image_size);
  Scripted_host host(img, { Attempt::Good });
  Outcome o = run(host);
  ASSERT_TRUE(o.received) << o.out;
  EXPECT_EQ(o.image.addr, (Ram_window.end - Pen_room - Image_size) & ~0xffful);
  EXPECT_EQ(o.image.size, Image_size);
  EXPECT_EQ(std::memcmp(ram.at(o.image.addr), img.data(), img.size()), 0);
  // Behind it the entry code's pen: no flag of an earlier boot survives.
  std::vector<uint8_t> zeros(Pen_room, 0);
  EXPECT_EQ(std::memcmp(ram.at(o.image.addr + Image_size), zeros.data(), Pen_room), 0);
  EXPECT_EQ(host.replies, "AKKKD");
  EXPECT_EQ(o.out, announce());
}

TEST(SerialBoot, AFailedAttemptIsReportedAndTheHostMayTryAgain)
{
  Sim_ram ram(Ram_window.begin, Ram_window.end - Ram_window.begin);
  ASSERT_TRUE(ram.ok());
  struct Case
  {
    Attempt first;
    const char *replies;
    const char *message;
  };
  const std::string resends(Block_retries, 'R');
  const Case cases[] = {
    { Attempt::Block_once, "AKRKKD", nullptr },
    { Attempt::Block_always, nullptr,
      "Q7 serial boot: block damaged too often: transfer given up\n" },
    { Attempt::Bad_digest, "AKKKMAKKKD", "\nQ7 serial boot: MD5 mismatch: image discarded\n" },
    { Attempt::Bad_offer_crc, "NAKKKD", "Q7 serial boot: refused: offer damaged (bad CRC)\n" },
    { Attempt::Bad_magic, "NAKKKD", "Q7 serial boot: refused: no offer (bad magic)\n" },
    { Attempt::Bad_version, "NAKKKD", "Q7 serial boot: refused: unknown protocol version\n" },
    { Attempt::Size_zero, "NAKKKD", "Q7 serial boot: refused: image too small\n" },
    { Attempt::Too_large, "NAKKKD", "Q7 serial boot: refused: image does not fit in free RAM\n" },
    { Attempt::Not_an_image, "AKKKNAKKKD",
      "Q7 serial boot: refused: not a loader image for this board's link address\n" },
  };
  std::vector<uint8_t> img = test_image(Image_size);
  for (const Case &c : cases)
    {
      SCOPED_TRACE(static_cast<int>(c.first));
      ram.fill(Ram_window.begin, Ram_window.end - Ram_window.begin, 0);
      Scripted_host host(img, { c.first, Attempt::Good });
      Outcome o = run(host);
      ASSERT_TRUE(o.received) << o.out;
      EXPECT_EQ(std::memcmp(ram.at(o.image.addr), img.data(), img.size()), 0);
      std::string want = c.replies ? c.replies : "A" + resends + "NAKKKD";
      EXPECT_EQ(host.replies, want);
      std::string out = announce() + (c.message ? c.message + announce() : "");
      EXPECT_EQ(o.out, out);
    }
}

TEST(SerialBoot, SilenceOrAStoppedTransferEndsInTheOwnModules)
{
  Sim_ram ram(Ram_window.begin, Ram_window.end - Ram_window.begin);
  ASSERT_TRUE(ram.ok());
  const std::string gave_up =
    "Q7 serial boot: no image received: booting the image's own modules\n";

  Scripted_host silent(test_image(Image_size), {});
  Outcome o = run(silent, 1500);
  EXPECT_FALSE(o.received);
  EXPECT_EQ(silent.clock, 1500000u);
  EXPECT_EQ(silent.replies, "");
  EXPECT_EQ(o.out, announce() + gave_up);

  // Stops after two blocks: the loader waits a byte's time limit, asks
  // again with its whole waiting time, then goes on.
  Scripted_host stops(test_image(Image_size), { Attempt::Truncated });
  o = run(stops, 1500);
  EXPECT_FALSE(o.received);
  EXPECT_EQ(stops.replies, "AKK");
  EXPECT_EQ(o.out, announce() + "\nQ7 serial boot: transfer stopped at byte 2048 of 2500\n"
                     + announce() + gave_up);
  EXPECT_GE(stops.clock, (Byte_timeout_ms + 1500) * 1000);
}

TEST(SerialBoot, ReceiveAddressKeepsClearOfTheCopyAndThePen)
{
  struct Case
  {
    Window w;
    uint32_t size;
    unsigned long expected;
  };
  const Case cases[] = {
    { Ram_window, 1, 0x020ff000 - 0x1000 },
    { Ram_window, 0x1000, 0x020fe000 },
    { Ram_window, 0x100000 - Pen_room, 0x02000000 }, // the whole window
    { Ram_window, 0x100000 - Pen_room + 1, 0 },
    { Ram_window, 0xffffffff, 0 },
    { Ram_window, 0, 0 },
    // The copy to the link address would reach the received bytes.
    { { 0x01010000, 0x01201000, Link_addr }, 0x100000, 0x01100000 },
    { { 0x01010000, 0x01201000, Link_addr }, 0x100001, 0 },
    { { 0x01010000, 0x01200000, Link_addr }, 0x100000, 0 },
    { { 0x02000000, 0x02000800, Link_addr }, 1, 0 }, // smaller than the pen room
    { { 0x02000000, 0x01000000, Link_addr }, 1, 0 }, // empty
  };
  for (const Case &c : cases)
    EXPECT_EQ(receive_address(c.w, c.size), c.expected)
      << std::hex << c.w.begin << "-" << c.w.end << " size " << c.size;
}

TEST(SerialBoot, Options)
{
  struct Case
  {
    const char *cmdline;
    bool enabled;
    uint32_t wait;
  };
  const Case cases[] = {
    { "ignistart", false, Default_wait_ms },
    { "ignistart -serialboot", true, Default_wait_ms },
    { "ignistart -serialboot -maxmem=64", true, Default_wait_ms },
    { "ignistart -serialboot_wait=500", false, 500 },
    { "ignistart -serialboot_wait=500 -serialboot", true, 500 },
    { "ignistart x-serialboot -serialbootx", false, Default_wait_ms },
    { "ignistart -serialboot -serialboot_wait=0x10", true, 16 },
    { "ignistart -serialboot -serialboot_wait=99999999999", true, 3600000 },
  };
  for (const Case &c : cases)
    {
      EXPECT_EQ(enabled(c.cmdline), c.enabled) << c.cmdline;
      EXPECT_EQ(wait_ms(c.cmdline), c.wait) << c.cmdline;
    }
}

TEST(SerialBoot, Crc32IsTheCommonOne)
{
  EXPECT_EQ(crc32("123456789", 9), 0xcbf43926u);
  EXPECT_EQ(crc32("56789", 5, crc32("1234", 4)), 0xcbf43926u);
}
