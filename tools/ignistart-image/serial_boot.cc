/*
 * The host's side of the serial boot. The loader's replies are single bytes,
 * and the loader may print console text at any time (a message, then its
 * announcement when it asks again). A reply can only start a line: a byte
 * inside a line of text is text, so an upper-case letter in a message is
 * never taken for a reply.
 */
#include "serial_boot.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <zlib.h>

#include "digest.h"
#include "error.h"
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

static uint32_t crc32_of(const void *data, size_t n)
{
  return static_cast<uint32_t>(crc32(0, static_cast<const Bytef *>(data), static_cast<uInt>(n)));
}

std::string serial_boot_offer(std::string_view image)
{
  Offer o = {};
  o.magic = Offer_magic;
  o.version = Protocol_version;
  o.size = static_cast<uint32_t>(image.size());
  std::string hex = md5_hex(image);
  for (unsigned i = 0; i < sizeof(o.md5); ++i)
    o.md5[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  o.crc = crc32_of(&o, offsetof(Offer, crc));
  return std::string(reinterpret_cast<const char *>(&o), sizeof(o));
}

namespace {

const std::string_view Announce = SERIAL_BOOT_ANNOUNCE;

enum : unsigned
{
  Line_end_wait_ms = 500, ///< the rest of the announcement line, then the loader listens
  Forever_step_ms = 1000,
  Longest_line = 512,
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

std::string duration(unsigned ms)
{
  return ms % 1000 ? std::to_string(ms) + " ms" : std::to_string(ms / 1000) + " s";
}

class Session
{
public:
  Session(Serial_channel &ch, std::string_view image, const Send_options &opt)
  : _ch(ch), _image(image), _opt(opt),
    _blocks(static_cast<uint32_t>((image.size() + Block_size - 1) / Block_size))
  {}

  /* What came behind the last reply is console text: the loader's reason, or the first words
     of the image it entered. */
  ~Session()
  {
    _text.append(_pending, _at);
    flush_text();
  }

  void run();

private:
  Serial_channel &_ch;
  std::string_view _image;
  const Send_options &_opt;
  uint32_t _blocks;
  std::string _pending; ///< bytes read and not yet looked at
  size_t _at = 0;
  std::string _text;   ///< console text not yet handed on
  std::string _line;   ///< the console line so far
  std::string _why;    ///< why the last offer failed
  bool _asked = false; ///< the loader has announced itself

  std::optional<uint8_t> next_byte(unsigned timeout_ms);
  unsigned within_deadline(unsigned timeout_ms) const;
  void show(uint8_t c);
  void flush_text();
  bool announced() const { return _line.find(Announce) != std::string::npos; }
  void finish_line();
  bool await_request(long timeout_ms);
  Heard await_reply(std::string_view expected, unsigned timeout_ms, uint8_t &reply);
  std::string reason_line();
  Outcome offer_once();
  Outcome send_blocks();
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
  return static_cast<uint8_t>(_pending[_at++]);
}

void Session::show(uint8_t c)
{
  _text += static_cast<char>(c);
  if (c == '\n')
    _line.clear();
  else if (_line.size() < Longest_line)
    _line += static_cast<char>(c);
}

void Session::flush_text()
{
  if (!_text.empty() && _opt.console)
    _opt.console(_text);
  _text.clear();
}

void Session::finish_line()
{
  while (std::optional<uint8_t> c = next_byte(Line_end_wait_ms))
    {
      show(*c);
      if (*c == '\n')
        break;
    }
  _line.clear();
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
          finish_line();
          return true;
        }
    }
}

/*
 * One of the `expected` replies; text in between is shown, and each byte of
 * it restarts the time limit (a loader that prints is alive).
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
      show(*c);
      if (announced())
        {
          finish_line();
          return Heard::asked_again;
        }
    }
}

/* The text line behind Reply_refused. */
std::string Session::reason_line()
{
  std::string line;
  while (std::optional<uint8_t> c = next_byte(_opt.reply_timeout_ms))
    {
      if (*c == '\n')
        break;
      if (*c != '\r' && line.size() < Longest_line)
        line += static_cast<char>(*c);
    }
  return line.empty() ? "no reason given" : line;
}

Outcome Session::offer_once()
{
  std::string offer = serial_boot_offer(_image);
  _ch.write(reinterpret_cast<const uint8_t *>(offer.data()), offer.size());
  const std::string answers = { char(Reply_ready), char(Reply_refused) };
  uint8_t reply = 0;
  switch (await_reply(answers, _opt.reply_timeout_ms, reply))
    {
    case Heard::silent:
      fail("send", "the loader did not answer the offer within " + duration(_opt.reply_timeout_ms));
    case Heard::asked_again:
      _why = "the loader did not take the offer";
      return Outcome::asked_again;
    case Heard::reply: break;
    }
  if (reply == Reply_refused)
    fail("send", "the loader refused the image: " + reason_line());
  return send_blocks();
}

Outcome Session::send_blocks()
{
  const std::string verdicts = { char(Reply_done), char(Reply_bad_digest) };
  const std::string block_replies = { char(Reply_block_ok), char(Reply_block_again) };
  uint8_t reply = 0;
  for (uint32_t i = 0; i < _blocks; ++i)
    {
      bool last = i + 1 == _blocks;
      std::string_view data = _image.substr(size_t(i) * Block_size, Block_size);
      uint32_t crc = crc32_of(data.data(), data.size());
      std::string frame = std::string(data) + std::string(reinterpret_cast<char *>(&crc), 4);
      std::string block = "block " + std::to_string(i + 1) + " of " + std::to_string(_blocks);
      for (unsigned resent = 0;; ++resent)
        {
          _ch.write(reinterpret_cast<const uint8_t *>(frame.data()), frame.size());
          // The loader may give its verdict at once instead of the last block's "ok".
          Heard h = await_reply(last ? block_replies + verdicts : block_replies,
                                _opt.reply_timeout_ms, reply);
          if (h == Heard::silent)
            fail("send", "the loader stopped answering at " + block + " (no reply within "
                           + duration(_opt.reply_timeout_ms) + ")");
          if (h == Heard::asked_again)
            {
              _why = "the transfer stopped at " + block;
              return Outcome::asked_again;
            }
          if (reply != Reply_block_again)
            break;
          if (resent == Block_retries)
            {
              _why = block + " failed its check " + std::to_string(Block_retries + 1) + " times";
              return Outcome::failed;
            }
          note(block + " failed the loader's check; sending it again");
        }
      if (_opt.progress)
        _opt.progress(static_cast<uint32_t>(size_t(i) * Block_size + data.size()),
                      static_cast<uint32_t>(_image.size()));
    }

  if (reply == Reply_block_ok)
    {
      unsigned mib = static_cast<unsigned>((_image.size() + (1u << 20) - 1) >> 20);
      unsigned limit = _opt.reply_timeout_ms + mib * Digest_ms_per_mib;
      switch (await_reply(verdicts, limit, reply))
        {
        case Heard::silent:
          fail("send",
               "the loader gave no verdict on the image's digest within " + duration(limit));
        case Heard::asked_again:
          _why = "the loader asked again before its verdict on the digest";
          return Outcome::asked_again;
        case Heard::reply: break;
        }
    }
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
  for (unsigned n = 1;; ++n)
    {
      _why.clear();
      Outcome o = offer_once();
      if (o == Outcome::done)
        return;
      if (n >= _opt.offers)
        fail("send", _why + "; gave up after " + std::to_string(n) + " offers");
      if (o == Outcome::failed && !await_request(_opt.reply_timeout_ms + Byte_timeout_ms))
        fail("send", _why + "; the loader did not ask again");
      note(_why + "; offering the image again");
    }
}

}

void send_image(Serial_channel &ch, std::string_view image, const Send_options &opt)
{
  if (image.empty())
    fail("send", "the image is empty");
  if (image.size() > UINT32_MAX)
    fail("send", "the image is larger than 4 GiB");
  Session(ch, image, opt).run();
}
