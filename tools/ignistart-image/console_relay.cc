/*
 * Passes bytes both ways between a descriptor and the user's terminal, and shows how far a
 * transfer has come. relay_console() waits on both sides in one loop: what the descriptor yields
 * goes through write_console() and then to the caller's callback, and what stdin yields goes back
 * through write_all(). It leaves the terminal's mode alone; that changes only while a Raw_terminal
 * lives.
 */
#include "console_relay.h"

#include "signal_end.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

Raw_terminal::Raw_terminal(bool keep_signals)
{
  termios t;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &t) != 0)
    return;
  _saved = t;
  // A terminal left in raw mode by a killed program is unusable: a signal restores it first.
  end_cleanly_on_signals();
  restore_on_signal(&t);
  cfmakeraw(&t);
  // cfmakeraw() clears ISIG, which would turn Ctrl-C into a plain byte 0x03 instead of SIGINT.
  if (keep_signals)
    t.c_lflag |= ISIG;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
}

Raw_terminal::~Raw_terminal()
{
  if (!_saved)
    return;
  // The settings come back before the signal's restore is dropped, so a signal between the two
  // calls still finds it in place.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &*_saved);
  restore_on_signal(nullptr);
}

// _state outlives the call: "\033[1" returns nothing and stays in Csi, so a following "mOK" loses
// its 'm' and returns "OK".
std::string Escape_stripper::strip(std::string_view text)
{
  std::string out;
  for (char c : text)
    switch (_state)
      {
      case State::Text:
        if (c == '\033')
          _state = State::Escape;
        else
          out += c;
        break;
      case State::Escape: _state = c == '[' ? State::Csi : State::Text; break;
      case State::Csi: // parameters and intermediates 0x20-0x3f, then the final 0x40-0x7e
        if (c < 0x20)
          out += c; // a line end cuts the sequence short
        if (c < 0x20 || c > 0x3f)
          _state = State::Text;
        break;
      }
  return out;
}

void write_console(std::string_view text)
{
  static const bool terminal = isatty(STDOUT_FILENO);
  // Static, so that a sequence split between two calls is still removed.
  static Escape_stripper stripper;
  std::string plain;
  if (!terminal)
    text = plain = stripper.strip(text);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

namespace {

// A poll() timeout: -1 waits without limit, and 0 means passed or less than a millisecond away.
int ms_until(const std::optional<std::chrono::steady_clock::time_point> &deadline)
{
  if (!deadline)
    return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now())
                .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool write_all(int fd, const char *p, size_t n)
{
  while (n)
    {
      ssize_t w = write(fd, p, n);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
  return true;
}

}

Relay_end relay_console(int fd, const Relay_options &opt)
{
  bool keys = true;
  char buf[4096];
  for (;;)
    {
      int wait = ms_until(opt.deadline);
      if (wait == 0)
        return Relay_end::timed_out;
      pollfd p[2] = { { fd, POLLIN, 0 }, { STDIN_FILENO, POLLIN, 0 } };
      // An ended stdin is left out, as poll() would report it ready at once every time and the
      // loop would spin.
      int r = poll(p, keys ? 2 : 1, wait);
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0)
        return Relay_end::closed;
      // Hangup and error bits count too; the read() then tells remaining output from the end.
      if (p[0].revents)
        {
          ssize_t n = read(fd, buf, sizeof(buf));
          if (n < 0 && errno == EINTR)
            continue;
          if (n <= 0) // EIO: the other side of a pseudo-terminal closed
            return Relay_end::closed;
          std::string_view text(buf, static_cast<size_t>(n));
          write_console(text);
          if (opt.seen)
            opt.seen(text);
        }
      if (keys && p[1].revents)
        {
          ssize_t n = read(STDIN_FILENO, buf, sizeof(buf));
          if (n < 0 && errno == EINTR)
            continue;
          if (n <= 0)
            {
              keys = false;
              continue;
            }
          size_t len = static_cast<size_t>(n);
          // Keys before the first quit key are still sent, those behind it dropped: with "ab", the
          // key and "c", to_send is 2.
          const void *q = opt.quit_key >= 0 ? std::memchr(buf, opt.quit_key, len) : nullptr;
          size_t to_send = q ? static_cast<size_t>(static_cast<const char *>(q) - buf) : len;
          if (!write_all(fd, buf, to_send))
            return Relay_end::closed;
          if (q)
            return Relay_end::quit;
        }
    }
}

Progress::Progress(std::string prefix) : _prefix(std::move(prefix)), _tty(isatty(STDERR_FILENO)) {}

void Progress::update(uint32_t sent, uint32_t total)
{
  // Widened because sent * 100 overflows 32 bits from about 43 million bytes; an empty transfer
  // counts as complete.
  int percent = total ? static_cast<int>(uint64_t(sent) * 100 / total) : 100;
  if (_tty)
    {
      if (percent == _shown)
        return;
      enum
      {
        Width = 40
      };
      int filled = percent * Width / 100;
      std::fprintf(stderr, "\r%s [%s%s] %3d%% %u/%u KiB", _prefix.c_str(),
                   std::string(filled, '#').c_str(), std::string(Width - filled, '.').c_str(),
                   percent, (sent + 1023) / 1024, (total + 1023) / 1024);
      _shown = percent;
    }
  else
    {
      // 37% gives tenth 3 and prints 30%; further calls stay silent until 40%.
      int tenth = percent / 10;
      if (tenth == _shown)
        return;
      std::fprintf(stderr, "%s %d%% (%u of %u bytes)\n", _prefix.c_str(), tenth * 10, sent, total);
      _shown = tenth;
    }
  std::fflush(stderr);
}

void Progress::finish()
{
  if (_tty && _shown >= 0)
    std::fputc('\n', stderr);
  // Lets the next transfer show its first figure even if it equals the last one shown.
  _shown = -1;
}
