/*
 * The C library's view of the board: its standard streams end in write(),
 * which is the console; the program's ends show the reboot prompt.
 */
#include <stdio.h>
#include <unistd.h>

#include "console.h"
#include "platform.h"

#undef getchar

extern "C" {

ssize_t write(int fd, void const *buf, size_t count)
{
  return console_write(fd, buf, count);
}

int getchar()
{
  return console_getchar();
}

off_t lseek(int, off_t, int)
{
  return 0;
}

[[noreturn]] void _exit(int)
{
  reboot_prompt();
}

/* Registered exit functions are not run: the board resets. */
[[noreturn]] void exit(int status)
{
  _exit(status);
}
}

/* A reset without the prompt. */
[[noreturn]] void reboot()
{
  reboot_arch();
}

namespace {

/*
 * Standard output: line buffered in 256 bytes on descriptor 1, so text
 * reaches the UART at the latest when its line ends. Standard error goes
 * out unbuffered on descriptor 2. Hand-made streams: the C library's
 * buffered files would pull in its allocator.
 */
struct Line_buffer
{
  char buf[256];
  unsigned len;

  int flush()
  {
    unsigned n = len;
    len = 0;
    return write(STDOUT_FILENO, buf, n) == static_cast<ssize_t>(n) ? 0 : EOF;
  }

  int put(char c)
  {
    buf[len++] = c;
    if ((c == '\n' || len == sizeof(buf)) && flush())
      return EOF;
    return static_cast<unsigned char>(c);
  }
} stdout_line;

int put_line_buffered(char c, FILE *)
{
  return stdout_line.put(c);
}

int flush_line_buffered(FILE *)
{
  return stdout_line.flush();
}

int put_unbuffered(char c, FILE *)
{
  return write(STDERR_FILENO, &c, 1) == 1 ? static_cast<unsigned char>(c) : EOF;
}

// The C library's getchar() reads stdin: give it the console, so that it
// waits for a key like the loader's own getchar.
int get_console(FILE *)
{
  int c = console_getchar();
  return c == -1 ? _FDEV_EOF : c;
}

FILE stdout_file = FDEV_SETUP_STREAM(put_line_buffered, nullptr, flush_line_buffered,
                                     _FDEV_SETUP_WRITE);
FILE stderr_file = FDEV_SETUP_STREAM(put_unbuffered, nullptr, nullptr, _FDEV_SETUP_WRITE);
FILE stdin_file = FDEV_SETUP_STREAM(nullptr, get_console, nullptr, _FDEV_SETUP_READ);

}

FILE *const stdout = &stdout_file;
FILE *const stderr = &stderr_file;
FILE *const stdin = &stdin_file;
