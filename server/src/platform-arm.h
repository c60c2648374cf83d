/* The layer every ARM board shares: kernel privilege level, CPU identification. */
#pragma once

#include <stdint.h>

#include "platform.h"

enum class EL_Support : uint32_t
{
  EL2     = 0, ///< the kernel runs in HYP mode
  EL1     = 1, ///< the kernel runs in supervisor mode
  Unknown = 2,
};

class Platform_arm : public Platform_base
{
public:
  void setup_kernel_config(q7_kernel_info_t *kip) override;
  void setup_kernel_options(Q7_kernel_options::Options *) override {}
  void module_load_hook(unsigned long, unsigned long, unsigned long, const char *) override {}
  /// Move the CPU into HYP mode; false when the board cannot.
  virtual bool arm_switch_to_hyp() { return false; }

protected:
  void setup_kernel_config_arm_common(q7_kernel_info_t *kip);

  EL_Support kernel_type = EL_Support::Unknown;
};

/* Whether the KIP lists `feature` among its feature strings. */
bool q7_kip_kernel_has_feature(const q7_kernel_info_t *kip, const char *feature);
