/*
 * Carries one request at a time to the VideoCore firmware through a single static buffer and polls
 * for the answer. exchange copies the message in, posts the buffer's address and waits for the
 * same word to come back. The first timeout is remembered: later calls then fail at once,
 * tell_silence can name the lost request, and reserve_outstanding keeps the buffer's memory
 * reserved.
 */
#include <stdio.h>
#include <string.h>

#include "platform/rpi_mbox.h"
#include "platform/rpi_timer.h"
#include "poll_timeout_counter.h"

namespace {

Mbox_firmware::Message_buffer rpi_mbox_buffer;

}

Mbox_firmware rpi_mbox(&rpi_mbox_buffer);

bool mbox_wait_reply(Q7::Io_register_block const &mbox, Q7::Io_register_block const &timer,
                     uint32_t msg, uint32_t limit_us, void (*refresh)(unsigned long addr))
{
  Q7::Time_limit limit(timer.read<uint32_t>(Rpi_timer_clo), limit_us);
  for (;;)
    {
      refresh(mbox.addr(Mbox_firmware::Mbox0_read));
      if (!(mbox.read<uint32_t>(Mbox_firmware::Mbox0_status) & Mbox_firmware::Mbox_empty)
          && mbox.read<uint32_t>(Mbox_firmware::Mbox0_read) == msg)
        return true;
      if (limit.expired(timer.read<uint32_t>(Rpi_timer_clo)))
        return false;
    }
}

/*
 * The firmware reads and writes the buffer in memory, behind the data
 * cache: clean it before the request, invalidate it before reading the
 * answer. Replies to other messages are consumed and dropped.
 */
bool Mbox_firmware::exchange(Mbox_port const &port, Mbox_msg &m, const char *what)
{
  if (_silent)
    return false;
  memcpy(&_buf->msg, &m, sizeof(m));
  unsigned long const at = reinterpret_cast<uintptr_t>(&_buf->msg);
  // The buffer's 64-byte alignment leaves the low address bits clear for the channel: a buffer at
  // 0x12340 is posted, and awaited, as 0x12348.
  uint32_t const value = static_cast<uint32_t>(at) | Channel_property;

  port.clean(at);
  port.mbox.write<uint32_t>(Mbox1_write, value);
  port.clean(port.mbox.addr(Mbox1_write));
  if (!mbox_wait_reply(port.mbox, port.timer, value, Reply_limit_us, port.invalidate))
    {
      _silent = true;
      _what = what;
      _tag = m.tag.tag;
      return false;
    }

  port.invalidate(at);
  // Copied back whatever the response code says, so the caller's words may change even when the
  // result is false; after a timeout they do not.
  memcpy(&m, &_buf->msg, sizeof(m));
  return m.hdr.cmd_and_response == Response_ok;
}

void Mbox_firmware::tell_silence()
{
  if (!_silent || _told)
    return;
  _told = true;
  printf("VC gave no answer to the %s request (tag %08x) within 1 s: no more requests to VC\n",
         _what, static_cast<unsigned>(_tag));
}

void Mbox_firmware::reserve_outstanding(Region_list &regions) const
{
  // Covers the whole cache line, and may_overlap admits it even where an entry already includes
  // it.
  if (_silent)
    regions.add(
      Region::start_size(reinterpret_cast<uintptr_t>(_buf), sizeof(*_buf), ".mbox", Region::Arch),
      true);
}
