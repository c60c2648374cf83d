/*
 * What a fuzz target needs around the loader's code: its fatal ends (panic,
 * failed assertions, exit) jump back to the target instead of ending the
 * process, its console output goes nowhere, and simulated RAM lies at the
 * boards' physical addresses.
 */
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace fuzz_runtime {
extern std::jmp_buf *exit_target;
extern int exit_status;

/// Send the loader's console (stdout) to /dev/null unless FUZZ_VERBOSE is set.
void quiet_console();

/// Map [base, base + size) at exactly that address, or abort.
void map_ram(uintptr_t base, size_t size);
}

/* How one run of loader code ended. */
struct Loader_end
{
  bool fatal = false; ///< panic, assertion or exit
  int status = 0;
};

/*
 * Run `fn`; a fatal end of the loader lands here. The loader's code keeps
 * nothing on the stack that needs unwinding, and so must the target's `fn`.
 */
template <typename Fn>
Loader_end run_loader(Fn &&fn)
{
  Loader_end e;
  std::jmp_buf target;
  fuzz_runtime::exit_target = &target;
  if (setjmp(target) == 0)
    fn();
  else
    {
      e.fatal = true;
      e.status = fuzz_runtime::exit_status;
    }
  fuzz_runtime::exit_target = nullptr;
  return e;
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
