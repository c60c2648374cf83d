#include <stdio.h>

#include "platform/rpi_revision.h"
#include "region.h"

// Indexed by type(), so the order is fixed and unassigned codes need a placeholder: 0xc03111 has
// type 0x11, entry 17, "4B".
const char *const Board_revision::type_list[Type_count] = {
  "A",    "B",    "A+",       "B+",      "2B",     "Alpha", "CM1", "Unknown",
  "3B",   "Zero", "CM3",      "Unknown", "Zero W", "3B+",   "3A+", "Internal use only",
  "CM3+", "4B",   "Zero 2 W", "Pi 400",  "CM4",
};

const char *const Board_revision::processor_list[Processor_count] = {
  "BCM2835",
  "BCM2836",
  "BCM2837",
  "BCM2711",
};

// The row number is the old-style code itself: code 0x10 is row 16, a B+ with rev 0x12, printed as
// Rev 1.2, and 512 MB. Model names have room for three characters and the terminator.
const Board_revision::Old_rev Board_revision::old_revs[Old_rev_count] = {
  { "N/A", 0x00, Mem_inv },  { "N/A", 0x00, Mem_inv },  { "B", 0x10, Mem_256mb },
  { "B", 0x10, Mem_256mb },  { "B", 0x20, Mem_256mb },  { "B", 0x20, Mem_256mb },
  { "B", 0x20, Mem_256mb },  { "A", 0x20, Mem_256mb },  { "A", 0x20, Mem_256mb },
  { "A", 0x20, Mem_256mb },  { "N/A", 0x00, Mem_inv },  { "N/A", 0x00, Mem_inv },
  { "N/A", 0x00, Mem_inv },  { "B", 0x20, Mem_512mb },  { "B", 0x20, Mem_512mb },
  { "B", 0x20, Mem_512mb },  { "B+", 0x12, Mem_512mb }, { "CM1", 0x10, Mem_512mb },
  { "A+", 0x11, Mem_256mb }, { "B+", 0x12, Mem_512mb }, { "CM1", 0x10, Mem_512mb },
  { "A+", 0x11, Mem_256mb },
};

namespace {

const char *const Unknown = "Unknown";
// One array serves all banks because Region_list::optimize compares name pointers, not text, when
// it merges neighbours.
const char Ram_name[] = ".ram";

enum : uint32_t
{
  Mpspin_end = 0xfff,        ///< the firmware's spin page for the other CPUs
  Second_start = 0x40200000, ///< RAM above the peripherals' window
  Second_start_rev_4 = 0x4c000000,
  Second_end_4g = 0xfbffffff,
  Second_end_2g = 0x7fffffff,
};

constexpr uint64_t High_ram_begin = 0x100000000ULL;
constexpr uint64_t High_ram_end = 0x1ffffffffULL;

void add_ram(uint64_t begin, uint64_t end)
{
  ram.add(Region(begin, end, Ram_name, Region::Ram));
}

}

/*
 * Old-style codes name Pi 1 boards only, all of them BCM2835s: the ARMv7
 * loader, which cannot run on their ARM1176, leaves their table out and
 * takes such a code as unknown.
 */
#if defined(__arm__) && __ARM_ARCH >= 7
constexpr bool Decodes_pi1_revisions = false;
#else
constexpr bool Decodes_pi1_revisions = true;
#endif

const Board_revision::Old_rev *Board_revision::old_rev() const
{
  return Decodes_pi1_revisions && _raw < Old_rev_count ? &old_revs[_raw] : nullptr;
}

const char *Board_revision::type_str() const
{
  if (new_flag())
    return type() < Type_count ? type_list[type()] : Unknown;
  return old_rev() ? old_rev()->model : Unknown;
}

const char *Board_revision::processor_str() const
{
  return processor() < Processor_count ? processor_list[processor()] : Unknown;
}

unsigned Board_revision::memory_size_mb() const
{
  // Each step of the field doubles the size: 0xc03111 has memory() 4, so 256 << 4 gives 4096. The
  // values 6 and 7 count as 256, as do old-style codes outside the table, so an unknown board gets
  // no extra bank.
  if (new_flag())
    return memory() <= 5 ? 256u << memory() : 256;
  return old_rev() && old_rev()->mem == Mem_512mb ? 512 : 256;
}

uint8_t Board_revision::old_rev_encoded() const
{
  return old_rev() ? old_rev()->rev : 0;
}

void Board_revision::print() const
{
  if (!new_flag())
    {
      printf("  Raspberry Model 1 %s, Rev %d.%d, %dMB\n", type_str(), old_rev_encoded() >> 4,
             old_rev_encoded() & 0xf, static_cast<int>(memory_size_mb()));
      return;
    }

  printf("  Raspberry Pi Model %s, Rev 1.%d, %dMB, SoC %s [%x]\n", type_str(),
         static_cast<int>(revision()), static_cast<int>(memory_size_mb()), processor_str(),
         static_cast<unsigned>(_raw));
  auto allowed = [](bool disallowed) { return disallowed ? "disallowed" : "allowed"; };
  printf("  Warranty %s, OTP reading %s, OTP programming %s, Overvoltage %s\n",
         warrenty_voided() ? "voided" : "intact", allowed(otp_reading_disallowed()),
         allowed(otp_programming_disallowed()), allowed(overvoltage_disallowed()));
}

void rpi_add_ram_banks(uint32_t base, uint32_t size, Board_revision rev)
{
  // A failed or empty answer gives size 0: base - 1 would wrap into a bank
  // of almost 4 GiB that is not there.
  if (size)
    add_ram(base, static_cast<uint32_t>(base + size - 1));

  // Old-style codes have a low nibble too, but they give at most 512 MB, so the switch below adds
  // nothing for them whichever start is chosen.
  uint32_t second_start = rev.revision() == 4 ? Second_start_rev_4 : Second_start;
  switch (rev.memory_size_mb())
    {
    case 8192:
      // 8 GB takes two entries: the rest of the first 4 GiB up to the peripherals, then the 4 GiB
      // above the 32-bit range.
      add_ram(second_start, Second_end_4g);
      add_ram(High_ram_begin, High_ram_end);
      break;
    case 4096: add_ram(second_start, Second_end_4g); break;
    case 2048: add_ram(second_start, Second_end_2g); break;
    default: break;
    }
}

void rpi_enter_memory_map(uint32_t base, uint32_t size, Board_revision rev)
{
  rpi_add_ram_banks(base, size, rev);
  regions.add(Region(0, Mpspin_end, ".mpspin", Region::Arch));
  rev.print();
}
