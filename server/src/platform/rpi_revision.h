/*
 * The board revision word of the Raspberry Pi firmware, and what the RAM map
 * makes of the firmware's answers. No device access here: the mailbox that
 * brings the words is in rpi_mbox.h.
 */
#pragma once

#include <stdint.h>

/*
 * New-style words (bit 23 set) are bit fields; old-style words are a small
 * code, an index into old_revs.
 */
class Board_revision
{
public:
  enum Mem_old_rev : uint8_t
  {
    Mem_inv = 0,
    Mem_256mb = 1,
    Mem_512mb = 2
  };

  struct Old_rev
  {
    char model[4];
    uint8_t rev; ///< major number in bits 7-4, minor in bits 3-0
    Mem_old_rev mem;
  };

  enum : unsigned
  {
    Type_count = 21,
    Processor_count = 4,
    Old_rev_count = 22
  };

  static const char *const type_list[Type_count];
  static const char *const processor_list[Processor_count];
  static const Old_rev old_revs[Old_rev_count];

  explicit constexpr Board_revision(uint32_t raw) : _raw(raw) {}

  uint32_t raw() const { return _raw; }
  unsigned revision() const { return _raw & 0xf; }
  unsigned type() const { return (_raw >> 4) & 0xff; }
  unsigned processor() const { return (_raw >> 12) & 0xf; }
  unsigned memory() const { return (_raw >> 20) & 0x7; }
  bool new_flag() const { return _raw & (1u << 23); }
  bool warrenty_voided() const { return _raw & (1u << 25); }
  bool otp_reading_disallowed() const { return _raw & (1u << 29); }
  bool otp_programming_disallowed() const { return _raw & (1u << 30); }
  bool overvoltage_disallowed() const { return _raw & (1u << 31); }

  const char *type_str() const;
  const char *processor_str() const;
  unsigned memory_size_mb() const;
  uint8_t old_rev_encoded() const;

  /// The board description lines of the boot log.
  void print() const;

private:
  /// The old-style code's row, or null outside the table.
  const Old_rev *old_rev() const;

  uint32_t _raw;
};

/*
 * Enter the RAM the firmware reported, [base, base + size - 1], and the banks
 * above 1 GiB that the board's memory size implies, into the RAM list.
 */
void rpi_add_ram_banks(uint32_t base, uint32_t size, Board_revision rev);

/* The RAM banks, the firmware's spin page ".mpspin", the board description. */
void rpi_enter_memory_map(uint32_t base, uint32_t size, Board_revision rev);
