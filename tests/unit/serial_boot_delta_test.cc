/*
 * The delta transfer on the loader's side: the assembly of segment streams
 * (pieces of the board's own image, stored and LZ4 literals) into the image,
 * every hostile stream refused with its reason and nothing written outside
 * the image; the signature over the assembled bytes; and the receiver
 * against a scripted host on a fake UART (inventory, stream in blocks,
 * verdict), hostile offers and a host that stops among them.
 */
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex_bytes.h"
#include "host_runtime.h"
#include "image_trust.h"
#include "md5.h"
#include "fake_platform.h"
#include "mod_info.h"
#include "module_table.h"
#include "serial_boot.h"
#include "serial_boot_delta.h"
#include "signed_image.h"
#include "sim_ram.h"

using namespace Serial_boot;

namespace {

Bytes pattern(size_t n, unsigned seed)
{
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = static_cast<uint8_t>((i * 7 + seed) ^ (i >> 5) * 3);
  return b;
}

Bytes slice(const Bytes &b, size_t at, size_t n)
{
  return Bytes(b.begin() + long(at), b.begin() + long(at + n));
}

Bytes &operator+=(Bytes &a, const Bytes &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes operator+(Bytes a, const Bytes &b)
{
  return a += b;
}

void put_word(Bytes &b, uint32_t v)
{
  for (unsigned i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

/* Segment streams as a host writes them. */
struct Stream
{
  Bytes bytes;

  Stream &record(uint32_t kind, uint32_t size, uint32_t arg)
  {
    put_word(bytes, kind);
    put_word(bytes, size);
    put_word(bytes, arg);
    return *this;
  }
  Stream &piece(uint32_t k, uint32_t size) { return record(Segment_piece, size, k); }
  Stream &raw(const Bytes &b)
  {
    bytes += b;
    return *this;
  }
  Stream &stored(const Bytes &b)
  {
    record(Segment_stored, uint32_t(b.size()), uint32_t(b.size()));
    bytes += b;
    return *this;
  }
  Stream &lz4(const Bytes &block, uint32_t size)
  {
    record(Segment_lz4, size, uint32_t(block.size()));
    bytes += block;
    return *this;
  }
  /// A block behind the dictionary of `dict_size` bytes at `offset` in piece `k`.
  Stream &lz4_dict(const Bytes &block, uint32_t size, uint32_t k, uint32_t offset,
                   uint32_t dict_size)
  {
    record(Segment_lz4_dict, size, uint32_t(block.size()));
    put_word(bytes, k);
    put_word(bytes, offset);
    put_word(bytes, dict_size);
    bytes += block;
    return *this;
  }
};

/// An LZ4 block of literals alone.
Bytes lz4_literals(const Bytes &lits)
{
  size_t n = lits.size();
  Bytes b = { static_cast<uint8_t>((n < 15 ? n : 15) << 4) };
  if (n >= 15)
    {
      size_t rest = n - 15;
      for (; rest >= 255; rest -= 255)
        b.push_back(255);
      b.push_back(static_cast<uint8_t>(rest));
    }
  return b += lits;
}

/// An LZ4 block of `n` + 13 bytes: one byte `c` repeated n + 1 times, then twelve literals.
Bytes lz4_run(uint8_t c, uint32_t n)
{
  Bytes b = { 0x1f, c, 1, 0 };
  uint32_t rest = n - 4 - 15;
  for (; rest >= 255; rest -= 255)
    b.push_back(255);
  b.push_back(static_cast<uint8_t>(rest));
  return b += lz4_literals(Bytes(12, 'e'));
}

/// One LZ4 sequence: the literals, then a match `offset` back of `len` (4 or more) bytes.
Bytes lz4_seq(const Bytes &lits, uint32_t offset, uint32_t len)
{
  auto nibble = [](size_t n) { return static_cast<uint8_t>(n < 15 ? n : 15); };
  auto more = [](Bytes &b, size_t n) {
    if (n < 15)
      return;
    for (n -= 15; n >= 255; n -= 255)
      b.push_back(255);
    b.push_back(static_cast<uint8_t>(n));
  };
  Bytes b = { static_cast<uint8_t>(nibble(lits.size()) << 4 | nibble(len - 4)) };
  more(b, lits.size());
  b += lits;
  b.push_back(static_cast<uint8_t>(offset));
  b.push_back(static_cast<uint8_t>(offset >> 8));
  more(b, len - 4);
  return b;
}

/// LZ4's matches on `virt`, the dictionary and the output behind it.
void lz4_match(Bytes &virt, size_t offset, size_t len)
{
  for (size_t i = 0; i < len; ++i)
    virt.push_back(virt[virt.size() - offset]);
}

/* The board's image as pieces held in test memory. */
struct Board_image
{
  std::vector<Bytes> held;
  std::vector<Base_piece> pieces;
  Base base = {};

  explicit Board_image(std::vector<Bytes> bytes) : held(std::move(bytes)), pieces(held.size())
  {
    base.image = reinterpret_cast<unsigned long>(held[0].data());
    base.count = unsigned(held.size());
    base.listed = pieces.data();
    for (unsigned k = 0; k < held.size(); ++k)
      {
        pieces[k].at = held[k].data();
        pieces[k].size = uint32_t(held[k].size());
        Md5 md5;
        md5.update(held[k].data(), held[k].size());
        md5.finish(pieces[k].md5);
      }
  }
};

const uint8_t Guard = 0x5a;

struct Assembled
{
  const char *error;
  Bytes image;
  bool guards_intact;
};

Assembled assemble_into(const Stream &s, const Base &base, uint32_t size)
{
  Bytes buf(size + 64, Guard);
  const char *e = assemble(s.bytes.data(), uint32_t(s.bytes.size()), base, buf.data() + 32, size);
  bool intact = true;
  for (size_t i = 0; i < 32; ++i)
    intact &= buf[i] == Guard && buf[32 + size + i] == Guard;
  return { e, slice(buf, 32, size), intact };
}

}

TEST(SerialBootDelta, AssemblesPiecesStoredAndLz4Segments)
{
  Board_image board({ pattern(300, 1), pattern(1000, 2), pattern(17, 3) });
  Bytes lits = pattern(400, 9);
  Stream s;
  s.piece(1, 1000).stored(pattern(5, 4)).lz4(lz4_literals(lits), 400).piece(0, 300);
  s.lz4(lz4_run('r', 40), 53).piece(1, 1000);

  Bytes want = board.held[1];
  want += pattern(5, 4);
  want += lits;
  want += board.held[0];
  want += Bytes(41, 'r');
  want += Bytes(12, 'e');
  want += board.held[1];
  Assembled a = assemble_into(s, board.base, uint32_t(want.size()));
  EXPECT_EQ(a.error, nullptr) << a.error;
  EXPECT_EQ(a.image, want);
  EXPECT_TRUE(a.guards_intact);
}

/* A dictionary segment decodes behind bytes of a board piece: matches from
   the dictionary's start, across its end into the segment's own output, and
   the farthest offset into a dictionary of Dict_max bytes. */
TEST(SerialBootDelta, AssemblesDictionarySegmentsFromTheBoardsPieces)
{
  Board_image board({ pattern(300, 1), pattern(1000, 2), pattern(Dict_max + 10, 3) });
  const Bytes tail = Bytes(12, 'e');
  Bytes end = lz4_literals(tail);

  Bytes near = slice(board.held[1], 100, 64); // piece 1 [100, 164)
  Bytes block = lz4_seq({}, 64, 20) + lz4_seq({ 'x' }, 25, 30) + end;
  Bytes virt = near;
  lz4_match(virt, 64, 20);
  virt.push_back('x');
  lz4_match(virt, 25, 30);
  virt += tail;
  Bytes first = slice(virt, near.size(), virt.size() - near.size());

  Bytes last16 = slice(board.held[0], 284, 16); // the end of piece 0
  Bytes block2 = lz4_seq({ 'y', 'z' }, 18, 8) + end;
  virt = last16;
  virt += Bytes{ 'y', 'z' };
  lz4_match(virt, 18, 8);
  virt += tail;
  Bytes second = slice(virt, 16, virt.size() - 16);

  Bytes block3 = lz4_seq({}, 0xffff, 4) + end; // piece 2 [10, 10 + Dict_max)
  Bytes third = slice(board.held[2], 11, 4);
  third += tail;

  Stream s;
  s.stored(pattern(8, 4)).lz4_dict(block, uint32_t(first.size()), 1, 100, 64);
  s.lz4_dict(block2, uint32_t(second.size()), 0, 284, 16).piece(0, 300);
  s.lz4_dict(block3, uint32_t(third.size()), 2, 10, Dict_max);
  Bytes want = pattern(8, 4);
  want += first;
  want += second;
  want += board.held[0];
  want += third;
  Assembled a = assemble_into(s, board.base, uint32_t(want.size()));
  EXPECT_EQ(a.error, nullptr) << a.error;
  EXPECT_EQ(a.image, want);
  EXPECT_TRUE(a.guards_intact);
}

TEST(SerialBootDelta, RefusesHostileStreamsWithTheirReason)
{
  Board_image board({ pattern(300, 1), pattern(1000, 2) });
  const char *no_piece = "refused: a piece the board does not have";
  const char *past_size = "refused: a segment past the image's size";
  const char *no_dict = "refused: a dictionary the board does not have";
  const char *dict_size = "refused: a dictionary of 0 or over 65536 bytes";
  Bytes block = lz4_literals(pattern(100, 5));
  Bytes cut_block = slice(block, 0, 60);
  Bytes long_block = lz4_literals(pattern(120, 5));
  Bytes back = { 0x10, 'a', 2, 0, 0xc0 }; // a literal, a match 2 back, twelve literals
  back += Bytes(12, 'e');
  struct Case
  {
    const char *what;
    Stream stream;
    uint32_t size;
    const char *error;
  };
  const Case cases[] = {
    { "a piece past the inventory", Stream().piece(2, 300), 300, no_piece },
    { "a piece of index 2^32 - 1", Stream().piece(0xffffffff, 300), 300, no_piece },
    { "a piece of another size", Stream().piece(1, 999), 999, no_piece },
    { "a piece past the image's end", Stream().stored(pattern(10, 1)).piece(0, 300), 305,
      past_size },
    { "a stored segment past it", Stream().stored(pattern(10, 1)), 9, past_size },
    { "a segment of size 2^32 - 1", Stream().record(Segment_stored, 0xffffffff, 0xffffffff), 300,
      past_size },
    { "an empty segment", Stream().record(Segment_stored, 0, 0), 300, past_size },
    { "stored bytes past the stream's end", Stream().record(Segment_stored, 200, 200), 300,
      "refused: a stored segment past the stream's end" },
    { "stored sizes that disagree", Stream().record(Segment_stored, 4, 3), 4,
      "refused: a stored segment past the stream's end" },
    { "LZ4 bytes past the stream's end", Stream().record(Segment_lz4, 100, 50), 100,
      "refused: an LZ4 segment past the stream's end" },
    { "an LZ4 block that runs past its input", Stream().lz4(cut_block, 100), 100,
      "refused: an LZ4 segment runs past its input" },
    { "an LZ4 block that runs past its output", Stream().lz4(long_block, 100), 100,
      "refused: an LZ4 segment runs past its output" },
    { "an LZ4 block shorter than its segment", Stream().lz4(block, 101), 101,
      "refused: an LZ4 segment ends short of its size" },
    { "an LZ4 match before the segment's start", Stream().stored(pattern(8, 1)).lz4(back, 17), 25,
      "refused: an LZ4 segment reaches back before its output" },
    { "a record cut short", Stream().record(Segment_stored, 1, 1), 300,
      "refused: a stored segment past the stream's end" },
    { "a record's head cut short", Stream{ { 3, 0, 0, 0, 1, 0, 0 } }, 1,
      "refused: a segment record cut short" },
    { "an unknown kind", Stream().record(7, 10, 0), 10, "refused: a segment of unknown kind" },
    { "segments short of the image", Stream().piece(0, 300), 301,
      "refused: the segments end short of the image's size" },
    { "no segments at all", Stream(), 1, "refused: the segments end short of the image's size" },
    { "a dictionary in a piece past the inventory", Stream().lz4_dict(block, 100, 2, 0, 16), 100,
      no_dict },
    { "a dictionary in piece 2^32 - 1", Stream().lz4_dict(block, 100, 0xffffffff, 0, 16), 100,
      no_dict },
    { "a dictionary past its piece's end", Stream().lz4_dict(block, 100, 0, 290, 11), 100,
      no_dict },
    { "a dictionary behind its piece", Stream().lz4_dict(block, 100, 1, 1001, 1), 100, no_dict },
    { "a dictionary whose end wraps", Stream().lz4_dict(block, 100, 1, 0xffffffff, 2), 100,
      no_dict },
    { "a dictionary of 0 bytes", Stream().lz4_dict(block, 100, 1, 0, 0), 100, dict_size },
    { "a dictionary over Dict_max", Stream().lz4_dict(block, 100, 1, 0, Dict_max + 1), 100,
      dict_size },
    { "a match one past the dictionary's start",
      Stream().lz4_dict(lz4_seq({}, 17, 4) + lz4_literals(Bytes(12, 'e')), 16, 1, 0, 16), 16,
      "refused: an LZ4 segment reaches back before its output" },
    { "a dictionary reference cut short",
      Stream().record(Segment_lz4_dict, 100, 0).raw({ 1, 0, 0, 0, 0, 0, 0, 0 }), 100,
      "refused: an LZ4 segment past the stream's end" },
    { "a dictionary segment's block past the stream's end",
      Stream().record(Segment_lz4_dict, 100, 50).raw({ 1, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0 }), 100,
      "refused: an LZ4 segment past the stream's end" },
  };
  for (const Case &c : cases)
    {
      Assembled a = assemble_into(c.stream, board.base, c.size);
      EXPECT_STREQ(a.error, c.error) << c.what;
      EXPECT_TRUE(a.guards_intact) << c.what;
    }
}

namespace {

Bytes trusting(const char *key)
{
  Bytes b = { 'A', 'T', 'T', 'R', Mod_attr_tag, sizeof(IMAGE_ATTR_TRUST_KEY) - 1, 64 };
  b += Bytes(IMAGE_ATTR_TRUST_KEY, IMAGE_ATTR_TRUST_KEY + sizeof(IMAGE_ATTR_TRUST_KEY) - 1);
  b += Bytes(key, key + 64);
  b.push_back(0);
  return b;
}

}

/* A reused piece stands for bytes of the board: the signature is checked
   over what was assembled, so a board piece that differs from the signed
   bytes fails it, even when the host's offer named the assembled digest. */
TEST(SerialBootDelta, TheSignatureCoversTheAssembledBytes)
{
  Bytes img = signed_image();
  Bytes keys = trusting(Test1_key);
  Image_trust::Keys trusted{ keys.data(), keys.data() + keys.size() };
  Stream s;
  s.stored(slice(img, 0, 256)).piece(1, 256).stored(slice(img, 512, img.size() - 512));

  Board_image same({ pattern(64, 1), slice(img, 256, 256) });
  Assembled a = assemble_into(s, same.base, uint32_t(img.size()));
  ASSERT_EQ(a.error, nullptr) << a.error;
  EXPECT_EQ(a.image, img);
  EXPECT_EQ(Image_trust::verdict(trusted, a.image.data(), a.image.size()), nullptr);

  Bytes other = slice(img, 256, 256);
  other[100] ^= 0x20;
  Board_image changed({ pattern(64, 1), other });
  a = assemble_into(s, changed.base, uint32_t(img.size()));
  ASSERT_EQ(a.error, nullptr) << a.error;
  EXPECT_STREQ(Image_trust::verdict(trusted, a.image.data(), a.image.size()),
               "refused: signature does not match a trusted key");
}

namespace {

const unsigned long Link_addr = 0x01000000;
const Window Ram_window = { 0x02000000, 0x02100000, Link_addr };

/// A packed image as the loader checks one: header, end slot, image_info.
Bytes loader_image(uint32_t size)
{
  Bytes img = pattern(size, 11);
  auto put = [&](uint32_t at, uint32_t v) { std::memcpy(&img[at], &v, 4); };
  put(Image_header_magic_word, Image_header_magic);
  put(Image_header_link_word, Link_addr);
  put(Image_header_end_word, Link_addr + size);
  put(LOADER_VARIANT_MAGIC_WORD, LOADER_VARIANT_MAGIC);
  put(LOADER_VARIANT_WORD, LOADER_VARIANT_OWN);
  put(0x80, 0);
  put(0x84, Link_addr + size);
  Image_info ii = {};
  std::memcpy(ii.magic, IMAGE_INFO_MAGIC, sizeof(ii.magic));
  ii.bin_addr_end_bin = Link_addr + 0x80;
  std::memcpy(&img[0x100], &ii, sizeof(ii));
  return img;
}

/// What the host offers in one attempt, and what it does after the offer.
struct Attempt
{
  Bytes image; ///< whose size and digest the offer names
  Stream stream;
  uint32_t flags = 0;
  bool stops = false;                ///< sends no block after the inventory
  uint32_t stream_size = 0;          ///< what the offer names, when not the stream's
  uint32_t version = Protocol_delta; ///< Protocol_version: a plain offer, the image its stream
};

/// The replies to a stream's blocks, all of them good.
std::string block_oks(const Stream &s)
{
  return std::string((s.bytes.size() + Block_size - 1) / Block_size, Reply_block_ok);
}

/* A host speaking the delta protocol: its offer, the inventory read as it
   comes, then the stream's blocks in the window; a refusal or "again"
   makes it go on to its next attempt. */
class Delta_host final : public Link
{
public:
  explicit Delta_host(std::vector<Attempt> plan) : _plan(std::move(plan)) { next_attempt(); }

  int get_byte(uint32_t timeout_us) override
  {
    if (_to_loader.empty())
      {
        clock += timeout_us;
        return No_byte;
      }
    clock += 3; // a byte at 3,000,000 baud
    int c = _to_loader.front();
    _to_loader.pop_front();
    return c;
  }

  void put_byte(uint8_t b) override
  {
    if (_rate_bytes)
      {
        if (--_rate_bytes == 0)
          {
            if (_now.version >= Protocol_delta)
              _inventory_left = 8;
            else
              send_window();
          }
        return;
      }
    if (_inventory_left)
      return inventory_byte(b);
    replies += static_cast<char>(b);
    switch (b)
      {
      case Reply_ready: _rate_bytes = 4; break;
      case Reply_block_ok:
        ++_acked;
        send_window();
        break;
      case Reply_refused:
      case Reply_bad_digest: next_attempt(); break;
      default: break;
      }
  }

  uint32_t now_us() override { return clock; }

  uint32_t clock = 0;
  std::string replies;
  std::vector<Bytes> inventories;

private:
  void queue(const void *p, size_t n)
  {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    _to_loader.insert(_to_loader.end(), b, b + n);
  }

  void inventory_byte(uint8_t b)
  {
    Bytes &inv = inventories.back();
    inv.push_back(b);
    if (inv.size() == 8)
      _inventory_left = 1 + inv[4] * uint32_t(sizeof(Piece)) + 4; // the count's low byte
    if (--_inventory_left)
      return;
    if (_now.flags & Offer_flag_inventory_only)
      return next_attempt();
    if (!_now.stops)
      send_window();
  }

  void next_attempt()
  {
    inventories.emplace_back();
    if (_plan.empty())
      return;
    _now = _plan.front();
    _plan.erase(_plan.begin());
    _acked = _next = 0;
    if (_now.version < Protocol_delta)
      return plain_offer();
    Offer_delta o = {};
    offer_head(o);
    o.stream_size = _now.stream_size ? _now.stream_size : uint32_t(_now.stream.bytes.size());
    o.flags = _now.flags;
    o.crc = crc32(&o, offsetof(Offer_delta, crc));
    queue(&o, sizeof(o));
  }

  /// An offer of protocol 2, whose image is the stream.
  void plain_offer()
  {
    _now.stream.bytes = _now.image;
    Offer o = {};
    offer_head(o);
    o.crc = crc32(&o, offsetof(Offer, crc));
    queue(&o, sizeof(o));
  }

  /// The fields every offer starts with, for the attempt's image.
  template <class O>
  void offer_head(O &o) const
  {
    o.magic = Offer_magic;
    o.version = _now.version;
    o.size = uint32_t(_now.image.size());
    Md5 md5;
    md5.update(_now.image.data(), _now.image.size());
    md5.finish(o.md5);
  }

  uint32_t blocks() const
  {
    return uint32_t((_now.stream.bytes.size() + Block_size - 1) / Block_size);
  }

  void send_window()
  {
    const Bytes &s = _now.stream.bytes;
    while (_next < blocks() && _next - _acked < Window_blocks)
      {
        uint32_t at = _next * Block_size;
        uint32_t n = std::min<uint32_t>(Block_size, uint32_t(s.size()) - at);
        uint32_t crc = crc32(&s[at], n);
        queue(&s[at], n);
        queue(&crc, 4);
        ++_next;
      }
  }

  std::vector<Attempt> _plan;
  Attempt _now;
  std::deque<uint8_t> _to_loader;
  uint32_t _acked = 0, _next = 0;
  unsigned _rate_bytes = 0;
  uint32_t _inventory_left = 0;
};

struct No_own_keys
{
  Image_info saved = image_info;
  No_own_keys() { image_info.attrs = 0; }
  ~No_own_keys() { image_info = saved; }
};

std::string announce(unsigned version)
{
  return SERIAL_BOOT_ANNOUNCE " (protocol " + std::to_string(version) + ", 64 blocks in a row)\n";
}

/// The inventory the loader sends for `board`.
Bytes inventory_of(const Board_image &board)
{
  Bytes b;
  put_word(b, Inventory_magic);
  put_word(b, board.base.count);
  for (unsigned k = 0; k < board.base.count; ++k)
    {
      const Base_piece &p = board.pieces[k];
      put_word(b, uint32_t(reinterpret_cast<unsigned long>(p.at) - board.base.image));
      put_word(b, p.size);
      b.insert(b.end(), p.md5, p.md5 + 16);
    }
  put_word(b, crc32(b.data(), b.size()));
  return b;
}

}

TEST(SerialBootDelta, ReceivesAnImageFromPiecesAndLiterals)
{
  Sim_ram ram(Ram_window.begin, Ram_window.end - Ram_window.begin);
  ASSERT_TRUE(ram.ok());
  No_own_keys none;
  // The board holds the image's middle (a module's payload, say); the host
  // sends the rest, part stored and part compressed.
  Bytes img = loader_image(6000);
  Bytes loader_part = pattern(0x400, 2); // the board's loader part differs
  Board_image board({ loader_part, slice(img, 2048, 3000) });
  Stream s;
  s.stored(slice(img, 0, 2048)).piece(1, 3000).lz4(lz4_literals(slice(img, 5048, 952)), 952);

  Attempt dry{ img, {}, Offer_flag_inventory_only };
  Delta_host host({ dry, { img, s } });
  Image got = { 0, 0 };
  bool received = false;
  std::string out = loader_output(
    [&] { received = receive(host, Ram_window, 1000, &got, &board.base); });
  ASSERT_TRUE(received) << out;
  EXPECT_EQ(got.size, img.size());
  EXPECT_EQ(std::memcmp(ram.at(got.addr), img.data(), img.size()), 0);
  EXPECT_EQ(host.replies, "AA" + block_oks(s) + "D");
  ASSERT_EQ(host.inventories.size(), 2u);
  EXPECT_EQ(host.inventories[0], inventory_of(board)); // the dry run's
  EXPECT_EQ(host.inventories[1], inventory_of(board));
  EXPECT_EQ(out, announce(Protocol_delta_dict) + announce(Protocol_delta_dict));

  // A host of protocol 5 decodes the same range against the board's piece.
  ram.fill(Ram_window.begin, Ram_window.end - Ram_window.begin, 0);
  Bytes block = lz4_seq({}, 700, 688) + lz4_literals(slice(img, 2048 + 688, 12));
  Stream s5;
  s5.stored(slice(img, 0, 2048)).lz4_dict(block, 700, 1, 0, 700);
  s5.stored(slice(img, 2748, img.size() - 2748));
  Attempt dict{ img, s5 };
  dict.version = Protocol_delta_dict;
  Delta_host new_host({ dict });
  out = loader_output([&] { received = receive(new_host, Ram_window, 1000, &got, &board.base); });
  ASSERT_TRUE(received) << out;
  EXPECT_EQ(std::memcmp(ram.at(got.addr), img.data(), img.size()), 0);
  EXPECT_EQ(new_host.replies, "A" + block_oks(s5) + "D");

  // A host of protocol 2 reads "protocol 5" as a version it knows and
  // offers the whole image, which comes as before.
  ram.fill(Ram_window.begin, Ram_window.end - Ram_window.begin, 0);
  Attempt plain{ img };
  plain.version = Protocol_version;
  Delta_host old_host({ plain });
  out = loader_output([&] { received = receive(old_host, Ram_window, 1000, &got, &board.base); });
  ASSERT_TRUE(received) << out;
  EXPECT_EQ(std::memcmp(ram.at(got.addr), img.data(), img.size()), 0);
  EXPECT_EQ(old_host.replies, "A" + block_oks(Stream{ img }) + "D");
}

TEST(SerialBootDelta, HostileOffersAreRefusedAndTheBaseBootsOnTime)
{
  Sim_ram ram(Ram_window.begin, Ram_window.end - Ram_window.begin);
  ASSERT_TRUE(ram.ok());
  No_own_keys none;
  Bytes img = loader_image(3000);
  Board_image board({ pattern(0x400, 2), slice(img, 1000, 1000) });
  Stream good;
  good.stored(slice(img, 0, 1000)).piece(1, 1000).stored(slice(img, 2000, 1000));
  Bytes other = img;
  other[1500] ^= 1; // the board's piece is not what the host's digest names

  Bytes cut = lz4_literals(slice(img, 2000, 1000));
  cut.resize(500);
  struct Case
  {
    const char *what;
    Attempt attempt;
    std::string reason;
  };
  const std::string reason = "Q7 serial boot: refused: ";
  const Case cases[] = {
    { "a piece the board does not have",
      { img, Stream().stored(slice(img, 0, 1000)).piece(2, 1000).stored(slice(img, 2000, 1000)) },
      reason + "a piece the board does not have\n" },
    { "a segment past the image",
      { img, Stream(good).stored(Bytes(1, 0)) },
      reason + "a segment past the image's size\n" },
    { "an LZ4 block cut short",
      { img, Stream().stored(slice(img, 0, 1000)).piece(1, 1000).lz4(cut, 1000) },
      reason + "an LZ4 segment runs past its input\n" },
    { "a digest the assembly does not give",
      { other, good },
      reason + "the assembled image's MD5 is not the offer's\n" },
    { "a stream larger than the window",
      { img, good, 0, false, 0x100000 },
      reason + "segment stream does not fit in free RAM\n" },
  };
  const std::string gave_up =
    "Q7 serial boot: no image received: booting the image's own modules\n";
  for (const Case &c : cases)
    {
      SCOPED_TRACE(c.what);
      Delta_host host({ c.attempt });
      Image got;
      bool received = true;
      std::string out = loader_output(
        [&] { received = receive(host, Ram_window, 1000, &got, &board.base); });
      EXPECT_FALSE(received);
      bool staged = !c.attempt.stream_size;
      EXPECT_EQ(host.replies, staged ? "A" + block_oks(c.attempt.stream) + "N" : "N");
      EXPECT_EQ(out,
                announce(Protocol_delta_dict) + c.reason + announce(Protocol_delta_dict) + gave_up);
      EXPECT_LE(host.clock, 2000000u); // the refusal starts the waiting time anew, once
    }

  // A host that offers and then stops: a byte's time limit, then the wait.
  Delta_host stops({ { img, good, 0, true } });
  Image got;
  std::string out = loader_output(
    [&] { EXPECT_FALSE(receive(stops, Ram_window, 1000, &got, &board.base)); });
  EXPECT_EQ(stops.replies, "A");
  EXPECT_EQ(out, announce(Protocol_delta_dict) + "\nQ7 serial boot: transfer stopped at byte 0 of "
                   + std::to_string(good.bytes.size()) + "\n" + announce(Protocol_delta_dict)
                   + gave_up);
  EXPECT_LE(stops.clock, (Byte_timeout_ms + 1000) * 1000 + 100000);
}

/* The board's own pieces: the loader's code and read-only data in two, split
   by the parking words and ending at its data (the places the host test
   links at: support/loader_entry.cc), with digests over the bytes; each
   payload with the module table's digest, or one taken over the payload
   where the table's is none. */
TEST(SerialBootDelta, OwnPiecesAreTheLoadersCodeAndTheTablesPayloads)
{
  Image_info saved = image_info;
  Module_ram mem;
  Fake_platform plat;
  Use_platform use{ &plat };
  const uintptr_t hdr = Loader_entry + 0x2000, a = Loader_entry + 0x100000, b = a + 0x3000;
  Table_desc t;
  t.mods = { { 1, a, 0x2100, "kernel", "" }, { 2, b, 0x0fff, "ombra0", "" } };
  Table_layout l = write_table(hdr, t);
  *reinterpret_cast<char *>(l.strings[1].md5) = 0; // no digest in the table
  fill_payload(Loader_entry + 0x40, 0x1800 - 0x40, 3);
  fill_payload(a, 0x2100, 1);
  fill_payload(b, 0x0fff, 2);
  point_image_info_at(hdr);
  loader_output([] { init_modules_infos(); });

  Base base;
  own_base(&base);
  ASSERT_EQ(base.count, Loader_pieces + 2);
  auto digest = [](uintptr_t at, uint32_t size) {
    Bytes d(16, 0);
    Md5 md5;
    md5.update(reinterpret_cast<const uint8_t *>(at), size);
    md5.finish(d.data());
    return d;
  };
  const uintptr_t park = Loader_entry + 0x400, behind = park + 20, data = Loader_entry + 0x1800;
  struct Want
  {
    uintptr_t at;
    uint32_t size;
    Bytes md5;
  };
  const Want want[] = { { Loader_entry, 0x400, digest(Loader_entry, 0x400) },
                        { behind, data - behind, digest(behind, data - behind) },
                        { a, 0x2100, Bytes(16, 0x00) }, // the table's "00..00"
                        { b, 0x0fff, digest(b, 0x0fff) } };
  for (unsigned k = 0; k < base.count; ++k)
    {
      Base_piece p = base_piece(base, k, true);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p.at), want[k].at) << k;
      EXPECT_EQ(p.size, want[k].size) << k;
      EXPECT_EQ(Bytes(p.md5, p.md5 + 16), want[k].md5) << k;
    }
  reset_module_globals();
  image_info = saved;
}
