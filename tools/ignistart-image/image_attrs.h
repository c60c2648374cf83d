/*
 * The attribute the image tool writes beyond the creation records: the CPU
 * architecture the loader is built for, which the plan checks against the
 * board's CPU.
 */
#pragma once

#define IMAGE_ATTR_CPU_ARCH "q7i:cpu-arch"

/* The architecture names by the ARM build attribute Tag_CPU_arch. */
static const char *const Cpu_arch_names[] = {
  "ARMv3",   "ARMv4",  "ARMv4T", "ARMv5T",  "ARMv5TE",  "ARMv5TEJ", "ARMv6",   "ARMv6KZ",
  "ARMv6T2", "ARMv6K", "ARMv7",  "ARMv6-M", "ARMv6S-M", "ARMv7E-M", "ARMv8-A",
};
enum : unsigned
{
  Cpu_arch_count = sizeof(Cpu_arch_names) / sizeof(Cpu_arch_names[0])
};
