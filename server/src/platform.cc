/*
 * Picks the board by probing a link-time table, and holds the default ways to halt and to enter
 * the kernel.
 */
#include <stdlib.h>

#include "platform.h"

/* The platform table, gathered by the linker script in link order. */
extern "C" Platform_base *const __PLATFORMS_BEGIN[];
extern "C" Platform_base *const __PLATFORMS_END[];

Platform_base *Platform_base::platform;

void Platform_base::iterate_platforms()
{
  for (Platform_base *const *p = __PLATFORMS_BEGIN; p < __PLATFORMS_END; ++p)
    {
      if (!*p || !(*p)->probe())
        continue;
      // Set before init(), so code that init() calls can already reach the board through this
      // pointer.
      platform = *p;
      platform->init();
      return;
    }
}

void Platform_base::reboot()
{
  for (;;)
    ;
}

void Platform_base::boot_kernel(unsigned long entry)
{
  typedef void Kernel_entry();
  reinterpret_cast<Kernel_entry *>(entry)();
  // Reached only when the kernel's entry returns.
  exit(-100);
}
