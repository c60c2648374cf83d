/*
 * Holds the CPU that arm_cpu() returns, a default one until a guard swaps it; guards must nest.
 */
#include "fake_arm_cpu.h"

namespace {
Fake_arm_cpu default_cpu;
Fake_arm_cpu *current = &default_cpu;
}

Use_arm_cpu::Use_arm_cpu(Fake_arm_cpu *c) : prev(current)
{
  current = c;
}
Use_arm_cpu::~Use_arm_cpu()
{
  current = prev;
}

Arm_cpu &arm_cpu()
{
  return *current;
}

/* A stand-in for the entry code's parking loop: 0x5c bytes. */
extern "C" {
alignas(64) char host_cpu_boot_code[0x60];
}

// Both labels alias the array; its last 4 bytes (0x60 - 0x5c) lie past the end label.
asm(".globl cpu_bootup_code_start\n"
    ".set cpu_bootup_code_start, host_cpu_boot_code\n"
    ".globl cpu_bootup_code_end\n"
    ".set cpu_bootup_code_end, host_cpu_boot_code + 0x5c\n");
