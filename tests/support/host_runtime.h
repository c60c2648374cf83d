/*
 * What the loader's run-time ends look like in a host test: the loader's
 * exit and _exit jump back into the test (loader_exit.h), so a panic or
 * failed assertion ends the statement under test, not the process.
 */
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "loader_exit.h"

struct Loader_run
{
  std::string out;    ///< everything the loader printed
  bool ended = false; ///< the loader reached exit or _exit
  int status = 0;     ///< the status it ended with
};

/*
 * Run `fn` with the loader's console output captured; a fatal end of the
 * loader ends `fn` and is reported in the result.
 */
template <typename Fn>
Loader_run run_loader(Fn &&fn)
{
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  Loader_end e = trap_loader_exit(fn);
  std::fflush(stdout);
  Loader_run r;
  r.out = testing::internal::GetCapturedStdout();
  r.ended = e.ended;
  r.status = e.status;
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
