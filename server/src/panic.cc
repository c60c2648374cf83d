/*
 * Both assertion entries end in panic(), which prints its message through stdio and leaves by
 * _exit(), so a failed check does not return to its caller.
 */
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "assert.h"
#include "panic.h"

extern "C" void panic(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  vprintf(fmt, args);
  va_end(args);
  putchar('\n');
  _exit(1);
}

extern "C" void __assert(const char *expr, const char *file, unsigned line, const char *func)
{
  // func may be null, and %s must not be given a null pointer.
  printf("%s:%d: %s: Assertion `%s' failed.\n", file, static_cast<int>(line),
         func ? func : "?function?", expr);
  panic("Assertion");
}

/* The C library's own assertions arrive here. */
extern "C" __attribute__((noreturn)) void __assert_func(const char *file, int line,
                                                        const char *func, const char *expr)
{
  __assert(expr, file, static_cast<unsigned>(line), func);
}
