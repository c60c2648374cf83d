#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "fuzz_runtime.h"

namespace fuzz_runtime {
std::jmp_buf *exit_target = nullptr;
int exit_status = 0;

void quiet_console()
{
  if (std::getenv("FUZZ_VERBOSE"))
    return;
  std::fflush(stdout);
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0)
    {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
}

void map_ram(uintptr_t base, size_t size)
{
  void *want = reinterpret_cast<void *>(base);
  void *p = mmap(want, size, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
  if (p != want)
    {
      std::fprintf(stderr, "fuzz: cannot map simulated RAM at %#lx\n",
                   static_cast<unsigned long>(base));
      std::abort();
    }
}
}

namespace {

[[noreturn]] void leave_loader(int status, void (*real)(int))
{
  std::fflush(stdout);
  if (!fuzz_runtime::exit_target)
    real(status);
  fuzz_runtime::exit_status = status;
  std::longjmp(*fuzz_runtime::exit_target, 1);
}

}

/*
 * The link wraps exit and _exit. Inside run_loader() they return to the
 * target; elsewhere (libFuzzer's own ends) they are the C library's.
 */
extern "C" {
[[noreturn]] void __real_exit(int);
[[noreturn]] void __real__exit(int);
[[noreturn]] void __wrap_exit(int status) { leave_loader(status, __real_exit); }
[[noreturn]] void __wrap__exit(int status) { leave_loader(status, __real__exit); }
}
