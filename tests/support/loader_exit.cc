#include <cstdio>

#include "loader_exit.h"

namespace loader_exit {
std::jmp_buf *target = nullptr;
int status = 0;
}

namespace {

[[noreturn]] void leave_loader(int status, void (*real)(int))
{
  std::fflush(stdout);
  if (!loader_exit::target)
    real(status);
  loader_exit::status = status;
  std::longjmp(*loader_exit::target, 1);
}

}

/*
 * Every exit and _exit linked into the program arrives here (the link wraps
 * them). Inside trap_loader_exit() they jump back; elsewhere they are the C
 * library's.
 */
extern "C" {
[[noreturn]] void __real_exit(int);
[[noreturn]] void __real__exit(int);
[[noreturn]] void __wrap_exit(int status)
{
  leave_loader(status, __real_exit);
}
[[noreturn]] void __wrap__exit(int status)
{
  leave_loader(status, __real__exit);
}
}
