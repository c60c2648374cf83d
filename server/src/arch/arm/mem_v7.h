/* ARMv7: the barriers are instructions of their own. Included by mem.h. */
#pragma once

namespace Arm {
inline void dsb()
{
  asm volatile("dsb sy" : : : "memory");
}
inline void isb()
{
  asm volatile("isb sy" : : : "memory");
}
}
