/*
 * The loader's ends of the program (exit and _exit, reached by panic, failed
 * assertions and exit(5)) in a host program: the link wraps them, and inside
 * trap_loader_exit() they jump back to its caller instead of ending the
 * process. Shared by the unit tests and the fuzz targets.
 */
#pragma once

#include <csetjmp>

namespace loader_exit {
extern std::jmp_buf *target;
extern int status;
}

/* How one run of loader code ended. */
struct Loader_end
{
  bool ended = false; ///< the loader reached exit or _exit
  int status = 0;     ///< the status it ended with
};

/*
 * Run `fn`; a jump out of the loader's exit paths lands here. The loader's
 * code keeps no state on the stack that needs unwinding, and neither may `fn`.
 */
template <typename Fn>
Loader_end trap_loader_exit(Fn &&fn)
{
  Loader_end e;
  std::jmp_buf here;
  loader_exit::target = &here;
  if (setjmp(here) == 0)
    fn();
  else
    {
      e.ended = true;
      e.status = loader_exit::status;
    }
  loader_exit::target = nullptr;
  return e;
}
