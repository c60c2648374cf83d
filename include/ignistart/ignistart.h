/* Everything the loader hands to a kernel: include this one header. */
#ifndef IGNISTART_IGNISTART_H
#define IGNISTART_IGNISTART_H

#include "kip.h"
#include "kernel_options.h"
#include "mbi.h"

#endif
