/*
 * What the loader's run-time ends look like in a host test: the loader's
 * exit and _exit (renamed for the host build) jump back into the test, so a
 * panic or failed assertion ends the statement under test, not the process.
 */
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

struct Loader_run
{
  std::string out;   ///< everything the loader printed
  bool ended = false; ///< the loader reached exit or _exit
  int status = 0;    ///< the status it ended with
};

namespace host_runtime {
extern std::jmp_buf *exit_target;
extern int exit_status;
}

/*
 * Run `fn` with the loader's console output captured. A jump out of the
 * loader's exit paths lands here; the loader's code keeps no state on the
 * stack that needs unwinding.
 */
template <typename Fn>
Loader_run run_loader(Fn &&fn)
{
  Loader_run r;
  std::jmp_buf target;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  host_runtime::exit_target = &target;
  if (setjmp(target) == 0)
    fn();
  else
    {
      r.ended = true;
      r.status = host_runtime::exit_status;
    }
  host_runtime::exit_target = nullptr;
  std::fflush(stdout);
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

/* The loader's console output of `fn`, which must not end the program. */
template <typename Fn>
std::string loader_output(Fn &&fn)
{
  Loader_run r = run_loader(fn);
  EXPECT_FALSE(r.ended) << "unexpected fatal end, output:\n" << r.out;
  return r.out;
}
