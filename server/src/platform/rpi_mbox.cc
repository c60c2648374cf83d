#include "arch/arm/cache.h"
#include "console.h"
#include "io_regblock.h"
#include "platform/rpi_mbox.h"
#include "platform/rpi_timer.h"

namespace {

/*
 * The message buffer's whole lines, to the point of coherency, where the
 * VideoCore reads and writes: whatever this CPU's line size, the buffer
 * fills them alone. Done whether the data cache is on or off.
 */
constexpr unsigned long Buffer_bytes = sizeof(Mbox_firmware::Message_buffer);

void clean_line(unsigned long addr)
{
  Arm::dcache_clean_range(addr, addr + Buffer_bytes);
}

void invalidate_line(unsigned long addr)
{
  Arm::dcache_invalidate_range(addr, addr + Buffer_bytes);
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
