#include <stdio.h>
#include <string.h>

#include "platform/rpi_mbox.h"
#include "platform/rpi_timer.h"
#include "poll_timeout_counter.h"

namespace {

Mbox_firmware::Message_buffer rpi_mbox_buffer;

}

Mbox_firmware rpi_mbox(&rpi_mbox_buffer);

bool mbox_wait_room(Q7::Io_register_block const &mbox, unsigned polls)
{
  Q7::Poll_timeout_counter room(polls);
  while (room.test(mbox.read<uint32_t>(Mbox_firmware::Mbox1_status) & Mbox_firmware::Mbox_full))
    ;
  return !room.timed_out();
}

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
 * answer. Replies to other messages are consumed and dropped. A write to a
 * full mailbox is lost: the request waits for room, and a mailbox that
 * stays full fails it as a missing answer does.
 */
bool Mbox_firmware::exchange(Mbox_port const &port, Mbox_msg &m, const char *what)
{
  if (_silent)
    return false;
  if (!mbox_wait_room(port.mbox, Room_wait_polls))
    return go_silent(m, what, true);
  memcpy(&_buf->msg, &m, sizeof(m));
  unsigned long const at = reinterpret_cast<uintptr_t>(&_buf->msg);
  uint32_t const value = static_cast<uint32_t>(at) | Channel_property;

  port.clean(at);
  port.mbox.write<uint32_t>(Mbox1_write, value);
  port.clean(port.mbox.addr(Mbox1_write));
  if (!mbox_wait_reply(port.mbox, port.timer, value, Reply_limit_us, port.invalidate))
    return go_silent(m, what, false);

  port.invalidate(at);
  memcpy(&m, &_buf->msg, sizeof(m));
  return m.hdr.cmd_and_response == Response_ok;
}

bool Mbox_firmware::go_silent(Mbox_msg const &m, const char *what, bool full)
{
  _silent = true;
  _full = full;
  _what = what;
  _tag = m.tag.tag;
  return false;
}

void Mbox_firmware::tell_silence()
{
  if (!_silent || _told)
    return;
  _told = true;
  if (_full)
    printf("VC's mailbox stayed full: the %s request (tag %08x) was not sent: no more requests"
           " to VC\n",
           _what, static_cast<unsigned>(_tag));
  else
    printf("VC gave no answer to the %s request (tag %08x) within 1 s: no more requests to VC\n",
           _what, static_cast<unsigned>(_tag));
}

void Mbox_firmware::reserve_outstanding(Region_list &regions) const
{
  if (_silent && !_full) // a request that was never sent gets no reply
    regions.add(
      Region::start_size(reinterpret_cast<uintptr_t>(_buf), sizeof(*_buf), ".mbox", Region::Arch),
      true);
}
