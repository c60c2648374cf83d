/*
 * A register block that records every access. Registers hold what was last
 * written; a test can queue values that the next reads of a register return
 * first (status registers that change under the driver).
 */
#pragma once

#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "io_regblock.h"

class Fake_regs : public Q7::Io_register_block
{
public:
  uint8_t read8(unsigned r) const override { return rd(8, r); }
  uint16_t read16(unsigned r) const override { return rd(16, r); }
  uint32_t read32(unsigned r) const override { return rd(32, r); }
  void write8(unsigned r, uint8_t v) const override { wr(8, r, v); }
  void write16(unsigned r, uint16_t v) const override { wr(16, r, v); }
  void write32(unsigned r, uint32_t v) const override { wr(32, r, v); }
  unsigned long addr(unsigned r) const override { return r; }
  void delay() const override {}

  /// The next reads of `r` return these values, then the register again.
  void queue(unsigned r, std::vector<uint32_t> values)
  {
    for (auto v : values)
      queued[r].push_back(v);
  }
  void set(unsigned r, uint32_t v) { value[r] = v; }
  uint32_t get(unsigned r) const
  {
    auto i = value.find(r);
    return i == value.end() ? 0 : i->second;
  }

  /// Writes only, as "reg=value" in hex, in order.
  std::vector<std::string> writes() const
  {
    std::vector<std::string> w;
    for (auto const &a : log)
      if (a[0] == 'w')
        w.push_back(a.substr(a.find(' ') + 1));
    return w;
  }
  /// How often `r` was read.
  unsigned reads_of(unsigned r) const
  {
    unsigned n = 0;
    for (auto const &a : log)
      if (a[0] == 'r' && a.substr(a.find(' ') + 1) == hex(r))
        ++n;
    return n;
  }
  void clear_log() { log.clear(); }

  /// Every access: "r8 5", "w32 30=301", ...
  mutable std::vector<std::string> log;

private:
  static std::string hex(uint32_t v)
  {
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
  }

  uint32_t rd(unsigned width, unsigned r) const
  {
    log.push_back("r" + std::to_string(width) + " " + hex(r));
    auto &q = queued[r];
    if (!q.empty())
      {
        uint32_t v = q.front();
        q.pop_front();
        return v;
      }
    return get(r);
  }

  void wr(unsigned width, unsigned r, uint32_t v) const
  {
    log.push_back("w" + std::to_string(width) + " " + hex(r) + "=" + hex(v));
    value[r] = v;
  }

  mutable std::map<unsigned, uint32_t> value;
  mutable std::map<unsigned, std::deque<uint32_t>> queued;
};
