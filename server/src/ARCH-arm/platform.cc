#include "panic.h"
#include "platform-arm.h"

// Placeholder until the ARM layer lands.
void Platform_arm::setup_kernel_config(q7_kernel_info_t *)
{
  panic("setup_kernel_config: not built yet");
}
