/*
 * "send": opens the serial device (raw, 8N1, no flow control), waits for the
 * loader's announcement while showing the console, sends the image, and then
 * stays attached as a terminal until the user quits (Ctrl-]) or the device
 * closes.
 */
#include "send.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "cli.h"
#include "console_relay.h"
#include "error.h"
#include "files.h"
#include "image_reader.h"
#include "serial_boot.h"
#include "signal_end.h"

namespace {

enum
{
  // The terminal sends a control character as the key's code with the upper bits dropped: ']' is
  // 0x5d, and 0x5d & 0x1f gives 0x1d.
  Quit_key = 0x1d /* Ctrl-] */,
  Default_baud = 115200,
  Default_fast = 921600,
};

struct Send_args
{
  std::string image, port;
  std::string base; ///< the image on the board's card, for the dictionaries
  // A `fast` of 0, which only --fast 0 can set, means the transfer stays at the console's rate.
  unsigned baud = Default_baud, fast = Default_fast;
  bool fast_pinned = false; ///< --fast given: no rate ladder
  bool delta = true, compress = true, dry_run = false;
  long wait_ms = -1; ///< for the first announcement; -1: no limit
};

// The leading :: is needed: this one-argument function hides the global one that takes the
// command's name.
[[noreturn]] void usage_error(const std::string &why)
{
  ::usage_error("send", why);
}

/// A rate the host's serial devices take; `what` names the option.
unsigned rate_arg(const std::string &opt, const std::string &s, bool zero_ok)
{
  unsigned code;
  if (zero_ok && s == "0")
    return 0;
  // The order of the tests matters: std::stoul runs only on one to nine digits, so it cannot
  // throw, and the largest value, 999999999, still fits a 32-bit unsigned.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 9
      || !line_speed(std::stoul(s), &code))
    usage_error("unsupported baud rate '" + s + "' for " + opt + "; rates: " + line_speeds());
  return static_cast<unsigned>(std::stoul(s));
}

Send_args parse_send_args(int argc, char **argv)
{
  Send_args a;
  // Starts at 2 because argv[0] is the program and argv[1] the command's name.
  for (int i = 2; i < argc; ++i)
    {
      std::string opt = argv[i];
      // An option that needs a value but stands last fails its own branch below and falls through
      // to the "needs a value" message. Otherwise the next argument is taken as the value,
      // whatever it looks like.
      bool has_value = i + 1 < argc;
      if (opt == "--port" && has_value)
        a.port = argv[++i];
      else if (opt == "--baud" && has_value)
        a.baud = rate_arg(opt, argv[++i], false);
      else if (opt == "--fast" && has_value)
        {
          a.fast = rate_arg(opt, argv[++i], true);
          a.fast_pinned = true;
        }
      else if (opt == "--base" && has_value)
        a.base = argv[++i];
      else if (opt == "--no-delta")
        a.delta = false;
      else if (opt == "--no-compress")
        a.compress = false;
      else if (opt == "--dry-run")
        a.dry_run = true;
      else if (opt == "--wait" && has_value)
        {
          std::string v = argv[++i];
          // Six digits at most keep the milliseconds in range even where long has 32 bits: 999999
          // s becomes 999999000 ms, below 2147483647. Zero is refused, so "no limit" can only come
          // from leaving --wait out.
          if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos
              || std::stol(v) == 0)
            usage_error("--wait takes a whole number of seconds above 0");
          a.wait_ms = std::stol(v) * 1000;
        }
      else if ((opt == "--port" || opt == "--baud" || opt == "--fast" || opt == "--wait"
                || opt == "--base")
               && !has_value)
        usage_error(opt + " needs a value");
      else if (!opt.empty() && opt[0] == '-')
        usage_error("unknown option '" + opt + "'");
      else if (a.image.empty())
        a.image = opt;
      else
        usage_error("unexpected argument '" + opt + "'");
    }
  if (a.image.empty() || a.port.empty())
    usage_error(a.image.empty() ? "an image is needed" : "--port DEVICE is needed");
  return a;
}

/* Raw 8N1 at `baud`, no flow control, no modem lines: a three-wire cable. */
int open_serial(const std::string &port, unsigned baud)
{
  // O_NONBLOCK keeps open() from waiting for a carrier signal that a three-wire cable never
  // raises; O_NOCTTY keeps the device from becoming the controlling terminal, where its input
  // could raise signals here.
  int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    fail(port, std::strerror(errno));
  termios t;
  if (tcgetattr(fd, &t) != 0)
    fail(port, std::string("not a serial device: ") + std::strerror(errno));
  cfmakeraw(&t);
  // CSIZE is a mask over several bits, so it is cleared before CS8 is put in. CLOCAL then makes
  // the driver ignore the modem lines, and CREAD turns the receiver on.
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // A read returns as soon as one byte is there, with no timer of its own.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  unsigned code = 0;
  line_speed(baud, &code);
  if (cfsetispeed(&t, code) != 0 || cfsetospeed(&t, code) != 0 || tcsetattr(fd, TCSANOW, &t) != 0)
    fail(port, "cannot set " + std::to_string(baud) + " baud, 8N1: " + std::strerror(errno));
  // Blocking from here on: every wait goes through poll().
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Drops input that arrived before the settings above took effect, as it may have been received
  // at another rate.
  tcflush(fd, TCIFLUSH);
  return fd;
}

void say(const std::string &s)
{
  std::cerr << "ignistart-image: send: " << s << "\n";
}

/* --base: any file is taken (the board's inventory decides which of its bytes are used), but
   one that is no image at all is a mistake worth stopping for. */
std::unique_ptr<Mapped_file> base_image(const std::string &path)
{
  {
    // The block ends the life of `in` before the path is read again below. The limit is UINT32_MAX
    // itself, so a file of exactly 4294967296 bytes is refused too.
    Input_file in(path, "send --base");
    if (in.size() > UINT32_MAX)
      fail(path, "larger than 4 GiB: no board holds it");
  }
  if (!image_summary(path))
    fail(path, "no ignistart image: --base names the image on the board's card");
  return std::make_unique<Mapped_file>(path, "send --base");
}

}

// Turns load addresses into offsets from the image's start. With a load address of 0x40000000, a
// module area at 0x40100000 gives the first range { 0, 0x100000 }, and a module at 0x40200000
// starts at offset 0x200000. A file without a readable summary gives an empty list, not an error.
std::vector<Delta::Range> delta_ranges(const std::string &path)
{
  std::optional<Image_summary> s = image_summary(path);
  std::vector<Delta::Range> ranges;
  if (!s)
    return ranges;
  // Without a loader part in front of the modules there is no first range, and the subtraction
  // cannot go below zero.
  if (s->module_area > s->load)
    ranges.push_back({ 0, static_cast<size_t>(s->module_area - s->load) });
  for (const Image_summary::Module &m : s->modules)
    ranges.push_back(
      { static_cast<size_t>(m.addr - s->load), static_cast<size_t>(m.size), m.role, m.name });
  return ranges;
}

const std::vector<unsigned> &delta_rate_ladder()
{
  // Built once and kept until the program ends, so the returned reference stays valid. The rates
  // run from fastest to slowest.
  static const std::vector<unsigned> rates = { 3000000, 1500000, 921600 };
  return rates;
}

namespace {

std::string rate_text(unsigned rate)
{
  return rate ? std::to_string(rate) + " baud" : "the console's rate";
}

}

std::string plan_text(const Send_plan &p)
{
  std::string s = "protocol " + std::to_string(p.version) + ": ";
  // Below the delta protocol only the image's size and the rate are reported; the counts of reused
  // bytes and pieces are left out.
  if (p.version < Serial_boot::Protocol_delta)
    return s + "sends the whole image, " + std::to_string(p.image) + " bytes, at "
           + rate_text(p.rate);
  std::string dict = p.dict ? " (" + std::to_string(p.dict)
                                + " bytes compressed against the board's older copies)"
                            : "";
  return s + "reuses " + std::to_string(p.reused) + " of " + std::to_string(p.image)
         + " bytes from the board's " + std::to_string(p.pieces) + " pieces, sends "
         + std::to_string(p.on_line) + " bytes" + dict + " at " + rate_text(p.rate);
}

std::string figures_text(const Send_figures &f)
{
  char secs[32];
  // Three decimals, where std::to_string would print six: 1.23456 becomes "1.235".
  std::snprintf(secs, sizeof(secs), "%.3f", f.line_seconds);
  return std::to_string(f.sent) + " bytes sent, " + std::to_string(f.received) + " received, "
         + std::to_string(f.turnarounds) + " turnarounds, " + secs + " s of line at "
         + rate_text(f.rate);
}

std::unique_ptr<Mapped_file> image_to_send(const std::string &what, const std::string &path)
{
  {
    Input_file in(path, what);
    if (in.size() > UINT32_MAX)
      fail(path, "larger than 4 GiB: no loader can take it");
  }
  if (!image_summary(path))
    fail(path, "no ignistart image (pack one with \"ignistart-image pack\"); " + what
                 + " sends only packed images");
  std::ostringstream ok, problems;
  // The report of a passing image is dropped; the problems are printed only when the check fails,
  // ahead of the error itself.
  if (verify_image(path, ok, problems) != 0)
    {
      std::cerr << problems.str();
      fail(path, "the image does not pass \"verify\": " + what + " does not send it");
    }
  return std::make_unique<Mapped_file>(path, what);
}

int send_command(int argc, char **argv)
{
  Send_args a = parse_send_args(argc, argv);
  // Both files are checked before the serial device is opened, so a bad image or base stops the
  // command without touching the port.
  std::unique_ptr<Mapped_file> file = image_to_send("send", a.image);
  // A view into the mapping, not a copy: `file` must live until the transfer is over, and so must
  // `base` for the view stored in `opt`.
  std::string_view image = file->bytes();
  std::unique_ptr<Mapped_file> base;
  if (!a.base.empty())
    base = base_image(a.base);
  int fd = open_serial(a.port, a.baud);
  // A write to a closed pipe now fails with EPIPE instead of killing the process.
  signal(SIGPIPE, SIG_IGN);
  end_cleanly_on_signals();

  say("waiting on " + a.port + " at " + std::to_string(a.baud)
      + " baud for the loader to ask for an image (reset the board)");
  Progress bar("ignistart-image: send:");
  Send_options opt;
  opt.announce_timeout_ms = a.wait_ms;
  opt.console_rate = a.baud;
  // Equal rates need no switch, so 0 is passed: --baud 921600 with the default fast rate stays at
  // 921600 throughout.
  opt.fast_rate = a.fast == a.baud ? 0 : a.fast;
  if (!a.fast_pinned)
    opt.delta_rates = delta_rate_ladder();
  opt.delta = a.delta;
  opt.compress = a.compress;
  opt.dry_run = a.dry_run;
  opt.pieces = delta_ranges(a.image);
  if (base)
    {
      opt.base = base->bytes();
      opt.base_modules = delta_ranges(a.base);
    }
  opt.plan = [&](const Send_plan &p) { say(plan_text(p)); };
  opt.console = write_console;
  opt.progress = [&](uint32_t sent, uint32_t total) { bar.update(sent, total); };
  // The bar is finished first so that the note does not run into its line.
  opt.note = [&](const std::string &s) {
    bar.finish();
    say(s);
  };
  Fd_channel ch(fd);
  Send_figures figures;
  try
    {
      figures = send_image(ch, image, opt);
    }
  catch (const Tool_error &)
    {
      bar.finish();
      throw;
    }
  bar.finish();
  if (a.dry_run)
    {
      say("dry run: nothing sent; the loader goes on when its wait is over");
      close(fd);
      return 0;
    }
  say("the loader took " + a.image + " (" + std::to_string(image.size()) + " bytes, "
      + figures_text(figures) + "); attached to " + a.port + ", Ctrl-] quits");

  Relay_end end;
  {
    // The inner block ends `raw` before the message below is printed; `end` is declared outside it
    // to survive.
    Raw_terminal raw(false);
    end = relay_console(fd, { Quit_key, std::nullopt, nullptr });
  }
  // Quitting with the key prints nothing; either way the status is 0, since the image has already
  // been taken.
  if (end == Relay_end::closed)
    say(a.port + " closed");
  close(fd);
  return 0;
}
