/* A record field as one compiler lays it out. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct abi_field
{
  const char *name;
  size_t offset;
  size_t size;
};

/* Ends with a null name. */
extern const struct abi_field abi_c_fields[];
/* The KIP (size, alignment), a descriptor, the options record (size,
   alignment), the MBI header and a module entry. */
extern const size_t abi_c_sizes[7];

#ifdef __cplusplus
}
#endif
