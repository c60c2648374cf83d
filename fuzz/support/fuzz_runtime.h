/*
 * What a fuzz target needs around the loader's code: its fatal ends (panic,
 * failed assertions, exit) jump back to the target instead of ending the
 * process, its console output goes nowhere, and simulated RAM lies at the
 * boards' physical addresses.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "loader_exit.h"

namespace fuzz_runtime {
/// Send the loader's console (stdout) to /dev/null unless FUZZ_VERBOSE is set.
void quiet_console();

/// Map [base, base + size) at exactly that address, or abort.
void map_ram(uintptr_t base, size_t size);
}

/* Run `fn`; a fatal end of the loader (panic, assertion, exit) lands here. */
template <typename Fn>
Loader_end run_loader(Fn &&fn)
{
  return trap_loader_exit(fn);
}

/* Reads fuzz input front to back; past its end every read yields zeros. */
class Input
{
public:
  Input(const uint8_t *data, size_t size) : _p(data), _end(data + size) {}

  template <typename T>
  T take()
  {
    T v{};
    unsigned char *d = reinterpret_cast<unsigned char *>(&v);
    for (size_t i = 0; i < sizeof(T) && _p < _end; ++i)
      d[i] = *_p++;
    return v;
  }

  bool empty() const { return _p >= _end; }
  size_t left() const { return _end - _p; }
  const uint8_t *rest() const { return _p; }

private:
  const uint8_t *_p;
  const uint8_t *_end;
};
