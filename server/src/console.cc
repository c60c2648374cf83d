#include <errno.h>
#include <new>
#include <stdio.h>
#include <unistd.h>

#include "basic_ostream.h"
#include "console.h"
#include "iostream.h"
#include "koptions-def.h"
#include "platform.h"
#include "uart_base.h"

namespace {

Q7::Uart *stdio_uart;

/*
 * The console UART, or none. One whose transmitter timed out is no console
 * for the rest of the boot (it would cost that wait again for every
 * character), and the kernel is told so the same way as by "-noserial".
 */
Q7::Uart *live_uart()
{
  if (stdio_uart && stdio_uart->dead())
    {
      stdio_uart = nullptr;
      kuart_flags |= Q7_kernel_options::F_noserial;
    }
  return stdio_uart;
}

/* A run of bytes, in one blocking transfer: every byte waits for room. */
void send(char const *s, size_t n)
{
  if (n && live_uart())
    {
      stdio_uart->write(s, n, true);
      live_uart(); // the record says so even when this was the boot's last text
    }
}

}

void set_stdio_uart(Q7::Uart *u)
{
  stdio_uart = u;
}

Q7::Uart *uart()
{
  return live_uart();
}

ssize_t console_write(int fd, void const *buf, size_t count)
{
  if (!live_uart())
    return count;
  if (fd != STDOUT_FILENO && fd != STDERR_FILENO)
    {
      errno = EBADF;
      return -1;
    }
  // Every line end goes out as CR LF; the text between line ends goes out
  // in runs, so the transmitter is drained once per run, not per byte.
  char const *s = static_cast<char const *>(buf);
  size_t run = 0;
  for (size_t i = 0; i < count; ++i)
    if (s[i] == '\n')
      {
        send(s + run, i - run);
        send("\r\n", 2);
        run = i + 1;
      }
  send(s + run, count - run);
  return count;
}

int console_getchar()
{
  if (!live_uart())
    return -1;
  int c;
  while ((c = stdio_uart->get_char(false)) == -1)
    ;
  return c;
}

void reboot_prompt()
{
  puts("\n\033[1mKey press reboots...\033[m");
  fflush(stdout);
  console_getchar();
  puts("Rebooting.\n");
  fflush(stdout);
  reboot_arch();
}

/* The streams: one back end on standard output, shared by cout and cerr. */
namespace Q7 {

BasicOStream cout;
BasicOStream cerr;

namespace {

class IgnistartIOBackend : public IOBackend
{
public:
  void write(char const *str, unsigned len) override
  {
    fflush(stdout); // keep order with text printf still holds
    // The console takes the whole text or drops it: nothing to retry.
    [[maybe_unused]] ssize_t sent = ::write(STDOUT_FILENO, str, len);
  }
};

alignas(IgnistartIOBackend) unsigned char _iob[sizeof(IgnistartIOBackend)];
bool _initialized;

}

void iostream_init()
{
  if (_initialized)
    return;
  _initialized = true;
  IOBackend *b = new (_iob) IgnistartIOBackend();
  new (&cout) BasicOStream(b);
  new (&cerr) BasicOStream(b);
}

}
