#include "panic.h"
#include "platform/rpi.h"

// Placeholder until the firmware's RAM map is read.
void Platform_arm_rpi::setup_memory_map()
{
  panic("setup_memory_map: not built yet");
}
