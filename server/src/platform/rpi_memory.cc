/* The RAM map of a Raspberry Pi, as the firmware reports it. */
#include <stdio.h>

#include "platform/rpi.h"
#include "platform/rpi_mbox.h"
#include "platform/rpi_revision.h"

void Platform_arm_rpi::setup_memory_map()
{
  // A failed query leaves the reply words as the firmware left them: 0 for
  // words it never wrote.
  Mbox_armmem mem(_base);
  if (!mem.call())
    puts("Failed to query VC for RAM info");

  Mbox_boardrev rev(_base);
  if (!rev.call())
    puts("Failed to query VC for board info");

  rpi_enter_memory_map(mem.base(), mem.size(), rev.board());
}
