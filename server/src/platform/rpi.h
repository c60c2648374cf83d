/* The Raspberry Pi boards: BCM2835, BCM2836, BCM2837 and BCM2711. */
#pragma once

#include <stdint.h>

#include "boot_modules.h"
#include "platform-arm.h"

class Platform_arm_rpi : public Platform_arm, public Boot_modules_image_mode
{
public:
  void init() override;
  void setup_memory_map() override;
  Boot_modules *modules() override { return this; }
  bool probe() override { return true; }
  [[noreturn]] void reboot() override;

  /// Board generation 1 to 4, from the CPU's part number.
  static unsigned rpi_ver(uint32_t midr);

private:
  uint32_t _base = 0; ///< SoC peripherals; 0 until init()
};
