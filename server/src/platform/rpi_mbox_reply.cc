#include <stdio.h>

#include "platform/rpi_mbox.h"

bool mbox_wait_reply(Q7::Io_register_block const &mbox, Q7::Io_register_block const &timer,
                     uint32_t msg, uint32_t limit_us, void (*refresh)(unsigned long addr))
{
  uint32_t const start = timer.read<uint32_t>(Mbox_gen::Timer_clo);
  for (;;)
    {
      refresh(mbox.addr(Mbox_gen::Mbox0_read));
      if (!(mbox.read<uint32_t>(Mbox_gen::Mbox0_status) & Mbox_gen::Mbox_empty)
          && mbox.read<uint32_t>(Mbox_gen::Mbox0_read) == msg)
        return true;
      // Unsigned difference: the counter may wrap during the wait.
      if (timer.read<uint32_t>(Mbox_gen::Timer_clo) - start >= limit_us)
        return false;
    }
}

void Mbox_gen::report_no_answer() const
{
  printf("VC gave no answer to the %s request (tag %08x) within 1 s\n", _what,
         static_cast<unsigned>(_m.tag.tag));
}
