/* Filling the kernel info page just before the kernel starts. */
#pragma once

#include <stdint.h>

#include "kip.h"
#include "mbi.h"
#include "region.h"

/* Entry addresses the boot driver collects for the KIP. */
struct boot_info_t
{
  uint32_t kernel_start;
  uint32_t ombra0_start;
  uint32_t roottask_start;
  uint32_t mbi_low;
  uint32_t mbi_high;
};

/*
 * Write the memory descriptors (RAM banks first, then the reserved ranges the
 * kernel must know), the task entries, the MBI address and the platform name.
 */
void init_kip(q7_kernel_info_t *q7i, boot_info_t *bi, q7util_q7mod_info *mbi, Region_list *ram,
              Region_list *regions);

/// Store `name` as the KIP's platform name: at most 15 characters and a NUL.
void set_kip_platform_name(q7_kernel_info_t *kip, const char *name);

/*
 * Copy the value of the kernel option "-utest_opts=" into every
 * "utest_opts=" placeholder among the KIP's feature strings.
 */
void search_and_setup_utest_feature(q7_kernel_info_t *kip, const char *cmdline);
