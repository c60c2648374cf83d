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
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cli.h"
#include "console_relay.h"
#include "error.h"
#include "files.h"
#include "image_reader.h"
#include "serial_boot.h"
#include "signal_end.h"

namespace {

// Quit_key is matched by the relay once the image is sent. Default_baud goes through the same
// table lookup as a user's rate, so it must be one of the rates in Bauds.
enum
{
  Quit_key = 0x1d /* Ctrl-] */,
  Default_baud = 115200
};

struct Baud
{
  unsigned rate;
  speed_t code;
};

// Pairs each rate with its termios constant. A rate without an entry is refused by
// parse_send_args, whose error message lists this table.
const Baud Bauds[] = {
  { 9600, B9600 },       { 19200, B19200 },     { 38400, B38400 },     { 57600, B57600 },
  { 115200, B115200 },   { 230400, B230400 },   { 460800, B460800 },   { 500000, B500000 },
  { 576000, B576000 },   { 921600, B921600 },   { 1000000, B1000000 }, { 1152000, B1152000 },
  { 1500000, B1500000 }, { 2000000, B2000000 }, { 2500000, B2500000 }, { 3000000, B3000000 },
  { 3500000, B3500000 }, { 4000000, B4000000 },
};

struct Send_args
{
  std::string image, port;
  const Baud *baud = nullptr;
};

[[noreturn]] void usage_error(const std::string &why)
{
  ::usage_error("send", why);
}

// Compares decimal text instead of parsing a number: "9600" finds the first entry, while "09600"
// or "9600x" finds none and gives null.
const Baud *find_baud(const std::string &s)
{
  for (const Baud &b : Bauds)
    if (s == std::to_string(b.rate))
      return &b;
  return nullptr;
}

// Returns only with an image, a port and a non-null baud, so send_command dereferences the baud
// unchecked.
Send_args parse_send_args(int argc, char **argv)
{
  Send_args a;
  a.baud = find_baud(std::to_string(Default_baud));
  for (int i = 2; i < argc; ++i)
    {
      std::string opt = argv[i];
      // An option that comes last has no value and falls through to the "needs a value" branch.
      // Otherwise the next argument is taken as it stands, even when it starts with '-'.
      bool has_value = i + 1 < argc;
      if (opt == "--port" && has_value)
        a.port = argv[++i];
      else if (opt == "--baud" && has_value)
        {
          a.baud = find_baud(argv[++i]);
          if (!a.baud)
            {
              std::string rates;
              for (const Baud &b : Bauds)
                rates += " " + std::to_string(b.rate);
              // The index has already moved on to the value, so argv[i] is the rejected rate.
              usage_error(std::string("unsupported baud rate '") + argv[i] + "'; rates:" + rates);
            }
        }
      else if ((opt == "--port" || opt == "--baud") && !has_value)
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
int open_serial(const std::string &port, const Baud &baud)
{
  // O_NONBLOCK keeps open() from waiting for a carrier signal; O_NOCTTY keeps the device from
  // becoming this process's controlling terminal.
  int fd = open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    fail(port, std::strerror(errno));
  termios t;
  if (tcgetattr(fd, &t) != 0)
    fail(port, std::string("not a serial device: ") + std::strerror(errno));
  cfmakeraw(&t);
  // CSIZE is a field of several bits, so it is cleared before CS8 is set. CLOCAL ignores the modem
  // lines and CREAD enables the receiver.
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // With software flow control on, the bytes 0x11 and 0x13 would act as start and stop marks
  // instead of passing as data.
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (cfsetispeed(&t, baud.code) != 0 || cfsetospeed(&t, baud.code) != 0
      || tcsetattr(fd, TCSANOW, &t) != 0)
    fail(port, "cannot set " + std::to_string(baud.rate) + " baud, 8N1: " + std::strerror(errno));
  // Blocking from here on: every wait goes through poll().
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Drops input that arrived before the new settings, so an announcement printed earlier goes
  // unseen.
  tcflush(fd, TCIFLUSH);
  return fd;
}

void say(const std::string &s)
{
  std::cerr << "ignistart-image: send: " << s << "\n";
}

}

std::string read_image_to_send(const std::string &what, const std::string &path)
{
  Input_file in(path, path);
  // The offer carries the image's size in 32 bits.
  if (in.size() > UINT32_MAX)
    fail(path, "larger than 4 GiB: no loader can take it");
  std::string bytes;
  in.each_chunk([&](std::string_view b) { bytes += b; });
  if (!image_summary(path))
    fail(path, "no ignistart image (pack one with \"ignistart-image pack\"); " + what
                 + " sends only packed images");
  return bytes;
}

int send_command(int argc, char **argv)
{
  Send_args a = parse_send_args(argc, argv);
  // Read and checked before the port is opened, so a bad file ends the command without touching
  // the device.
  std::string image = read_image_to_send("send", a.image);
  int fd = open_serial(a.port, *a.baud);
  signal(SIGPIPE, SIG_IGN);
  end_cleanly_on_signals();

  say("waiting on " + a.port + " at " + std::to_string(a.baud->rate)
      + " baud for the loader to ask for an image (reset the board)");
  Progress bar("ignistart-image: send:");
  Send_options opt;
  opt.console = write_console;
  opt.progress = [&](uint32_t sent, uint32_t total) { bar.update(sent, total); };
  // Ends the progress bar first, so that the message does not run into it.
  opt.note = [&](const std::string &s) {
    bar.finish();
    say(s);
  };
  Fd_channel ch(fd);
  try
    {
      // Returns once the loader has accepted the image. Bytes read behind its last reply are
      // handed to opt.console before the return, so the relay below continues the console text
      // without a gap.
      send_image(ch, image, opt);
    }
  catch (const Tool_error &)
    {
      bar.finish();
      throw;
    }
  bar.finish();
  say("the loader took " + a.image + " (" + std::to_string(image.size()) + " bytes); attached to "
      + a.port + ", Ctrl-] quits");

  // The block ends Raw_terminal's life before the closing message is printed.
  Relay_end end;
  {
    Raw_terminal raw(false);
    end = relay_console(fd, { Quit_key, std::nullopt, nullptr });
  }
  if (end == Relay_end::closed)
    say(a.port + " closed");
  close(fd);
  return 0;
}
