/*
 * The end of every fatal path: the platform resets the board (the watchdog on
 * the Raspberry Pi). Should the reset not take, the CPU stays here.
 */
#include "platform.h"

void reboot_arch()
{
  Platform_base::platform->reboot();
  for (;;)
    ;
}
