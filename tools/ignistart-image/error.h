/* The tool's one kind of failure: a message for stderr, then exit status 1. */
#pragma once

#include <stdexcept>
#include <string>

struct Tool_error : std::runtime_error
{
  using std::runtime_error::runtime_error;
};

/* "WHERE: what", where WHERE names a file, or a file and a line. */
[[noreturn]] inline void fail(const std::string &where, const std::string &what)
{
  throw Tool_error(where + ": " + what);
}
