#include <cstdlib>

#include "host_runtime.h"

namespace host_runtime {
std::jmp_buf *exit_target = nullptr;
int exit_status = 0;
}

namespace {

[[noreturn]] void leave_loader(int status)
{
  std::fflush(stdout);
  if (!host_runtime::exit_target)
    {
      std::fprintf(stderr, "loader ended (status %d) outside run_loader()\n", status);
      std::abort();
    }
  host_runtime::exit_status = status;
  std::longjmp(*host_runtime::exit_target, 1);
}

}

/* The loader's exit and _exit, as renamed for the host build. */
extern "C" [[noreturn]] void q7_host_exit(int status) { leave_loader(status); }
extern "C" [[noreturn]] void q7_host__exit(int status) { leave_loader(status); }
