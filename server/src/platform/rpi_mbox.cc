#include "arch/arm/mem.h"
#include "io_regblock.h"
#include "platform/rpi_mbox.h"

/*
 * The firmware reads and writes the message in memory, behind the data
 * cache: clean it before the request, invalidate it before reading the
 * answer. Replies to other messages are consumed and dropped. There is no
 * time limit: the firmware always answers the property channel.
 */
bool Mbox_gen::call()
{
  uint32_t const mboxa = _base + Mbox_offset;
  Q7::Io_register_block_mmio mbox(mboxa, 0);
  uint32_t const msg = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&_m)) | Channel_property;

  Arm::clean_dcache_line_sync(reinterpret_cast<uintptr_t>(&_m));
  mbox.write<uint32_t>(Mbox1_write, msg);
  Arm::clean_dcache_line_sync(mbox.addr(Mbox1_write));

  uint32_t reply;
  do
    {
      do
        Arm::invalidate_dcache_line_sync(mboxa);
      while (mbox.read<uint32_t>(Mbox0_status) & Mbox_empty);
      reply = mbox.read<uint32_t>(Mbox0_read);
    }
  while (reply != msg);

  Arm::invalidate_dcache_line_sync(reinterpret_cast<uintptr_t>(&_m));
  return _m.hdr.cmd_and_response == Response_ok;
}
