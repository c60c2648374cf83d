/*
 * The serial boot receiver against a scripted host on a fake UART: the host
 * answers each reply byte as the protocol says (version 2 and 3 with the
 * window and rate switch, or version 1 one block at a time), and a plan of attempts
 * says what it gets wrong. The clock moves by the time the loader waits for
 * a byte, so every time limit is exact. The image lands in simulated RAM at
 * the address the loader chose.
 */
#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_runtime.h"
#include "md5.h"
#include "mod_info.h"
#include "serial_boot.h"
#include "sha512.h"
#include "sim_ram.h"

using namespace Serial_boot;

namespace {

// The window is 1 MiB long and starts 16 MiB above this link address, so copying the small test
// image down to its link address stays far below the bytes being received.
const unsigned long Link_addr = 0x01000000;
const Window Ram_window = { 0x02000000, 0x02100000, Link_addr };

/// What the host does in one attempt.
enum class Attempt
{
  Good,
  Block_once,
  Noise_once, ///< a byte of the second block flagged by the UART once, its CRC right
  Block_always,
  Bad_digest,
  Bad_offer_crc,
  Bad_magic,
  Bad_version,
  Size_zero,
  Too_large,
  Not_an_image,
  Other_cpu,
  Truncated
};

/* Where the test image keeps the records a packed image has. */
enum : uint32_t
{
  Slot_at = 0x80,
  Info_at = 0x100,
  Attrs_at = 0x200,
};

// Writes in the host's byte order and checks no bounds: at + 4 must not exceed the image's size.
void put32(std::vector<uint8_t> &img, uint32_t at, uint32_t v)
{
  std::memcpy(&img[at], &v, 4);
}

/// An image as a packer lays one out: header with its loader's variant
/// words, end-of-image slot, image_info and an attribute block with the
/// documented keys only (the loader reads none of them).
std::vector<uint8_t> test_image(uint32_t size, uint32_t variant = LOADER_VARIANT_ARMV7)
{
  std::vector<uint8_t> img(size);
  for (uint32_t i = 0; i < size; ++i)
    img[i] = static_cast<uint8_t>(i * 13 + 5);
  put32(img, 0x24, 0x016f2818);
  put32(img, 0x28, Link_addr);
  put32(img, 0x2c, Link_addr + size);
  put32(img, LOADER_VARIANT_MAGIC_WORD, LOADER_VARIANT_MAGIC);
  put32(img, LOADER_VARIANT_WORD, variant);
  put32(img, Slot_at, 0);
  put32(img, Slot_at + 4, Link_addr + size);
  Image_info ii = {};
  std::memcpy(ii.magic, IMAGE_INFO_MAGIC, sizeof(ii.magic));
  ii.bin_addr_end_bin = Link_addr + Slot_at;
  ii.attrs = Attrs_at;
  std::memcpy(&img[Info_at], &ii, sizeof(ii));
  std::string key = "q7i:PT", value = "rpi";
  std::string block = std::string("ATTR") + char(Mod_attr_tag) + char(key.size())
                      + char(value.size()) + key + value + '\0';
  std::memcpy(&img[Attrs_at], block.data(), block.size());
  return img;
}

class Scripted_host final : public Link
{
public:
  Scripted_host(std::vector<uint8_t> image, std::vector<Attempt> plan,
                uint32_t version = Protocol_version, uint32_t ask_rate = 0)
  : _image(std::move(image)), _plan(std::move(plan)), _version(version), _ask_rate(ask_rate)
  {
    // The first offer is queued before the loader has announced itself. With an empty plan nothing
    // is queued and the host stays silent.
    next_attempt();
  }

  int get_byte(uint32_t timeout_us) override
  {
    // A poll that finds the FIFO empty now and then, though the line is busy.
    if (!timeout_us && gap_every && ++_polls % gap_every == 0)
      return No_byte;
    if (_to_loader.empty())
      {
        clock += timeout_us;
        return No_byte;
      }
    clock += 87; // one character at 115200 baud
    int c = _to_loader.front();
    _to_loader.pop_front();
    return c;
  }

  void put_byte(uint8_t b) override
  {
    replies += static_cast<char>(b);
    if (_rate_bytes)
      {
        _rate |= uint32_t{ b } << (8 * (4 - _rate_bytes));
        if (--_rate_bytes == 0)
          rate_known();
        return;
      }
    switch (b)
      {
      case Reply_ready:
        if (_version >= Protocol_version_2)
          {
            _rate = 0;
            _rate_bytes = 4;
          }
        else
          send_window();
        break;
      case Reply_rate_ok: send_window(); break;
      case Reply_block_again:
        ++_resends;
        _to_loader.clear(); // what the loader drained
        _next = _acked;
        send_window();
        break;
      case Reply_block_ok:
        ++_acked;
        _resends = 0;
        send_window();
        break;
      case Reply_refused:
      case Reply_bad_digest: next_attempt(); break;
      default: break;
      }
  }

  uint32_t now_us() override { return clock; }
  uint32_t rate_near(uint32_t baud) override { return baud == _ask_rate ? board_rate : 0; }
  uint32_t rx_slack_us() override { return slack_us; }
  void set_rate(uint32_t baud) override
  {
    rates.push_back(baud);
    if (!baud && _waiting_confirm)
      send_window(); // the host did not hear the loader either and goes on
  }

  uint32_t clock = 0;
  std::string replies;
  uint32_t board_rate = 0;
  bool confirms = true; ///< the host's word at the new rate arrives
  std::vector<uint32_t> rates;
  uint32_t slack_us = 0;                           ///< 0: the loader digests after the last block
  unsigned gap_every = 0;                          ///< every n-th poll finds nothing; 0: none does
  uint8_t sig_head[Image_digests::Head_size] = {}; ///< a version 3 offer's

private:
  void queue(const void *p, size_t n)
  {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    _to_loader.insert(_to_loader.end(), b, b + n);
  }

  void rate_known()
  {
    // Rate 0 means the loader stays at the console's rate and the blocks may start. Otherwise they
    // are held back until the loader answers the confirmation or gives up on it.
    if (!_rate)
      return send_window();
    _waiting_confirm = true;
    if (confirms)
      {
        uint32_t word = Rate_confirm;
        queue(&word, 4);
      }
  }

  void next_attempt()
  {
    if (_plan.empty())
      return;
    _now = _plan.front();
    _plan.erase(_plan.begin());
    _acked = _next = 0;
    _resends = 0;
    _sent = _now == Attempt::Other_cpu ? test_image(_image.size(), LOADER_VARIANT_ARMV6KZ) : _image;
    if (_now == Attempt::Not_an_image)
      _sent[0x24] ^= 1;

    Offer o = { Offer_magic, _version, static_cast<uint32_t>(_sent.size()), {}, _ask_rate, {}, 0 };
    std::memcpy(o.sig_head, sig_head, sizeof(o.sig_head));
    Md5 md5;
    md5.update(_sent.data(), _sent.size());
    md5.finish(o.md5);
    switch (_now)
      {
      case Attempt::Bad_digest: o.md5[3] ^= 0x40; break;
      case Attempt::Bad_magic: o.magic ^= 1; break;
      case Attempt::Bad_version: o.version = Protocol_version + 1; break;
      case Attempt::Size_zero: o.size = 0; break;
      case Attempt::Too_large: o.size = 0x00100000; break;
      default: break;
      }
    uint32_t len = offer_size(_version);
    uint8_t raw[sizeof(Offer)];
    std::memcpy(raw, &o, len - 4); // the fields each version has, in order
    uint32_t crc = crc32(raw, len - 4);
    if (_now == Attempt::Bad_offer_crc)
      crc ^= 0x100;
    std::memcpy(raw + len - 4, &crc, 4);
    queue(raw, len);
  }

  // Rounds up so that a partial last block counts: (2500 + 1023) / 1024 = 3.
  uint32_t blocks() const { return (_sent.size() + Block_size - 1) / Block_size; }

  /// Blocks up to the window's end: one unanswered in version 1.
  void send_window()
  {
    _waiting_confirm = false;
    uint32_t window = _version >= Protocol_version_2 ? uint32_t{ Window_blocks } : 1;
    while (_next < blocks() && _next - _acked < window)
      {
        uint32_t at = _next * Block_size;
        if (_now == Attempt::Truncated && at == 2 * Block_size)
          return;
        uint32_t n = std::min<uint32_t>(Block_size, _sent.size() - at);
        uint32_t crc = crc32(&_sent[at], n);
        bool damage = (_now == Attempt::Block_once && at == Block_size && _resends == 0)
                      || (_now == Attempt::Block_always && at == 0);
        if (damage)
          crc ^= 0x8000;
        queue(&_sent[at], n);
        if (_now == Attempt::Noise_once && at == Block_size && _resends == 0)
          {
            // In place of a byte that the noise reads as: only the flag tells.
            auto it = std::find(_sent.begin() + at, _sent.begin() + at + n, uint8_t{ 0xfe });
            ASSERT_NE(it, _sent.begin() + at + n);
            _to_loader[_to_loader.size() - n + (it - _sent.begin() - at)] = Noise;
          }
        queue(&crc, 4);
        ++_next;
      }
  }

  std::vector<uint8_t> _image, _sent;
  std::vector<Attempt> _plan;
  uint32_t _version, _ask_rate;
  Attempt _now = Attempt::Good;
  std::deque<int> _to_loader; ///< bytes, or Noise
  uint32_t _acked = 0, _next = 0;
  unsigned _resends = 0;
  unsigned _rate_bytes = 0;
  uint32_t _rate = 0;
  bool _waiting_confirm = false;
  unsigned _polls = 0;
};

const uint32_t Image_size = 2500; // two whole blocks and a part

struct Outcome
{
  bool received;
  Image image;
  std::string out;
};

/*
 * The running loader's own image as these tests see it: without attributes,
 * so that it trusts no key. Other tests leave image_info's attributes
 * pointing into simulated RAM they have unmapped since.
 */
struct No_own_keys
{
  // Copied by the member initializer, which runs before the constructor body clears the
  // attributes, so the destructor puts back the untouched original.
  Image_info saved = image_info;
  No_own_keys() { image_info.attrs = 0; }
  ~No_own_keys() { image_info = saved; }
};

// The attributes stay hidden for as long as receive() runs and are restored on return. The image
// is meaningful only when received is true.
Outcome run(Scripted_host &host, uint32_t wait_ms = 1000)
{
  No_own_keys none;
  Outcome o = { false, { 0, 0 }, "" };
  o.out = loader_output([&] { o.received = receive(host, Ram_window, wait_ms, &o.image); });
  return o;
}

std::string announce()
{
  return SERIAL_BOOT_ANNOUNCE " (protocol 3, 64 blocks in a row)\n";
}

/// Reply_ready and the rate the loader switches to (version 2).
std::string ready(uint32_t rate = 0)
{
  // Built byte by byte in a std::string, since the rate holds NULs: ready() is 'A' and four of
  // them, and a C string would end after the 'A'.
  std::string r = "A";
  for (unsigned i = 0; i < 4; ++i)
    r += char(rate >> (8 * i));
  return r;
}

}

TEST(SerialBoot, ReceivesAtTheTopOfTheWindowAndChecksEveryStep)
{
  Sim_ram ram(Ram_window.begin, Ram_window.end - Ram_window.begin);
  ASSERT_TRUE(ram.ok());
  struct Case
  {
    const char *name;
    uint32_t version, ask, board;
    bool confirms;
    std::string replies, message;
    std::vector<uint32_t> rates;
  };
  const Case cases[] = {
    { "version 1, one block at a time", Protocol_version_1, 0, 0, true, "AKKKD", "", {} },
    { "version 2 at the console's rate", Protocol_version_2, 0, 0, true, ready() + "KKKD", "", {} },
    { "version 3 at the console's rate", Protocol_version, 0, 0, true, ready() + "KKKD", "", {} },
    { "a rate the UART cannot make", Protocol_version, 3000000, 0, true, ready() + "KKKD", "", {} },
    { "switched and back",
      Protocol_version,
      921600,
      919117,
      true,
      ready(919117) + "FKKKD",
      "",
      { 919117, 0 } },
    { "no word at the new rate",
      Protocol_version,
      921600,
      919117,
      false,
      ready(919117) + "KKKD",
      "Q7 serial boot: no word at the new rate\n",
      { 919117, 0 } },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      ram.fill(Ram_window.begin, Ram_window.end - Ram_window.begin, 0xa5);
      std::vector<uint8_t> img = test_image(Image_size);
      Scripted_host host(img, { Attempt::Good }, c.version, c.ask);
      host.board_rate = c.board;
      host.confirms = c.confirms;
      Outcome o = run(host);
      ASSERT_TRUE(o.received) << o.out;
      EXPECT_EQ(o.image.addr, (Ram_window.end - Pen_room - Image_size) & ~0xffful);
      EXPECT_EQ(o.image.size, Image_size);
      EXPECT_EQ(std::memcmp(ram.at(o.image.addr), img.data(), img.size()), 0);
      // Behind it the entry code's pen: no flag of an earlier boot survives.
      std::vector<uint8_t> zeros(Pen_room, 0);
      EXPECT_EQ(std::memcmp(ram.at(o.image.addr + Image_size), zeros.data(), Pen_room), 0);
      EXPECT_EQ(host.replies, c.replies);
      EXPECT_EQ(host.rates, c.rates);
      EXPECT_EQ(o.out, announce() + c.message);
    }
}

TEST(SerialBoot, AFailedAttemptIsReportedAndTheHostMayTryAgain)
{
  Sim_ram ram(Ram_window.begin, Ram_window.end - Ram_window.begin);
  ASSERT_TRUE(ram.ok());
  struct Case
  {
    Attempt first;
    std::string replies;
    const char *message;
  };
  const std::string again = ready() + "KKKD";
  const Case cases[] = {
    // The damaged block and the one behind it are dropped, then sent again.
    { Attempt::Block_once, ready() + "KRKKD", nullptr },
    { Attempt::Noise_once, ready() + "KRKKD", nullptr },
    { Attempt::Block_always, ready() + std::string(Block_retries, 'R') + "N" + again,
      "Q7 serial boot: block damaged too often: transfer given up\n" },
    { Attempt::Bad_digest, ready() + "KKKM" + again,
      "\nQ7 serial boot: MD5 mismatch: image discarded\n" },
    { Attempt::Bad_offer_crc, "N" + again, "Q7 serial boot: refused: offer damaged (bad CRC)\n" },
    { Attempt::Bad_version, "N" + again, "Q7 serial boot: refused: unknown protocol version\n" },
    { Attempt::Size_zero, "N" + again, "Q7 serial boot: refused: image too small\n" },
    { Attempt::Too_large, "N" + again,
      "Q7 serial boot: refused: image does not fit in free RAM\n" },
    { Attempt::Not_an_image, ready() + "KKKN" + again,
      "Q7 serial boot: refused: not a loader image for this board's link address\n" },
    { Attempt::Other_cpu, ready() + "KKKN" + again,
      "Q7 serial boot: refused: an image for the other loader variant\n" },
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
      EXPECT_EQ(host.replies, c.replies);
      std::string out = announce() + (c.message ? c.message + announce() : "");
      EXPECT_EQ(o.out, out);
    }
}

/*
 * With room in the UART's FIFO the loader digests the blocks that passed
 * while the FIFO is empty: the same verdicts as digesting after the last
 * block, a damaged block and a wrong MD5 included.
 */
TEST(SerialBoot, DigestsWhileTheFifoIsEmpty)
{
  Sim_ram ram(Ram_window.begin, Ram_window.end - Ram_window.begin);
  ASSERT_TRUE(ram.ok());
  const std::string again = ready() + "KKKKKKD";
  struct Case
  {
    std::vector<Attempt> plan;
    std::string replies;
  };
  const Case cases[] = {
    { { Attempt::Good }, again },
    { { Attempt::Block_once }, ready() + "KRKKKKKD" },
    { { Attempt::Noise_once }, ready() + "KRKKKKKD" },
    { { Attempt::Bad_digest, Attempt::Good }, ready() + "KKKKKKM" + again },
  };
  std::vector<uint8_t> img = test_image(5 * Block_size + 300);
  for (const Case &c : cases)
    for (uint32_t version : { Protocol_version_2, Protocol_version })
      {
        SCOPED_TRACE(c.replies + " version " + std::to_string(version));
        ram.fill(Ram_window.begin, Ram_window.end - Ram_window.begin, 0x5a);
        Scripted_host host(img, c.plan, version);
        host.slack_us = 1000;
        host.gap_every = 7;
        Outcome o = run(host);
        ASSERT_TRUE(o.received) << o.out;
        EXPECT_EQ(std::memcmp(ram.at(o.image.addr), img.data(), img.size()), 0);
        EXPECT_EQ(host.replies, c.replies);
      }
}

/*
 * The digests taken piece by piece as the bytes become ready equal those of
 * the whole: MD5 of the image, SHA-512 of the head and the image without
 * its signature record, for sizes around the block boundaries and for any
 * pace of the blocks and of the pieces between them.
 */
TEST(SerialBoot, DigestsPieceByPieceAreThoseOfTheWhole)
{
  const uint32_t Sig = sizeof(Image_signature);
  uint8_t head[Image_digests::Head_size];
  for (unsigned i = 0; i < sizeof(head); ++i)
    head[i] = static_cast<uint8_t>(0xc3 ^ i);
  struct Pace
  {
    uint32_t step;  ///< bytes made ready at a time
    unsigned works; ///< pieces between two steps; ~0u: until none is left
  };
  const Pace paces[] = { { 1, 1 },          { 64, 1 },  { 100, 3 }, { Block_size, ~0u },
                         { Block_size, 0 }, { 4096, 2 } };
  const uint32_t sizes[] = {
    1, 63, 64, 65, Sig, Sig + 1, Sig + 63, Sig + 64, Sig + 65, Sig + 128 + 64, Sig + 128 + 65, 5000
  };
  for (uint32_t size : sizes)
    for (bool with_head : { false, true })
      for (const Pace &pace : paces)
        {
          SCOPED_TRACE(std::to_string(size) + (with_head ? " head" : "") + " step "
                       + std::to_string(pace.step) + " works " + std::to_string(pace.works));
          std::vector<uint8_t> img = test_image(std::max<uint32_t>(size, 0x400));
          img.resize(size);
          Image_digests d(img.data(), size, with_head ? head : nullptr);
          for (uint32_t ready = 0; ready < size;)
            {
              ready = std::min(size, ready + pace.step);
              d.ready(ready);
              for (unsigned n = 0; n < pace.works && d.work(); ++n)
                ;
            }
          uint8_t md5[Md5::Digest_size], sha[Sha512::Digest_size] = {};
          d.finish(md5, sha);

          uint8_t want_md5[Md5::Digest_size], want_sha[Sha512::Digest_size] = {};
          Md5 m;
          m.update(img.data(), size);
          m.finish(want_md5);
          if (with_head && size > Sig)
            {
              Sha512 h;
              h.update(head, sizeof(head));
              h.update(img.data(), size - Sig);
              h.finish(want_sha);
            }
          EXPECT_EQ(std::memcmp(md5, want_md5, sizeof(md5)), 0);
          EXPECT_EQ(std::memcmp(sha, want_sha, sizeof(sha)), 0);
        }
}

/* A 16 MiB signed image as the loader takes it, in the loader's data model:
   block by block, with the pieces between the blocks. */
TEST(SerialBoot, DigestsOfASixteenMegabyteImage)
{
  const uint32_t size = (16u << 20) + 37;
  std::vector<uint8_t> img(size);
  for (uint32_t i = 0; i < size; ++i)
    img[i] = static_cast<uint8_t>(i ^ (i >> 9) ^ (i >> 17));
  uint8_t head[Image_digests::Head_size];
  for (unsigned i = 0; i < sizeof(head); ++i)
    head[i] = static_cast<uint8_t>(i * 7);
  Image_digests d(img.data(), size, head);
  for (uint32_t ready = 0; ready < size;)
    {
      ready = std::min<uint32_t>(size, ready + Block_size);
      d.ready(ready);
      for (unsigned n = 0; n < 40 && d.work(); ++n)
        ;
    }
  uint8_t md5[Md5::Digest_size], sha[Sha512::Digest_size];
  d.finish(md5, sha);
  uint8_t want_md5[Md5::Digest_size], want_sha[Sha512::Digest_size];
  Md5 m;
  m.update(img.data(), size);
  m.finish(want_md5);
  Sha512 h;
  h.update(head, sizeof(head));
  h.update(img.data(), size - sizeof(Image_signature));
  h.finish(want_sha);
  EXPECT_EQ(std::memcmp(md5, want_md5, sizeof(md5)), 0);
  EXPECT_EQ(std::memcmp(sha, want_sha, sizeof(sha)), 0);
}

TEST(SerialBoot, OnlyImagesThisLoaderCanEnterPass)
{
  Sim_ram ram(Ram_window.begin, 0x10000);
  ASSERT_TRUE(ram.ok());
  const char *ends = "refused: end words disagree";
  const char *not_ours = "refused: not a loader image for this board's link address";
  const char *other = "refused: an image for the other loader variant";
  const char *unknown = "refused: an image without a loader this loader knows";
  const uint32_t v7 = LOADER_VARIANT_ARMV7, v6 = LOADER_VARIANT_ARMV6KZ;
  struct Case
  {
    const char *name;
    uint32_t at, value; ///< a word changed in the image, or none at 0
    uint32_t variant;   ///< what the image's header names
    uint32_t own;       ///< the receiving loader's variant
    const char *error;
  };
  const Case cases[] = {
    { "a packed image", 0, 0, v7, v7, nullptr },
    { "the ARMv6KZ loader's own", 0, 0, v6, v6, nullptr },
    { "the other loader variant", 0, 0, v6, v7, other },
    { "the other one, to the ARMv6KZ loader", 0, 0, v7, v6, other },
    // A loader built before its header named the variant: there the entry
    // code's first instruction follows the end word.
    { "no variant words", LOADER_VARIANT_MAGIC_WORD, 0xe28f4008, v7, v7, unknown },
    { "a variant no loader is built for", 0, 0, 14, v7, unknown },
    { "no variant named", 0, 0, 0, v7, unknown },
    { "another link address", 0x28, 0x8000, v7, v7, not_ours },
    { "header end below what came", 0x2c, Link_addr + 0x800, v7, v7, ends },
    { "header end beyond what came", 0x2c, Link_addr + Image_size + 4, v7, v7, ends },
    { "slot end disagrees", Slot_at + 4, Link_addr + 0x800, v7, v7, ends },
    { "slot outside the image", Info_at + offsetof(Image_info, bin_addr_end_bin),
      Link_addr + Image_size, v7, v7, ends },
    { "no image_info", Info_at, 0, v7, v7, not_ours },
    // The attribute block is the packer's: the loader reads none of it.
    { "no attribute block", Attrs_at, 0, v7, v7, nullptr },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.name);
      std::vector<uint8_t> img = test_image(Image_size, c.variant);
      if (c.at)
        put32(img, c.at, c.value);
      EXPECT_STREQ(image_error(img.data(), Image_size, Ram_window, c.own), c.error);
    }

  // A signature record behind the end words is no part of what they name.
  std::vector<uint8_t> signed_img = test_image(Image_size);
  signed_img.resize(Image_size + sizeof(Image_signature));
  std::memcpy(&signed_img[Image_size], IMAGE_SIGNATURE_MAGIC, sizeof(IMAGE_SIGNATURE_MAGIC) - 1);
  EXPECT_STREQ(image_error(signed_img.data(), signed_img.size(), Ram_window, LOADER_VARIANT_ARMV7),
               nullptr);
  signed_img[Image_size] ^= 1; // no record: the end words lie below what came
  EXPECT_STREQ(image_error(signed_img.data(), signed_img.size(), Ram_window, LOADER_VARIANT_ARMV7),
               ends);
}

TEST(SerialBoot, TheWaitRunsFromTheFirstAnnouncement)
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

  // Stops after two blocks: the loader waits a byte's time limit; the host
  // that offered gets the whole waiting time again.
  Scripted_host stops(test_image(Image_size), { Attempt::Truncated });
  o = run(stops, 1500);
  EXPECT_FALSE(o.received);
  EXPECT_EQ(stops.replies, ready() + "KK");
  EXPECT_EQ(o.out, announce() + "\nQ7 serial boot: transfer stopped at byte 2048 of 2500\n"
                     + announce() + gave_up);
  EXPECT_GE(stops.clock, (Byte_timeout_ms + 1500) * 1000);

  // Noise, flagged bytes and offers that are none: the deadline stands.
  struct Noisy final : Link
  {
    int get_byte(uint32_t timeout_us) override
    {
      uint32_t step = std::min<uint32_t>(timeout_us, 200000);
      clock += step;
      if (step < 200000)
        return No_byte;
      // A stray 'Q', "Q7SB" and an unknown version: refused, and no new time.
      static const int bytes[] = { Noise, 'Q', 'Q', '7', 'S', 'B', 4, 0, 0, 0, Noise, 'x' };
      return bytes[n++ % 12];
    }
    void put_byte(uint8_t b) override { replies += char(b); }
    uint32_t now_us() override { return clock; }
    uint32_t clock = 0;
    unsigned n = 0;
    std::string replies;
  } noisy;
  Image image;
  No_own_keys none;
  std::string out = loader_output([&] { EXPECT_FALSE(receive(noisy, Ram_window, 3000, &image)); });
  EXPECT_LE(noisy.clock, 3000000u);
  EXPECT_EQ(noisy.replies, "N");
  EXPECT_EQ(out, announce() + "Q7 serial boot: refused: unknown protocol version\n" + announce()
                   + gave_up);
}

TEST(SerialBoot, RatesFromTheUartClocks)
{
  struct Case
  {
    bool mini;
    uint32_t clock, baud, setting, rate; ///< rate 0: declined
  };
  // The mini UART divides by 8 * (setting + 1): 250000000 / (8 * 271) = 115313. The PL011 setting
  // is a divisor in 64ths: 48000000 / (16 * 115200) = 26.04, which becomes 26 and 3/64 and gives
  // 115176 baud.
  const Case cases[] = {
    { true, 250000000, 115200, 270, 115313 },
    { true, 250000000, 921600, 33, 919117 },
    { true, 250000000, 1500000, 20, 1488095 },
    { true, 250000000, 3000000, 9, 0 }, // 3,125,000 baud: 4 % off
    { true, 500000000, 115200, 542, 115101 },
    { true, 500000000, 921600, 67, 919117 },
    { true, 500000000, 1500000, 41, 1488095 },
    { true, 500000000, 3000000, 20, 2976190 },
    { false, 48000000, 115200, 26 << 6 | 3, 115176 },
    { false, 48000000, 921600, 3 << 6 | 16, 923076 },
    { false, 48000000, 1500000, 2 << 6, 1500000 },
    { false, 48000000, 3000000, 1 << 6, 3000000 },
    { false, 3000000, 115200, 1 << 6 | 40, 115384 },
    { false, 3000000, 921600, 0, 0 }, // below the smallest divisor
    { false, 3000000, 1500000, 0, 0 },
    { false, 3000000, 3000000, 0, 0 },
    { true, 250000000, 0, 0, 0 },
    { true, 3000000, 921600, 0, 0 }, // faster than clock / 8
  };
  for (const Case &c : cases)
    {
      Rate r = c.mini ? mini_uart_rate(c.clock, c.baud) : pl011_rate(c.clock, c.baud);
      SCOPED_TRACE(std::string(c.mini ? "mini UART " : "PL011 ") + std::to_string(c.clock) + " Hz, "
                   + std::to_string(c.baud) + " baud");
      EXPECT_EQ(r.rate, c.rate);
      // A declined rate has no meaningful setting.
      if (c.rate)
        EXPECT_EQ(r.setting, c.setting);
    }
}

TEST(SerialBoot, ReceiveAddressKeepsClearOfTheCopyAndThePen)
{
  struct Case
  {
    Window w;
    uint32_t size;
    unsigned long expected;
  };
  // The copy down to the link address may touch the received bytes but not overlap them. 0x100000
  // bytes at 0x01100000 just fit, as the copy ends right there; one byte more moves the start down
  // to 0x010ff000 and the answer is 0, which stands for no place.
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
  // The number is decimal even with leading zeros, so 010 is 10, and too large a value is cut to
  // one hour. The wait is read whether or not the receiver is enabled, and any trailing character
  // makes it invalid.
  const Case cases[] = {
    { "ignistart", false, Default_wait_ms },
    { "ignistart -serialboot", true, Default_wait_ms },
    { "ignistart -serialboot -maxmem=64", true, Default_wait_ms },
    { "ignistart -serialboot_wait=500", false, 500 },
    { "ignistart -serialboot_wait=500 -serialboot", true, 500 },
    { "ignistart x-serialboot -serialbootx", false, Default_wait_ms },
    { "ignistart -serialboot -serialboot_wait=0900", true, 900 },
    { "ignistart -serialboot -serialboot_wait=010 -wait", true, 10 },
    { "ignistart -serialboot -serialboot_wait=99999999999", true, 3600000 },
    { "ignistart -serialboot -serialboot_wait=0x10", true, Default_wait_ms },
    { "ignistart -serialboot -serialboot_wait=2s", true, Default_wait_ms },
    { "ignistart -serialboot -serialboot_wait=", true, Default_wait_ms },
    { "ignistart -serialboot -serialboot_wait=-5", true, Default_wait_ms },
  };
  for (const Case &c : cases)
    {
      EXPECT_EQ(enabled(c.cmdline), c.enabled) << c.cmdline;
      uint32_t ms = 0;
      std::string out = loader_output([&] { ms = wait_ms(c.cmdline); });
      EXPECT_EQ(ms, c.wait) << c.cmdline;
      // A default result despite the option marks a rejected value. This holds as long as no row
      // asks for 3000 ms itself.
      bool bad = std::strstr(c.cmdline, "wait=") && c.wait == Default_wait_ms;
      EXPECT_EQ(out, bad ? "Q7 serial boot: bad \"-serialboot_wait=\":"
                           " waiting 3000 ms\n"
                         : "")
        << c.cmdline;
    }
}

TEST(SerialBoot, Crc32IsTheCommonOne)
{
  EXPECT_EQ(crc32("123456789", 9), 0xcbf43926u);
  // The third argument carries the CRC of the bytes before, so data checked in pieces gives the
  // same result as in one go.
  EXPECT_EQ(crc32("56789", 5, crc32("1234", 4)), 0xcbf43926u);
}
