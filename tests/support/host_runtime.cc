#include <cstdlib>

#include "host_runtime.h"

namespace host_runtime {
std::jmp_buf *exit_target = nullptr;
int exit_status = 0;
}

namespace {

[[noreturn]] void leave_loader(int status, void (*real)(int))
{
  std::fflush(stdout);
  if (!host_runtime::exit_target)
    real(status);
  host_runtime::exit_status = status;
  std::longjmp(*host_runtime::exit_target, 1);
}

}

/*
 * Every exit and _exit linked into the test binary arrives here (the link
 * wraps them). Inside run_loader() they jump back to the test; elsewhere they
 * are the C library's.
 */
extern "C" {
[[noreturn]] void __real_exit(int);
[[noreturn]] void __real__exit(int);
[[noreturn]] void __wrap_exit(int status) { leave_loader(status, __real_exit); }
[[noreturn]] void __wrap__exit(int status) { leave_loader(status, __real__exit); }
}
