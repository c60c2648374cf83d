/*
 * The module information (MBI) the loader hands over: its address is the
 * KIP's user_ptr. A header, then one entry per module (the kernel, ombra0
 * and the roottask first, then the others in the list's order), then the
 * command line copies. 32-bit addresses in 64-bit little-endian fields.
 */
#ifndef IGNISTART_MBI_H
#define IGNISTART_MBI_H

#include "defs.h"

/* Low bits of an entry's flags: the module's role. */
#define IGNISTART_MOD_ROLE_MASK     7
#define IGNISTART_MOD_ROLE_OTHER    0
#define IGNISTART_MOD_ROLE_KERNEL   1
#define IGNISTART_MOD_ROLE_OMBRA0   2
#define IGNISTART_MOD_ROLE_ROOTTASK 3

/* Byte offsets of the fields, for assembly. */
#define IGNISTART_MBI_OFF_FLAGS      0
#define IGNISTART_MBI_OFF_CMDLINE    8
#define IGNISTART_MBI_OFF_MODS_ADDR  16
#define IGNISTART_MBI_OFF_MODS_COUNT 24
#define IGNISTART_MBI_SIZE           48

#define IGNISTART_MOD_OFF_FLAGS   0
#define IGNISTART_MOD_OFF_START   8
#define IGNISTART_MOD_OFF_END     16
#define IGNISTART_MOD_OFF_CMDLINE 24
#define IGNISTART_MOD_SIZE        32

#ifndef __ASSEMBLER__

#ifdef __cplusplus
extern "C" {
#endif

struct q7util_q7mod_mod
{
  uint64_t flags;     /* the module's role; 0 for the others */
  uint64_t mod_start; /* first byte */
  uint64_t mod_end;   /* one past the last byte */
  uint64_t cmdline;   /* address of the command line copy, or 0 */
};

IGNISTART_CHECK_SIZE(struct q7util_q7mod_mod, IGNISTART_MOD_SIZE);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_mod, flags, IGNISTART_MOD_OFF_FLAGS);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_mod, mod_start, IGNISTART_MOD_OFF_START);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_mod, mod_end, IGNISTART_MOD_OFF_END);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_mod, cmdline, IGNISTART_MOD_OFF_CMDLINE);

struct q7util_q7mod_info
{
  uint64_t flags;
  uint64_t cmdline;
  uint64_t mods_addr; /* the first entry: the block's address + 48 */
  uint32_t mods_count;
  uint32_t _pad;
  uint64_t vbe_ctrl_info;
  uint64_t vbe_mode_info;
};

IGNISTART_CHECK_SIZE(struct q7util_q7mod_info, IGNISTART_MBI_SIZE);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_info, flags, IGNISTART_MBI_OFF_FLAGS);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_info, cmdline, IGNISTART_MBI_OFF_CMDLINE);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_info, mods_addr, IGNISTART_MBI_OFF_MODS_ADDR);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_info, mods_count, IGNISTART_MBI_OFF_MODS_COUNT);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_info, vbe_ctrl_info, 32);
IGNISTART_CHECK_OFFSET(struct q7util_q7mod_info, vbe_mode_info, 40);

#ifdef __cplusplus
}
#endif

#endif /* __ASSEMBLER__ */

#endif
