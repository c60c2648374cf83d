/*
 * Silences stdout and places anonymous memory at fixed addresses for fuzz targets.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "fuzz_runtime.h"

namespace fuzz_runtime {

void quiet_console()
{
  if (std::getenv("FUZZ_VERBOSE"))
    return;
  // Text buffered so far still goes to the old stdout.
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
  // A kernel that does not know MAP_FIXED_NOREPLACE may pick another address, so success alone is
  // not enough.
  if (p != want)
    {
      std::fprintf(stderr, "fuzz: cannot map simulated RAM at %#lx\n",
                   static_cast<unsigned long>(base));
      std::abort();
    }
}
}
