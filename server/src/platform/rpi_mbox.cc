/*
 * Connects a request to the shared rpi_mbox object, which is handed the registers, the timer and
 * the cache line operations with each exchange.
 */
#include "arch/arm/mem.h"
#include "console.h"
#include "io_regblock.h"
#include "platform/rpi_mbox.h"
#include "platform/rpi_timer.h"

namespace {

// Cleaning writes a line back to memory; invalidating drops it, so the next read fetches memory.
void clean_line(unsigned long addr)
{
  Arm::clean_dcache_line_sync(addr);
}

void invalidate_line(unsigned long addr)
{
  Arm::invalidate_dcache_line_sync(addr);
}

}

bool Mbox_gen::call()
{
  Q7::Io_register_block_mmio mbox(_base + Mbox_offset, 0);
  Q7::Io_register_block_mmio timer(_base + Rpi_timer_offset, 0);
  bool answered = rpi_mbox.exchange({ mbox, timer, clean_line, invalidate_line }, _m, _what);
  if (!answered && uart())
    rpi_mbox.tell_silence(); // before there is a console the platform says it later
  return answered;
}
