/*
 * The host's side of the serial boot. The loader's replies are single bytes,
 * and the loader may print console text at any time (a message, then its
 * announcement when it asks again). A reply can only start a line: a byte
 * inside a line of text is text, so an upper-case letter in a message is
 * never taken for a reply.
 */
#include "serial_boot.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include <zlib.h>

#include "digest.h"
#include "error.h"
#include "mod_info.h"
#include "serial_boot_proto.h"

using namespace Serial_boot;

static_assert(std::endian::native == std::endian::little,
              "the frames are written as the host lays out its integers");

long Fd_channel::read(uint8_t *buf, size_t max, unsigned timeout_ms)
{
  pollfd p = { _fd, POLLIN, 0 };
  int r;
  do
    r = poll(&p, 1, static_cast<int>(timeout_ms));
  while (r < 0 && errno == EINTR);
  if (r < 0)
    fail("send", std::string("cannot wait for the console: ") + std::strerror(errno));
  if (r == 0)
    return 0;
  ssize_t n;
  do
    n = ::read(_fd, buf, max);
  while (n < 0 && errno == EINTR);
  if (n > 0)
    return n;
  if (n < 0 && errno == EAGAIN)
    return 0;
  return Closed; // end of file, or EIO: a pseudo-terminal whose other side closed
}

void Fd_channel::write(const uint8_t *buf, size_t n)
{
  while (n)
    {
      ssize_t w = ::write(_fd, buf, n);
      if (w < 0 && errno == EINTR)
        continue;
      if (w < 0 && errno == EAGAIN)
        {
          pollfd p = { _fd, POLLOUT, 0 };
          poll(&p, 1, 1000);
          continue;
        }
      if (w <= 0)
        fail("send", std::string("cannot write to the console: ") + std::strerror(errno));
      buf += w;
      n -= static_cast<size_t>(w);
    }
}

namespace {

struct Speed
{
  unsigned rate;
  speed_t code;
};

const Speed Speeds[] = {
  { 9600, B9600 },       { 19200, B19200 },     { 38400, B38400 },     { 57600, B57600 },
  { 115200, B115200 },   { 230400, B230400 },   { 460800, B460800 },   { 500000, B500000 },
  { 576000, B576000 },   { 921600, B921600 },   { 1000000, B1000000 }, { 1152000, B1152000 },
  { 1500000, B1500000 }, { 2000000, B2000000 }, { 2500000, B2500000 }, { 3000000, B3000000 },
  { 3500000, B3500000 }, { 4000000, B4000000 },
};

}

bool line_speed(unsigned baud, unsigned *code)
{
  for (const Speed &s : Speeds)
    if (s.rate == baud)
      {
        *code = s.code;
        return true;
      }
  return false;
}

std::string line_speeds()
{
  std::string rates;
  for (const Speed &s : Speeds)
    rates += (rates.empty() ? "" : " ") + std::to_string(s.rate);
  return rates;
}

void Fd_channel::set_rate(unsigned baud)
{
  termios t;
  unsigned code;
  if (!isatty(_fd) || tcgetattr(_fd, &t) != 0 || !line_speed(baud, &code))
    return;
  tcdrain(_fd);
  if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0 || tcsetattr(_fd, TCSANOW, &t) != 0)
    fail("send", "cannot set " + std::to_string(baud) + " baud: " + std::strerror(errno));
}

void Fd_channel::discard_output()
{
  if (isatty(_fd))
    tcflush(_fd, TCOFLUSH);
}

static uint32_t crc32_of(const void *data, size_t n)
{
  return static_cast<uint32_t>(crc32(0, static_cast<const Bytef *>(data), static_cast<uInt>(n)));
}

/* What the loader's SHA-512 takes before the image, a signed image's R and key (zeros for an
   unsigned one): then it hashes as the blocks come. */
static void signature_head(std::string_view image, uint8_t head[64])
{
  std::memset(head, 0, 64);
  if (const Image_signature *sig = image_signature(reinterpret_cast<const uint8_t *>(image.data()),
                                                   image.size()))
    {
      std::memcpy(head, sig->signature, 32);
      std::memcpy(head + 32, sig->key, 32);
    }
}

std::string serial_boot_offer(std::string_view image, uint32_t version, uint32_t rate)
{
  Offer o = {};
  o.magic = Offer_magic;
  o.version = version;
  o.size = static_cast<uint32_t>(image.size());
  std::string hex = md5_hex(image);
  for (unsigned i = 0; i < sizeof(o.md5); ++i)
    o.md5[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  std::string frame(reinterpret_cast<const char *>(&o), offsetof(Offer, rate));
  if (version != Protocol_version_1)
    frame.append(reinterpret_cast<const char *>(&rate), 4);
  if (version >= Protocol_version)
    {
      signature_head(image, o.sig_head);
      frame.append(reinterpret_cast<const char *>(o.sig_head), sizeof(o.sig_head));
    }
  uint32_t crc = crc32_of(frame.data(), frame.size());
  return frame.append(reinterpret_cast<const char *>(&crc), 4);
}

std::string serial_boot_delta_offer(std::string_view image, uint32_t rate, uint32_t stream_size,
                                    uint32_t flags, uint32_t version)
{
  Offer_delta o = {};
  o.magic = Offer_magic;
  o.version = version;
  o.size = static_cast<uint32_t>(image.size());
  std::array<uint8_t, 16> md5 = Delta::md5_bytes(image);
  std::memcpy(o.md5, md5.data(), sizeof(o.md5));
  o.rate = rate;
  signature_head(image, o.sig_head);
  o.stream_size = stream_size;
  o.flags = flags;
  o.crc = crc32_of(&o, offsetof(Offer_delta, crc));
  return std::string(reinterpret_cast<const char *>(&o), sizeof(o));
}

std::string segment_stream(const std::vector<Delta::Segment> &segments)
{
  std::string stream;
  for (const Delta::Segment &s : segments)
    {
      Segment rec = {};
      rec.size = s.size;
      switch (s.kind)
        {
        case Delta::Segment::Kind::piece:
          rec.kind = Segment_piece;
          rec.arg = s.piece;
          break;
        case Delta::Segment::Kind::lz4:
          rec.kind = Segment_lz4;
          rec.arg = static_cast<uint32_t>(s.bytes.size());
          break;
        case Delta::Segment::Kind::stored:
          rec.kind = Segment_stored;
          rec.arg = static_cast<uint32_t>(s.bytes.size());
          break;
        case Delta::Segment::Kind::lz4_dict:
          rec.kind = Segment_lz4_dict;
          rec.arg = static_cast<uint32_t>(s.bytes.size());
          break;
        }
      stream.append(reinterpret_cast<const char *>(&rec), sizeof(rec));
      if (s.kind == Delta::Segment::Kind::lz4_dict)
        {
          Dict_ref ref = { s.dict.piece, s.dict.offset, s.dict.size };
          stream.append(reinterpret_cast<const char *>(&ref), sizeof(ref));
        }
      stream += s.bytes;
    }
  return stream;
}

namespace {

const std::string_view Announce = SERIAL_BOOT_ANNOUNCE;
/// How the loader's reason line behind Reply_refused starts.
const std::string_view Reason_prefix = "Q7 serial boot: ";

enum : unsigned
{
  Line_end_wait_ms = 500, ///< the rest of the announcement line, then the loader listens
  Forever_step_ms = 1000,
  Longest_line = 512, ///< console text kept of a line: its end, where the announcement is
};

enum class Heard
{
  reply,
  asked_again,
  silent
};
enum class Outcome
{
  done,
  asked_again,
  failed
};

/// The loader's pieces as its inventory names them.
using Inventory = std::vector<Piece>;

bool same_pieces(const Inventory &a, const Inventory &b)
{
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Piece)) == 0;
}

std::string duration(unsigned ms)
{
  return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

class Session
{
public:
  Session(Serial_channel &ch, std::string_view image, const Send_options &opt)
  : _ch(ch), _image(image), _opt(opt)
  {
    carry(image);
  }

  /* What came behind the last reply is console text: the loader's reason, or the first words
     of the image it entered. */
  ~Session()
  {
    console_rate(); // whatever ended the session, the console goes on at its own rate
    _text.append(_pending, _at);
    flush_text();
  }

  void run();
  Send_figures figures() const { return _figures; }

private:
  Serial_channel &_ch;
  std::string_view _image;
  const Send_options &_opt;
  std::string_view _wire; ///< what the blocks carry: the image, or the segment stream
  uint32_t _blocks = 0;
  std::string _stream;              ///< the segment stream of the delta transfer
  std::optional<Inventory> _pieces; ///< the board's pieces, once it named them
  uint32_t _ask = 0;                ///< the rate the offers ask for
  Send_figures _figures;
  bool _waited = true;  ///< the host has written nothing since it last waited
  std::string _pending; ///< bytes read and not yet looked at
  size_t _at = 0;
  std::string _text;                                   ///< console text not yet handed on
  std::string _line;                                   ///< the end of the console line so far
  std::string _why;                                    ///< why the last offer failed
  bool _asked = false;                                 ///< the loader has announced itself
  uint32_t _version = Protocol_version_1, _window = 1; ///< from the last announcement
  bool _fast = false; ///< the line runs at the rate the loader switched to

  std::optional<uint8_t> next_byte(unsigned timeout_ms);
  unsigned within_deadline(unsigned timeout_ms) const;
  void show(uint8_t c);
  void flush_text();
  bool announced() const { return _line.find(Announce) != std::string::npos; }
  void finish_announcement();
  bool await_request(long timeout_ms);
  Heard await_reply(std::string_view expected, unsigned timeout_ms, uint8_t &reply);
  bool refusal_follows();
  [[noreturn]] void refused();
  std::optional<uint32_t> read_rate();
  bool switch_rate(uint32_t rate);
  void console_rate();
  Outcome offer_once();
  std::optional<uint32_t> await_ready(const std::string &what);
  void probe_delta();
  Inventory read_inventory();
  void plan_delta();
  void show_plan(uint64_t reused, uint32_t pieces, uint64_t dict = 0) const;
  std::vector<Delta::Base_piece> base_copies(const std::vector<Delta::Piece> &board) const;
  void check_assembly(const std::vector<Delta::Segment> &segs,
                      const std::vector<Delta::Base_piece> &base) const;
  void carry(std::string_view wire)
  {
    _wire = wire;
    _blocks = static_cast<uint32_t>((wire.size() + Block_size - 1) / Block_size);
  }
  unsigned line_rate() const { return _fast ? _ask : _opt.console_rate; }
  void count(uint64_t n, bool sent)
  {
    (sent ? _figures.sent : _figures.received) += n;
    _figures.line_seconds += 10.0 * double(n) / double(line_rate());
  }
  Outcome send_blocks();
  Outcome verdict();
  void write(const std::string &frame)
  {
    _ch.write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size());
    count(frame.size(), true);
    _waited = false;
  }
  /* The host waits for the loader with all it wrote answered or about to be: the line turns. */
  void turn()
  {
    if (!_waited)
      ++_figures.turnarounds;
    _waited = true;
  }
  std::string block_frame(uint32_t i) const;
  std::string block_name(uint32_t i) const
  {
    return "block " + std::to_string(i + 1) + " of " + std::to_string(_blocks);
  }
  void note(const std::string &s) const
  {
    if (_opt.note)
      _opt.note(s);
  }
};

/* A wait of `timeout_ms` cut short where the session's deadline comes first. */
unsigned Session::within_deadline(unsigned timeout_ms) const
{
  if (!_opt.deadline)
    return timeout_ms;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *_opt.deadline - std::chrono::steady_clock::now())
                .count();
  return left <= 0 ? 0 : static_cast<unsigned>(std::min<long long>(left, timeout_ms));
}

std::optional<uint8_t> Session::next_byte(unsigned timeout_ms)
{
  if (_at == _pending.size())
    {
      flush_text();
      uint8_t buf[4096];
      unsigned wait = within_deadline(timeout_ms);
      long n = _ch.read(buf, sizeof(buf), wait);
      if (n == Serial_channel::Closed && !_asked)
        fail("send", "the console closed before the loader asked for an image"
                     " (does the image's loader line carry \"-serialboot\"?)");
      if (n == Serial_channel::Closed)
        fail("send", "the console closed" + (_why.empty() ? std::string() : " (" + _why + ")"));
      if (n == 0 && wait < timeout_ms)
        throw Send_timed_out("send: the time limit ran out");
      if (n == 0)
        return std::nullopt;
      _pending.assign(reinterpret_cast<const char *>(buf), static_cast<size_t>(n));
      _at = 0;
    }
  count(1, false); // what the session reads: console text behind the last reply is not counted
  return static_cast<uint8_t>(_pending[_at++]);
}

void Session::show(uint8_t c)
{
  _text += static_cast<char>(c);
  if (c == '\n')
    return _line.clear();
  if (_line.size() >= Longest_line)
    _line.erase(0, _line.size() - Announce.size());
  _line += static_cast<char>(c);
}

void Session::flush_text()
{
  if (!_text.empty() && _opt.console)
    _opt.console(_text);
  _text.clear();
}

/* The rest of the announcement's line: the loader's protocol version and window, when it
   names them (a version 1 loader does not). */
void Session::finish_announcement()
{
  std::string rest = _line.substr(_line.find(Announce) + Announce.size());
  while (std::optional<uint8_t> c = next_byte(Line_end_wait_ms))
    {
      show(*c);
      if (*c == '\n')
        break;
      rest += static_cast<char>(*c);
    }
  _line.clear();
  unsigned version = 0, window = 0;
  if (std::sscanf(rest.c_str(), SERIAL_BOOT_ANNOUNCE_PARAMS, &version, &window) == 2
      && version >= Protocol_version_2 && window >= 1)
    {
      // The delta transfer where the loader takes it, unless a plain transfer is asked for;
      // its dictionaries only where the loader knows them.
      bool delta = version >= Protocol_delta && (_opt.delta || _opt.compress);
      _version = delta ? std::min<uint32_t>(version, Protocol_delta_dict)
                       : std::min<unsigned>(version, Protocol_version);
      _window = std::min<unsigned>(window, Window_blocks * 16);
    }
  else
    {
      _version = Protocol_version_1;
      _window = 1;
    }
}

/* Console text until the announcement line has ended; false when the time ran out. */
bool Session::await_request(long timeout_ms)
{
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;)
    {
      unsigned step = Forever_step_ms;
      if (timeout_ms >= 0)
        {
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
          if (left <= 0)
            return false;
          step = static_cast<unsigned>(left);
        }
      std::optional<uint8_t> c = next_byte(step);
      if (!c)
        continue;
      show(*c);
      if (announced())
        {
          _asked = true;
          finish_announcement();
          return true;
        }
    }
}

/*
 * One of the `expected` replies, or a refusal; text in between is shown, and
 * each byte of it restarts the time limit (a loader that prints is alive).
 */
Heard Session::await_reply(std::string_view expected, unsigned timeout_ms, uint8_t &reply)
{
  for (;;)
    {
      std::optional<uint8_t> c = next_byte(timeout_ms);
      if (!c)
        return Heard::silent;
      if (_line.empty() && expected.find(static_cast<char>(*c)) != std::string_view::npos)
        {
          reply = *c;
          return Heard::reply;
        }
      if (_line.empty() && *c == Reply_refused && refusal_follows())
        {
          reply = *c;
          return Heard::reply;
        }
      show(*c);
      if (announced())
        {
          finish_announcement();
          return Heard::asked_again;
        }
    }
}

/*
 * A refusal can come at any point, where a line of text may start with the same letter: it
 * counts when the loader's reason line follows (at the console's rate: the loader switched back
 * behind the letter). Otherwise what was read behind the letter is read again as text.
 */
bool Session::refusal_follows()
{
  if (_fast)
    _ch.discard_output();
  console_rate();
  std::string got;
  while (got.size() < Reason_prefix.size())
    {
      std::optional<uint8_t> c = next_byte(_opt.reply_timeout_ms);
      if (!c)
        break;
      got += static_cast<char>(*c);
      if (Reason_prefix.compare(0, got.size(), got) != 0)
        break;
    }
  if (got == Reason_prefix)
    {
      for (char c : got) // the reason line is console text too
        show(static_cast<uint8_t>(c));
      return true;
    }
  _pending = got + _pending.substr(_at);
  _at = 0;
  return false;
}

/* Reply_refused came with its reason line, at the console's rate: shown on the console and
   given as the reason. The image is not offered again: the loader would refuse it for the
   same reason. */
void Session::refused()
{
  std::string line;
  while (std::optional<uint8_t> c = next_byte(_opt.reply_timeout_ms))
    {
      show(*c);
      if (*c == '\n')
        break;
      if (*c != '\r' && line.size() < Longest_line)
        line += static_cast<char>(*c);
    }
  flush_text();
  if (line.compare(0, 9, "refused: ") == 0)
    line.erase(0, 9);
  fail("send", "the loader refused the image: " + (line.empty() ? "no reason given" : line));
}

/* Behind a version 2 loader's Reply_ready: the rate it switches to. */
std::optional<uint32_t> Session::read_rate()
{
  uint32_t rate = 0;
  for (unsigned i = 0; i < 4; ++i)
    {
      std::optional<uint8_t> c = next_byte(_opt.reply_timeout_ms);
      if (!c)
        return std::nullopt;
      rate |= uint32_t{ *c } << (8 * i);
    }
  return rate;
}

/* Both sides switch; the host speaks first. Without the loader's answer in time both go back
   to the console's rate, the loader first: it started waiting before the host did. False when
   the loader has asked again meanwhile (it gave up on the line and then on the blocks). */
bool Session::switch_rate(uint32_t rate)
{
  _ch.set_rate(_ask);
  _fast = true;
  uint32_t word = Rate_confirm;
  write(std::string(reinterpret_cast<const char *>(&word), 4));
  turn();
  uint8_t reply = 0;
  Heard heard = await_reply(std::string(1, char(Reply_rate_ok)), _opt.rate_confirm_ms, reply);
  if (heard == Heard::reply && reply == Reply_rate_ok)
    {
      note("the line runs at " + std::to_string(_ask) + " baud (the loader's UART at "
           + std::to_string(rate) + ")");
      _figures.rate = _ask;
      return true;
    }
  if (heard == Heard::reply) // Reply_refused with its reason
    refused();
  console_rate();
  if (heard == Heard::asked_again)
    return false;
  note("the loader did not answer at " + std::to_string(_ask) + " baud; going on at the console's "
       + std::to_string(_opt.console_rate));
  return true;
}

void Session::console_rate()
{
  if (!_fast)
    return;
  _ch.set_rate(_opt.console_rate);
  _fast = false;
}

/*
 * The offer in the loader's version. The delta transfer's: the board's pieces are known from
 * the probe, the offer names the segment stream made against them, and the loader names its
 * pieces once more behind the rate switch (at the rate in use) before the stream's blocks.
 */
Outcome Session::offer_once()
{
  bool delta = _version >= Protocol_delta;
  if (delta)
    write(
      serial_boot_delta_offer(_image, _ask, static_cast<uint32_t>(_stream.size()), 0, _version));
  else
    {
      _ask = _version >= Protocol_version_2 ? _opt.fast_rate : 0;
      write(serial_boot_offer(_image, _version, _ask));
    }
  std::optional<uint32_t> rate = await_ready("the offer");
  if (!rate)
    {
      _why = "the loader did not take the offer";
      return Outcome::asked_again;
    }
  if (*rate && _ask && !switch_rate(*rate))
    {
      _why = "the loader did not hear the host at " + std::to_string(_ask) + " baud";
      return Outcome::asked_again;
    }
  if (delta && !same_pieces(read_inventory(), *_pieces))
    fail("send", "the board named other pieces than before; its image changed between two offers");
  Outcome o = send_blocks();
  return o == Outcome::done ? verdict() : o;
}

/*
 * The loader's answer to the offer just written: Reply_ready and (version 2 and later) the
 * rate it switches to, 0 for none; nothing when it asked again instead. A refusal or silence
 * ends the sending.
 */
std::optional<uint32_t> Session::await_ready(const std::string &what)
{
  turn();
  const std::string answers = { char(Reply_ready) };
  uint8_t reply = 0;
  switch (await_reply(answers, _opt.reply_timeout_ms, reply))
    {
    case Heard::silent:
      fail("send",
           "the loader did not answer " + what + " within " + duration(_opt.reply_timeout_ms));
    case Heard::asked_again: return std::nullopt;
    case Heard::reply: break;
    }
  if (reply == Reply_refused)
    refused();
  if (_version == Protocol_version_1)
    return 0;
  std::optional<uint32_t> rate = read_rate();
  if (!rate)
    fail("send", "the loader did not name its rate within " + duration(_opt.reply_timeout_ms));
  return rate;
}

/* Inventory_head, the pieces, the CRC-32 of both. */
Inventory Session::read_inventory()
{
  auto take = [&](size_t n) {
    std::string got;
    while (got.size() < n)
      {
        std::optional<uint8_t> c = next_byte(_opt.reply_timeout_ms);
        if (!c)
          fail("send",
               "the loader's inventory stopped after " + std::to_string(got.size()) + " bytes");
        got += static_cast<char>(*c);
      }
    return got;
  };
  std::string head = take(sizeof(Inventory_head));
  Inventory_head h;
  std::memcpy(&h, head.data(), sizeof(h));
  if (h.magic != Inventory_magic || h.count < 1 || h.count > Inventory_max_pieces)
    fail("send", "the loader's inventory is garbled (no inventory head)");
  std::string body = head + take(size_t(h.count) * sizeof(Piece));
  std::string sum = take(4);
  uint32_t crc;
  std::memcpy(&crc, sum.data(), 4);
  if (crc != crc32_of(body.data(), body.size()))
    fail("send", "the loader's inventory is damaged (its CRC-32 does not match)");
  Inventory pieces(h.count);
  std::memcpy(pieces.data(), body.data() + sizeof(h), body.size() - sizeof(h));
  return pieces;
}

/*
 * Inventory-only offers, each asking for the next rate of the ladder, until the loader
 * names one it can set (or the ladder ends: then the console's rate). The loader answers
 * with its pieces at the console's rate and asks again; the segments are made against them.
 */
void Session::probe_delta()
{
  std::vector<unsigned> rates = _opt.delta_rates;
  if (rates.empty())
    rates.push_back(_opt.fast_rate);
  for (size_t i = 0; i < rates.size(); ++i)
    {
      write(serial_boot_delta_offer(_image, rates[i], 0, Offer_flag_inventory_only, _version));
      std::optional<uint32_t> rate = await_ready("the offer of its inventory");
      if (!rate)
        fail("send", "the loader did not take the offer of its inventory");
      _pieces = read_inventory();
      bool settled = *rate != 0 || rates[i] == 0 || i + 1 == rates.size();
      _ask = *rate ? rates[i] : 0;
      if (!*rate && rates[i])
        note("the loader cannot set " + std::to_string(rates[i]) + " baud");
      if (settled)
        break;
      if (!await_request(_opt.reply_timeout_ms))
        fail("send", "the loader did not ask again after naming its pieces");
    }
  plan_delta();
  if (!_opt.dry_run && !await_request(_opt.reply_timeout_ms))
    fail("send", "the loader did not ask again after naming its pieces");
}

void Session::plan_delta()
{
  std::vector<Delta::Piece> board;
  for (const Piece &p : *_pieces)
    {
      Delta::Piece d{ p.size, {}, p.offset };
      std::memcpy(d.md5.data(), p.md5, sizeof(p.md5));
      board.push_back(d);
    }
  Delta::Options o;
  o.reuse = _opt.delta;
  o.compress = _opt.compress;
  if (!_opt.base.empty() && _version >= Protocol_delta_dict && o.reuse && o.compress)
    o.base = base_copies(board);
  else if (!_opt.base.empty() && _version < Protocol_delta_dict)
    note("the loader speaks protocol " + std::to_string(_version)
         + ", without dictionaries: the base image is not used");
  std::vector<Delta::Segment> segs = Delta::segment_image(_image, _opt.pieces, board, o);
  if (!o.base.empty())
    check_assembly(segs, o.base);
  _stream = segment_stream(segs);
  if (_stream.size() > UINT32_MAX)
    fail("send", "the segment stream is larger than 4 GiB");
  carry(_stream);
  Delta::Figures f = Delta::figures(segs);
  show_plan(f.reused, static_cast<uint32_t>(board.size()), f.dict);
}

/* The board's pieces as the base file holds them, those the inventory confirms. A base that
   confirms none is another image than the board's: the transfer goes on without it. */
std::vector<Delta::Base_piece> Session::base_copies(const std::vector<Delta::Piece> &board) const
{
  std::vector<Delta::Base_piece> base = Delta::base_pieces(_opt.base, _opt.base_modules, board);
  if (Delta::trusted_pieces(base, board) != 0)
    return base;
  note("the base image matches none of the board's " + std::to_string(board.size())
       + " pieces (is it the image on the board's card?); sending without it");
  return {};
}

/* The stream made against the base's copies assembles into the image on the host first: where
   every piece it names is one the base holds, the board's assembly is that. */
void Session::check_assembly(const std::vector<Delta::Segment> &segs,
                             const std::vector<Delta::Base_piece> &base) const
{
  std::vector<std::string_view> held;
  for (const Delta::Base_piece &b : base)
    held.push_back(b.bytes);
  for (const Delta::Segment &s : segs)
    if ((s.kind == Delta::Segment::Kind::piece && held[s.piece].empty())
        || (s.kind == Delta::Segment::Kind::lz4_dict && held[s.dict.piece].empty()))
      return; // a piece of the board's that the host has no copy of: the loader's check alone
  if (Delta::assemble(segs, held) != _image)
    fail("send", "the segments made against the base image do not make the image");
}

void Session::show_plan(uint64_t reused, uint32_t pieces, uint64_t dict) const
{
  if (!_opt.plan)
    return;
  unsigned rate = _version >= Protocol_delta       ? _ask
                  : _version >= Protocol_version_2 ? _opt.fast_rate
                                                   : 0;
  _opt.plan({ _version, _image.size(), reused, _wire.size(), rate, pieces, dict });
}

std::string Session::block_frame(uint32_t i) const
{
  std::string_view data = _wire.substr(size_t(i) * Block_size, Block_size);
  uint32_t crc = crc32_of(data.data(), data.size());
  return std::string(data) + std::string(reinterpret_cast<char *>(&crc), 4);
}

/*
 * Keeps up to the loader's window of blocks unanswered on the line. A block the loader found
 * damaged is sent again with all behind it: the loader dropped those.
 */
Outcome Session::send_blocks()
{
  const std::string replies = { char(Reply_block_ok), char(Reply_block_again) };
  uint32_t acked = 0, next = 0;
  unsigned resent = 0;
  _figures.rate = line_rate();
  while (acked < _blocks)
    {
      for (; next < _blocks && next - acked < _window; ++next)
        write(block_frame(next));
      if (next == _blocks || _window == 1)
        turn(); // nothing more to keep the line busy with: the host waits for the loader
      uint8_t reply = 0;
      switch (await_reply(replies, _opt.reply_timeout_ms + Drain_quiet_ms, reply))
        {
        case Heard::silent:
          fail("send", "the loader stopped answering at " + block_name(acked) + " (no reply within "
                         + duration(_opt.reply_timeout_ms + Drain_quiet_ms) + ")");
        case Heard::asked_again:
          _fast = false; // the loader is back at the console's rate
          _ch.set_rate(_opt.console_rate);
          _why = "the transfer stopped at " + block_name(acked);
          return Outcome::asked_again;
        case Heard::reply: break;
        }
      if (reply == Reply_refused)
        refused();
      if (reply == Reply_block_ok)
        {
          ++acked;
          resent = 0;
          if (_opt.progress)
            _opt.progress(
              static_cast<uint32_t>(std::min<size_t>(size_t(acked) * Block_size, _wire.size())),
              static_cast<uint32_t>(_wire.size()));
          continue;
        }
      _waited = true; // the loader dropped what was in flight: sending again is a turn of its own
      ++_figures.turnarounds;
      if (resent++ == Block_retries)
        {
          console_rate();
          _why = block_name(acked) + " failed its check " + std::to_string(Block_retries + 1)
                 + " times";
          return Outcome::failed;
        }
      note(block_name(acked) + " failed the loader's check; sending it again");
      next = acked;
    }
  return Outcome::done;
}

/* The loader's verdict on the digest and the image, at the console's rate again. */
Outcome Session::verdict()
{
  console_rate();
  const std::string verdicts = { char(Reply_done), char(Reply_bad_digest) };
  unsigned mib = static_cast<unsigned>((_image.size() + (1u << 20) - 1) >> 20);
  unsigned per_mib = Digest_ms_per_mib;
  if (_version >= Protocol_delta)
    per_mib += Digest_ms_per_mib; // the image assembled from the stream first
  if (image_signature(reinterpret_cast<const uint8_t *>(_image.data()), _image.size()))
    per_mib += Signature_ms_per_mib;
  unsigned limit = _opt.reply_timeout_ms + mib * per_mib;
  uint8_t reply = 0;
  switch (await_reply(verdicts, limit, reply))
    {
    case Heard::silent:
      fail("send", "the loader gave no verdict on the image's digest within " + duration(limit));
    case Heard::asked_again:
      _why = "the loader asked again before its verdict on the digest";
      return Outcome::asked_again;
    case Heard::reply: break;
    }
  if (reply == Reply_refused)
    refused();
  if (reply == Reply_done)
    return Outcome::done;
  _why = "the loader found the image's MD5 digest wrong";
  return Outcome::failed;
}

void Session::run()
{
  if (!await_request(_opt.announce_timeout_ms))
    fail("send", "the loader did not ask for an image within "
                   + duration(static_cast<unsigned>(_opt.announce_timeout_ms)));
  if (_version >= Protocol_delta)
    {
      probe_delta();
      if (_opt.dry_run)
        return;
    }
  else
    {
      show_plan(0, 0);
      if (_opt.dry_run)
        return;
    }
  for (unsigned n = 1;; ++n)
    {
      _why.clear();
      Outcome o = offer_once();
      if (o == Outcome::done)
        return;
      if (n >= _opt.offers)
        fail("send", _why + "; gave up after " + std::to_string(n) + " offers");
      if (o == Outcome::failed
          && !await_request(_opt.reply_timeout_ms + Byte_timeout_ms + Rate_confirm_ms))
        fail("send", _why + "; the loader did not ask again");
      note(_why + "; offering the image again");
    }
}

}

Send_figures send_image(Serial_channel &ch, std::string_view image, const Send_options &opt)
{
  if (image.empty())
    fail("send", "the image is empty");
  if (image.size() > UINT32_MAX)
    fail("send", "the image is larger than 4 GiB");
  Session s(ch, image, opt);
  s.run();
  return s.figures();
}
