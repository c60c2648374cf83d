/*
 * Register blocks: a device's registers by number, with the bus layout
 * (register spacing) kept out of the driver.
 */
#pragma once

#include <stdint.h>

namespace Q7 {

// Turns a register number into one device access of 8, 16 or 32 bits. Drivers call the read and
// write templates, which pick the virtual accessor of matching width at compile time; the
// memory-mapped class then computes the address and dereferences it. Writes are const because they
// change the device, not this object, so drivers can work through a const pointer.
class Io_register_block
{
public:
  virtual uint8_t read8(unsigned reg) const = 0;
  virtual uint16_t read16(unsigned reg) const = 0;
  virtual uint32_t read32(unsigned reg) const = 0;
  virtual void write8(unsigned reg, uint8_t value) const = 0;
  virtual void write16(unsigned reg, uint16_t value) const = 0;
  virtual void write32(unsigned reg, uint32_t value) const = 0;
  virtual unsigned long addr(unsigned reg) const = 0;
  virtual void delay() const = 0;
  virtual ~Io_register_block() = default;

  /// One access of R's width.
  template <typename R>
  R read(unsigned reg) const
  {
    static_assert(sizeof(R) == 1 || sizeof(R) == 2 || sizeof(R) == 4);
    if constexpr (sizeof(R) == 1)
      return read8(reg);
    else if constexpr (sizeof(R) == 2)
      return read16(reg);
    else
      return read32(reg);
  }

  // Without an explicit R the width follows the argument's type: write(3, 0x80) passes an int and
  // stores 32 bits, so byte registers need write<uint8_t>.
  template <typename R>
  void write(unsigned reg, R value) const
  {
    static_assert(sizeof(R) == 1 || sizeof(R) == 2 || sizeof(R) == 4);
    if constexpr (sizeof(R) == 1)
      write8(reg, value);
    else if constexpr (sizeof(R) == 2)
      write16(reg, value);
    else
      write32(reg, value);
  }
};

/* Memory-mapped registers: register i at base + (i << shift). */
class Io_register_block_mmio : public Io_register_block
{
public:
  Io_register_block_mmio(unsigned long base, unsigned char shift = 0) : _base(base), _shift(shift)
  {}

  uint8_t read8(unsigned reg) const override { return *ptr<uint8_t>(reg); }
  uint16_t read16(unsigned reg) const override { return *ptr<uint16_t>(reg); }
  uint32_t read32(unsigned reg) const override { return *ptr<uint32_t>(reg); }
  void write8(unsigned reg, uint8_t v) const override { *ptr<uint8_t>(reg) = v; }
  void write16(unsigned reg, uint16_t v) const override { *ptr<uint16_t>(reg) = v; }
  void write32(unsigned reg, uint32_t v) const override { *ptr<uint32_t>(reg) = v; }
  // The spacing comes from the shift alone, not the access width: with shift 2, register 5 lies at
  // base + 20 even for read8.
  unsigned long addr(unsigned reg) const override { return _base + (reg << _shift); }
  void delay() const override {}

private:
  template <typename T>
  volatile T *ptr(unsigned reg) const
  {
    // Volatile keeps the compiler from dropping or merging repeated accesses, which polling a
    // status register depends on.
    return reinterpret_cast<volatile T *>(addr(reg));
  }

  unsigned long _base;
  unsigned char _shift;
};

}
