/*
 * Simulated RAM for host tests: a range of the 32-bit test process mapped at
 * the very addresses the board would use, so that the loader's copy and
 * placement code runs on real pointers.
 */
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

class Sim_ram
{
public:
  Sim_ram(uintptr_t base, size_t size) : _base(base), _size(size)
  {
    void *p = mmap(reinterpret_cast<void *>(base), size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE | MAP_NORESERVE, -1, 0);
    _ok = p == reinterpret_cast<void *>(base);
    if (!_ok && p != MAP_FAILED)
      munmap(p, size);
    EXPECT_TRUE(_ok) << "cannot map simulated RAM at 0x" << std::hex << base;
  }

  ~Sim_ram()
  {
    if (_ok)
      munmap(reinterpret_cast<void *>(_base), _size);
  }

  Sim_ram(const Sim_ram &) = delete;
  Sim_ram &operator=(const Sim_ram &) = delete;

  bool ok() const { return _ok; }
  uintptr_t base() const { return _base; }
  size_t size() const { return _size; }

  template <typename T = unsigned char>
  T *at(uintptr_t addr) const
  {
    return reinterpret_cast<T *>(addr);
  }

  void fill(uintptr_t addr, size_t len, unsigned char v) const { std::memset(at(addr), v, len); }

private:
  uintptr_t _base;
  size_t _size;
  bool _ok = false;
};
