/*
 * The module information (MBI) handed to the started system: a header, one
 * entry per module, then the command line copies. 32-bit addresses in 64-bit
 * fields. Shared with the kernel and the roottask.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct q7util_q7mod_mod
{
  uint64_t flags;     ///< the module's role; 0 for internal modules
  uint64_t mod_start; ///< first byte
  uint64_t mod_end;   ///< one past the last byte
  uint64_t cmdline;   ///< address of the command line copy, or 0
};

static_assert(sizeof(q7util_q7mod_mod) == 32);
static_assert(offsetof(q7util_q7mod_mod, mod_start) == 8);
static_assert(offsetof(q7util_q7mod_mod, mod_end) == 16);
static_assert(offsetof(q7util_q7mod_mod, cmdline) == 24);

struct q7util_q7mod_info
{
  uint64_t flags;
  uint64_t cmdline;
  uint64_t mods_addr;  ///< the first entry: the block's address + 48
  uint32_t mods_count;
  uint32_t _pad;
  uint64_t vbe_ctrl_info;
  uint64_t vbe_mode_info;
};

static_assert(sizeof(q7util_q7mod_info) == 48);
static_assert(offsetof(q7util_q7mod_info, mods_addr) == 16);
static_assert(offsetof(q7util_q7mod_info, mods_count) == 24);
static_assert(offsetof(q7util_q7mod_info, vbe_ctrl_info) == 32);
static_assert(offsetof(q7util_q7mod_info, vbe_mode_info) == 40);
