/*
 * Common ground of the records the loader hands to a kernel: the records are
 * little-endian with a 32-bit machine word, and each header checks its own
 * layout at compile time in C11 and C++ alike.
 */
#ifndef IGNISTART_DEFS_H
#define IGNISTART_DEFS_H

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define IGNISTART_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define IGNISTART_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Layout checks: they hold for the 32-bit ARM target and for the 32-bit host
   model the unit tests use. */
#define IGNISTART_CHECK_SIZE(type, size) \
  IGNISTART_STATIC_ASSERT(sizeof(type) == (size), #type " is " #size " bytes")
#define IGNISTART_CHECK_OFFSET(type, field, off) \
  IGNISTART_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " at " #off)
#endif

#endif
