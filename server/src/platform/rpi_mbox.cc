#include "arch/arm/mem.h"
#include "io_regblock.h"
#include "platform/rpi_mbox.h"

namespace {

void invalidate_line(unsigned long addr)
{
  Arm::invalidate_dcache_line_sync(addr);
}

}

/*
 * The firmware reads and writes the message in memory, behind the data
 * cache: clean it before the request, invalidate it before reading the
 * answer. Replies to other messages are consumed and dropped. A firmware
 * that does not answer ends the wait after Reply_limit_us, with a message.
 */
bool Mbox_gen::call()
{
  uint32_t const mboxa = _base + Mbox_offset;
  Q7::Io_register_block_mmio mbox(mboxa, 0);
  Q7::Io_register_block_mmio timer(_base + Timer_offset, 0);
  uint32_t const msg = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&_m)) | Channel_property;

  Arm::clean_dcache_line_sync(reinterpret_cast<uintptr_t>(&_m));
  mbox.write<uint32_t>(Mbox1_write, msg);
  Arm::clean_dcache_line_sync(mbox.addr(Mbox1_write));

  _no_answer = !mbox_wait_reply(mbox, timer, msg, Reply_limit_us, invalidate_line);
  if (_no_answer)
    {
      report_no_answer();
      return false;
    }

  Arm::invalidate_dcache_line_sync(reinterpret_cast<uintptr_t>(&_m));
  return _m.hdr.cmd_and_response == Response_ok;
}
