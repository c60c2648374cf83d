/*
 * The loader's side of serial boot: the receiver of serial_boot_proto.h.
 * Every byte is polled with a time limit, so a host that stops costs a
 * message and a new announcement, never a hang; the image is entered only
 * after its size, every block's CRC, its MD5 and its header were checked,
 * and its signature when the loader's own image trusts keys (image_trust.h).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console.h"
#include "image_trust.h"
#include "md5.h"
#include "mod_info.h"
#include "platform.h"
#include "serial_boot.h"
#include "serial_boot_delta.h"
#include "support.h"

namespace Serial_boot {

namespace {

const char Option[] = "-serialboot";
const char Wait_option[] = "-serialboot_wait=";

enum : uint32_t
{
  Image_magic_offset = 0x24,
  Image_magic = 0x016f2818,
  Image_link_offset = 0x28,
  Image_end_offset = 0x2c,
  Page_size = 0x1000,
  Max_wait_ms = 3600000, ///< an hour: microseconds fit in 32 bits
  Byte_timeout_us = Byte_timeout_ms * 1000,
  /// A damaged block: what the host may still send behind it, and a margin.
  Drain_max = (Window_blocks + 2) * (Block_size + 4),
};

/// Reads `size` bytes, each within Byte_timeout_ms; false when one did not
/// come or the UART flagged it.
bool read_bytes(Link &link, uint8_t *to, unsigned long size)
{
  for (unsigned long i = 0; i < size; ++i)
    {
      int c = link.get_byte(Byte_timeout_us);
      if (c < 0)
        return false;
      to[i] = static_cast<uint8_t>(c);
    }
  return true;
}

uint32_t le32(const uint8_t *p)
{
  return p[0] | uint32_t{ p[1] } << 8 | uint32_t{ p[2] } << 16 | uint32_t{ p[3] } << 24;
}

void put_le32(Link &link, uint32_t v)
{
  for (unsigned i = 0; i < 4; ++i)
    link.put_byte(static_cast<uint8_t>(v >> (8 * i)));
}

void say(const char *reason)
{
  printf("Q7 serial boot: %s\n", reason);
}

/// A refusal: the reply byte, then the reason as a line of its own.
void refuse(Link &link, const char *reason)
{
  link.put_byte(Reply_refused);
  say(reason);
}

/// Microseconds left of `wait_us` from `start`; 0 when it is over.
uint32_t left_us(Link &link, uint32_t start, uint32_t wait_us)
{
  uint32_t elapsed = link.now_us() - start;
  return elapsed < wait_us ? wait_us - elapsed : 0;
}

/*
 * Bytes until the last four were `magic` (true) or the time is over: what
 * comes before, noise included, is dropped and costs no more than its time.
 */
bool await_word(Link &link, uint32_t magic, uint32_t start, uint32_t wait_us)
{
  uint32_t last = 0;
  for (uint32_t left; (left = left_us(link, start, wait_us));)
    {
      int c = link.get_byte(left);
      if (c == Noise)
        last = 0;
      else if (c >= 0 && (last = last >> 8 | uint32_t(c) << 24) == magic)
        return true;
    }
  return false;
}

/// A well-formed offer, and the reasons one is not.
struct Offer_in
{
  uint32_t version, size, rate;
  uint8_t md5[16];
  uint8_t sig_head[Image_digests::Head_size]; ///< zeros: none named
  uint32_t stream_size, flags;                ///< a delta offer's
};

const char Offer_incomplete[] = "";

/// The rest of an offer whose magic came; null, Offer_incomplete or the
/// refusal. A delta offer only when the loader takes them (`delta`).
const char *read_offer(Link &link, Offer_in *o, bool delta)
{
  uint8_t raw[sizeof(Offer_delta)];
  for (unsigned i = 0; i < 4; ++i)
    raw[i] = static_cast<uint8_t>(Offer_magic >> (8 * i));
  if (!read_bytes(link, raw + 4, 4))
    return Offer_incomplete;
  o->version = le32(raw + 4);
  bool is_delta = delta && (o->version == Protocol_delta || o->version == Protocol_delta_dict);
  if (!is_delta && (o->version < Protocol_version_1 || o->version > Protocol_version))
    return "refused: unknown protocol version";
  uint32_t len = is_delta ? uint32_t{ sizeof(Offer_delta) } : offer_size(o->version);
  if (!read_bytes(link, raw + 8, len - 8))
    return Offer_incomplete;
  if (le32(raw + len - 4) != crc32(raw, len - 4))
    return "refused: offer damaged (bad CRC)";
  o->size = le32(raw + offsetof(Offer, size));
  memcpy(o->md5, raw + offsetof(Offer, md5), sizeof(o->md5));
  o->rate = o->version >= Protocol_version_2 ? le32(raw + offsetof(Offer, rate)) : 0;
  memset(o->sig_head, 0, sizeof(o->sig_head));
  static_assert(offsetof(Offer_delta, sig_head) == offsetof(Offer, sig_head));
  if (o->version >= Protocol_version)
    memcpy(o->sig_head, raw + offsetof(Offer, sig_head), sizeof(o->sig_head));
  o->stream_size = is_delta ? le32(raw + offsetof(Offer_delta, stream_size)) : 0;
  o->flags = is_delta ? le32(raw + offsetof(Offer_delta, flags)) : 0;
  return nullptr;
}

/*
 * The faster line: both sides switch, the host speaks first at the new
 * rate. Without its word in time the loader returns to the console's rate,
 * where the host, which has not heard the loader either, goes on as well.
 */
bool switch_rate(Link &link, uint32_t rate)
{
  link.set_rate(rate);
  if (await_word(link, Rate_confirm, link.now_us(), Rate_confirm_ms * 1000))
    {
      link.put_byte(Reply_rate_ok);
      return true;
    }
  link.set_rate(0);
  say("no word at the new rate");
  return false;
}

/// Back at the console's rate after the block phase, and silent while the
/// host switches back too.
void end_fast_line(Link &link)
{
  link.set_rate(0);
  for (uint32_t start = link.now_us(), left; (left = left_us(link, start, Rate_settle_ms * 1000));)
    link.get_byte(left);
}

/// After a damaged block: everything the host sent behind it is dropped
/// until the line has been quiet for Drain_quiet_ms.
void drain(Link &link)
{
  for (uint32_t n = 0; n < Drain_max && link.get_byte(Drain_quiet_ms * 1000) != No_byte; ++n)
    ;
}

enum class Block
{
  Ok,
  Damaged,
  Stopped
};

/// One block of `n` bytes into `to` and its CRC, folded in as the bytes
/// come; `idle` works while the UART has nothing.
Block receive_block(Link &link, uint8_t *to, uint32_t n, Idle *idle)
{
  Run data = link.receive_bytes(to, n, ~0u, Byte_timeout_us, idle);
  if (data.got < n)
    return data.got ? Block::Damaged : Block::Stopped; // a gap: bytes were lost
  uint8_t crc[4];
  Run tail = link.receive_bytes(crc, 4, 0, Byte_timeout_us, idle);
  if (tail.got < 4)
    return Block::Damaged;
  return !data.noise && !tail.noise && le32(crc) == ~data.reg ? Block::Ok : Block::Damaged;
}

/// The blocks into [to, to + size), each checked and sent again when
/// damaged; `digests` (null: none) take every block that passed, while the
/// UART waits. Null on success, else the reason for the refusal; empty when
/// the host stopped (reported here: no reply, nobody reads it).
const char *receive_blocks(Link &link, uint8_t *to, uint32_t size, Image_digests *digests)
{
  unsigned attempt = 0;
  for (uint32_t done = 0; done < size;)
    {
      uint32_t n = size - done < Block_size ? size - done : uint32_t{ Block_size };
      Block b = receive_block(link, to + done, n, digests);
      if (b == Block::Stopped)
        {
          printf("\nQ7 serial boot: transfer stopped at byte %lu of %lu\n",
                 static_cast<unsigned long>(done), static_cast<unsigned long>(size));
          return "";
        }
      if (b == Block::Damaged)
        {
          drain(link);
          if (attempt++ == Block_retries)
            return "block damaged too often: transfer given up";
          link.put_byte(Reply_block_again);
          continue;
        }
      attempt = 0;
      done += n;
      link.put_byte(Reply_block_ok);
      if (digests)
        digests->ready(done);
    }
  return nullptr;
}

/// The image description record in the received image: the first copy of
/// this loader's own record's magic.
const uint8_t *find_image_info(const uint8_t *img, uint32_t size)
{
  for (uint32_t at = 0; size >= sizeof(Image_info) && at <= size - sizeof(Image_info); at += 8)
    if (!memcmp(img + at, image_info.magic, sizeof(image_info.magic)))
      return img + at;
  return nullptr;
}

/// Why a received image whose header names `variant` is not one for this
/// loader's `own` variant; null when it is.
const char *variant_error(uint32_t variant, uint32_t own)
{
  if (variant == own)
    return nullptr;
  if (variant == LOADER_VARIANT_ARMV7 || variant == LOADER_VARIANT_ARMV6KZ)
    return "refused: an image for the other loader variant";
  return "refused: an image without a loader this loader knows";
}

bool all_zero(const uint8_t *p, unsigned n)
{
  for (unsigned i = 0; i < n; ++i)
    if (p[i])
      return false;
  return true;
}

/*
 * How long the longest piece of Image_digests' work takes on this board, as
 * it runs now (caches, clock): timed on the window's first bytes (whatever
 * they hold) before the host sends. The pieces run while the UART waits
 * only when they are shorter than what its receive FIFO holds.
 */
uint32_t piece_time(Link &link, const uint8_t *window, bool sha512)
{
  static const uint8_t head[Image_digests::Head_size] = {};
  Image_digests trial(window, 2 * Sha512::Block_size, sha512 ? head : nullptr);
  trial.ready(2 * Sha512::Block_size);
  uint32_t longest = 0;
  for (unsigned i = 0; i < 3; ++i) // an MD5 block, a SHA-512 block's start, more rounds
    {
      uint32_t start = link.now_us();
      trial.work();
      uint32_t took = link.now_us() - start;
      longest = took > longest ? took : longest;
    }
  return longest;
}

enum class Result
{
  Image,
  No_offer,
  Stray,  ///< bytes that made no well-formed offer
  Failed, ///< a well-formed offer whose transfer failed
  Listed, ///< an inventory-only offer: the host is there, no image yet
};

/// Why an offer's image cannot be received at `addr`; null when it can.
const char *size_error(uint32_t size, unsigned long addr)
{
  if (size < Header_size)
    return "refused: image too small";
  return addr ? nullptr : "refused: image does not fit in free RAM";
}

/// The SHA-512 as the blocks come needs the signature's head first: only a
/// loader that checks signatures takes it, only when the host named it.
bool hash_head(const Offer_in &o)
{
  return Image_trust::own_keys().any() && !all_zero(o.sig_head, sizeof(o.sig_head));
}

/* The block phase ends at the rate it ran at: with the last block's reply
   or a refusal. Reasons and the verdict come at the console's. False when
   the blocks did not all come. */
bool block_phase(Link &link, uint8_t *to, uint32_t size, bool fast, Image_digests *digests)
{
  const char *error = receive_blocks(link, to, size, digests);
  if (error && *error)
    link.put_byte(Reply_refused);
  if (fast)
    end_fast_line(link);
  if (error && *error)
    say(error);
  return !error;
}

/*
 * The image at `addr`, whole: its digests finished, then the checks of the
 * verdict (its MD5, its header, its signature). A digest that does not
 * match asks again (Reply_bad_digest), or with `refuse_digest` is refused.
 */
Result accept(Link &link, const Window &w, const Offer_in &o, unsigned long addr,
              Image_digests &digests, bool head, bool refuse_digest, Image *image)
{
  uint8_t *to = reinterpret_cast<uint8_t *>(addr);
  Image_trust::Signed_hash hash;
  memcpy(hash.head, o.sig_head, sizeof(hash.head));
  digests.ready(o.size);
  uint8_t digest[Md5::Digest_size];
  digests.finish(digest, hash.digest);
  const char *error = nullptr;
  if (memcmp(digest, o.md5, sizeof(digest)))
    {
      if (!refuse_digest)
        {
          link.put_byte(Reply_bad_digest);
          puts("\nQ7 serial boot: MD5 mismatch: image discarded");
          return Result::Failed;
        }
      error = "refused: the assembled image's MD5 is not the offer's";
    }
  if (error || (error = image_error(to, o.size, w, LOADER_VARIANT_OWN))
      || (error = Image_trust::image_verdict(to, o.size, head ? &hash : nullptr)))
    {
      refuse(link, error);
      return Result::Failed;
    }

  /* The entry code's pen lies behind what its copy moves (a signature record
     lies there too), and the CPUs released into the image read its flag
     before the boot CPU clears it: a flag left there by an earlier serial
     boot (RAM survives a reset) would send them on too early. */
  uint32_t moved = le32(to + Image_end_offset) - w.target;
  memset(to + moved, 0, o.size - moved + Pen_room);

  link.put_byte(Reply_done);
  image->addr = addr;
  image->size = o.size;
  return Result::Image;
}

/*
 * A delta offer: the board's inventory goes out behind Reply_ready (and the
 * rate switch); the segment stream comes in blocks as any image does, staged
 * right below the image's place, and is assembled there once it is whole,
 * then digested and checked as any image. An inventory-only offer ends
 * after the inventory, at the console's rate.
 */
Result receive_delta(Link &link, const Window &w, const Offer_in &o, const Base &base, Image *image)
{
  bool inventory_only = o.flags & Offer_flag_inventory_only;
  unsigned long addr = receive_address(w, o.size);
  if (!inventory_only)
    {
      const char *error = size_error(o.size, addr);
      if (!error && (!o.stream_size || o.stream_size > addr - w.begin))
        error = "refused: segment stream does not fit in free RAM";
      if (error)
        {
          refuse(link, error);
          return Result::Failed;
        }
    }

  link.put_byte(Reply_ready);
  uint32_t rate = o.rate ? link.rate_near(o.rate) : 0;
  put_le32(link, rate);
  if (inventory_only)
    {
      send_inventory(link, base);
      return Result::Listed;
    }
  bool fast = rate && switch_rate(link, rate);
  send_inventory(link, base);

  uint8_t *stage = reinterpret_cast<uint8_t *>(addr - o.stream_size);
  if (!block_phase(link, stage, o.stream_size, fast, nullptr))
    return Result::Failed;

  uint8_t *to = reinterpret_cast<uint8_t *>(addr);
  if (const char *error = assemble(stage, o.stream_size, base, to, o.size))
    {
      refuse(link, error);
      return Result::Failed;
    }
  bool head = hash_head(o);
  Image_digests digests(to, o.size, head ? o.sig_head : nullptr);
  return accept(link, w, o, addr, digests, head, true, image);
}

Result receive_once(Link &link, const Window &w, uint32_t start, uint32_t wait_us, Image *image,
                    const Base *base)
{
  unsigned version = base ? unsigned{ Protocol_delta_dict } : unsigned{ Protocol_version };
  printf(SERIAL_BOOT_ANNOUNCE SERIAL_BOOT_ANNOUNCE_PARAMS "\n", version, unsigned{ Window_blocks });
  fflush(stdout);

  if (!await_word(link, Offer_magic, start, wait_us))
    return Result::No_offer;
  Offer_in o;
  if (const char *error = read_offer(link, &o, base))
    {
      if (*error)
        refuse(link, error);
      else
        puts("\nQ7 serial boot: offer incomplete");
      return Result::Stray;
    }
  if (o.version >= Protocol_delta) // read_offer() took one of the delta versions
    return receive_delta(link, w, o, *base, image);
  unsigned long addr = receive_address(w, o.size);
  if (const char *error = size_error(o.size, addr))
    {
      refuse(link, error);
      return Result::Failed;
    }

  uint8_t *to = reinterpret_cast<uint8_t *>(addr);
  bool head = hash_head(o);
  Image_digests digests(to, o.size, head ? o.sig_head : nullptr);
  uint32_t piece_us = piece_time(link, to, head);
  link.put_byte(Reply_ready);
  bool fast = false;
  if (o.version >= Protocol_version_2)
    {
      uint32_t rate = o.rate ? link.rate_near(o.rate) : 0;
      put_le32(link, rate);
      fast = rate && switch_rate(link, rate);
    }

  bool in_gaps = piece_us < link.rx_slack_us();
  if (!block_phase(link, to, o.size, fast, in_gaps ? &digests : nullptr))
    return Result::Failed;
  return accept(link, w, o, addr, digests, head, false, image);
}

}

const char *image_error(const uint8_t *img, uint32_t size, const Window &w, uint32_t own_variant)
{
  const char *not_ours = "refused: not a loader image for this board's link address";
  if (le32(img + Image_magic_offset) != Image_magic || le32(img + Image_link_offset) != w.target)
    return not_ours;
  const char *ends = "refused: end words disagree";
  // What the entry code moves: all that came, but a signature record behind it.
  if (image_signature(img, size))
    size -= sizeof(Image_signature);
  uint32_t end = le32(img + Image_end_offset);
  if (end - w.target != size)
    return ends;
  const uint8_t *info = find_image_info(img, size);
  if (!info)
    return not_ours;
  uint32_t slot = le32(info + offsetof(Image_info, bin_addr_end_bin));
  uint32_t slot_at = slot - w.target + 4;
  if (slot && (slot_at > size - 4 || le32(img + slot_at) != end))
    return ends;
  return variant_error(image_loader_variant(img, size), own_variant);
}

namespace {

/// A link's own receive_run(): get_byte() at once, then within the limit.
struct Link_uart
{
  Link &link;
  int poll() const { return link.get_byte(0); }
  int wait(uint32_t timeout_us) const { return link.get_byte(timeout_us); }
};

}

Run Link::receive_bytes(uint8_t *to, uint32_t n, uint32_t reg, uint32_t timeout_us, Idle *idle)
{
  Link_uart uart{ *this };
  return receive_run(uart, to, n, reg, timeout_us, idle);
}

Image_digests::Image_digests(const uint8_t *image, uint32_t size, const uint8_t *sig_head)
: _image(image), _size(size),
  _sha_end(sig_head && size > sizeof(Image_signature) ? size - sizeof(Image_signature) : 0),
  _head{}, _first{}
{
  if (sig_head)
    memcpy(_head, sig_head, sizeof(_head));
}

/*
 * The SHA-512's first block is the head and the image's first bytes; the
 * others lie in the image, at Head_size below a block boundary of the hash.
 */
bool Image_digests::work()
{
  const uint32_t first = uint32_t{ Sha512::Block_size } - uint32_t{ Head_size };
  uint32_t sha_ready = _ready < _sha_end ? _ready : _sha_end;
  bool md5 = _md5_at + 64 <= _ready;
  bool sha = _sha_busy || (_sha_end && !_sha_at && sha_ready >= first)
             || (_sha_at && _sha_at + Sha512::Block_size <= sha_ready);
  // One of the two, the one further behind (the MD5 when they are level).
  if (md5 && (!sha || _md5_at <= _sha_at))
    {
      _md5.update(_image + _md5_at, 64);
      _md5_at += 64;
      return true;
    }
  if (!sha)
    return false;
  if (!_sha_busy && !_sha_at)
    {
      memcpy(_first, _head, Head_size);
      memcpy(_first + Head_size, _image, first);
      _sha.begin_block(_first);
      _sha_at = first;
    }
  else if (!_sha_busy)
    {
      _sha.begin_block(_image + _sha_at);
      _sha_at += Sha512::Block_size;
    }
  _sha_busy = !_sha.rounds(Sha_rounds);
  return true;
}

void Image_digests::finish(uint8_t md5[Md5::Digest_size], uint8_t sha512[Sha512::Digest_size])
{
  _md5.update(_image + _md5_at, _size - _md5_at);
  _md5.finish(md5);
  if (!_sha_end)
    return;
  if (_sha_busy)
    _sha.rounds(Sha512::Rounds);
  if (!_sha_at)
    _sha.update(_head, Head_size);
  _sha.update(_image + _sha_at, _sha_end - _sha_at);
  _sha.finish(sha512);
}

uint32_t crc32(const void *data, unsigned long size, uint32_t crc)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  crc = ~crc;
  for (unsigned long i = 0; i < size; ++i)
    crc = crc32_byte(crc, p[i]);
  return ~crc;
}

unsigned long receive_address(const Window &w, uint32_t size)
{
  if (w.end <= w.begin || size == 0)
    return 0;
  unsigned long room = w.end - w.begin;
  if (room < Pen_room || size > room - Pen_room)
    return 0;
  const unsigned long page_mask = Page_size - 1;
  unsigned long addr = (w.end - Pen_room - size) & ~page_mask;
  unsigned long copy_end = w.target + ((size + page_mask) & ~page_mask);
  if (addr < w.begin || addr < copy_end || copy_end < w.target)
    return 0;
  return addr;
}

/*
 * The waiting time runs from the first announcement. A host that made a
 * well-formed offer is there: after its transfer failed it gets the whole
 * time again. Noise and stray bytes get nothing more than their time.
 */
bool receive(Link &link, const Window &w, uint32_t wait_ms, Image *image, const Base *base)
{
  uint32_t start = link.now_us();
  for (;;)
    {
      Result r = receive_once(link, w, start, wait_ms * 1000, image, base);
      if (r == Result::Image)
        return true;
      if (r == Result::No_offer)
        break;
      if (r == Result::Failed || r == Result::Listed)
        start = link.now_us();
    }
  puts("Q7 serial boot: no image received: booting the image's own modules");
  return false;
}

/*
 * Both UARTs run at num / n for a whole n in [lo, hi]: the mini UART with
 * num = clock / 8 and n = register + 1, the PL011 with num = 4 x clock and
 * n = its divisor in 1/64 steps (IBRD << 6 | FBRD, IBRD at least 1).
 */
static Rate rate_of(uint64_t num, uint32_t baud, uint32_t lo, uint32_t hi)
{
  Rate r = { 0, 0 };
  if (!baud)
    return r;
  uint64_t n = (num + baud / 2) / baud;
  if (n < lo || n > hi)
    return r;
  r.setting = static_cast<uint32_t>(n);
  uint32_t rate = static_cast<uint32_t>(num / n);
  uint32_t off = rate > baud ? rate - baud : baud - rate;
  if (uint64_t{ off } * 100 <= uint64_t{ baud } * Rate_tolerance_pct)
    r.rate = rate;
  return r;
}

Rate mini_uart_rate(uint32_t core_clock, uint32_t baud)
{
  Rate r = rate_of(core_clock / 8, baud, 1, 0x10000);
  --r.setting;
  return r;
}

Rate pl011_rate(uint32_t uart_clock, uint32_t baud)
{
  return rate_of(uint64_t{ uart_clock } * 4, baud, 64, 0xffff * 64 + 63);
}

bool enabled(const char *cmdline)
{
  size_t len = sizeof(Option) - 1;
  for (const char *s = check_arg(cmdline, Option); s; s = check_arg_str(s + 1, Option))
    if (s[len] == 0 || s[len] == ' ' || s[len] == '\t')
      return true;
  return false;
}

uint32_t wait_ms(const char *cmdline)
{
  const char *opt = check_arg(cmdline, Wait_option);
  if (!opt)
    return Default_wait_ms;
  const char *value = opt + sizeof(Wait_option) - 1;
  char *end;
  unsigned long ms = strtoul(value, &end, 10);
  if (*value < '0' || *value > '9' || (*end && *end != ' ' && *end != '\t'))
    {
      puts("Q7 serial boot: bad \"-serialboot_wait=\": waiting 3000 ms");
      static_assert(Default_wait_ms == 3000);
      return Default_wait_ms;
    }
  return ms > Max_wait_ms ? uint32_t{ Max_wait_ms } : static_cast<uint32_t>(ms);
}

void run(const char *cmdline)
{
  if (!enabled(cmdline) || !uart())
    return;
  Board *board = Platform_base::platform->serial_boot_board();
  if (!board)
    {
      puts("Q7 serial boot: not available on this board");
      return;
    }
  Window w = board->window();
  Image image;
  Base base;
  own_base(&base);
  board->receiving(true);
  bool received = receive(*board, w, wait_ms(cmdline), &image, &base);
  board->receiving(false);
  if (!received)
    return;
  printf("Q7 serial boot: received %lu bytes at %08lx: entering the new image\n", image.size,
         image.addr);
  fflush(stdout);
  board->enter(image.addr);
}

}
