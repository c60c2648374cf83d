/*
 * The boards a plan runs on: what each one's firmware and CPU tell the
 * loader. The emulated boards carry the values their emulator answers; the
 * BCM2711 boards those of the firmware with its default memory split.
 */
#pragma once

#include <stdint.h>

#include <string>

enum class Entry_mode
{
  Svc,
  Hyp
};

struct Plan_board
{
  const char *name;
  uint32_t midr;
  uint32_t id_pfr1;  ///< says whether the CPU can enter HYP mode
  uint32_t revision; ///< the board-revision answer
  uint32_t ram_base; ///< the ARM-memory answer
  uint32_t ram_size;
  Entry_mode entry; ///< the mode the firmware enters the image in
};

extern const Plan_board plan_boards[];
extern const unsigned plan_board_count;

/// The board called `name`, or null.
const Plan_board *find_plan_board(const char *name);

/// The name of the board's CPU, for messages.
const char *board_cpu_name(const Plan_board &board);

/// Whether the board's CPU runs code built for `cpu_arch` (the ARM build
/// attribute Tag_CPU_arch).
bool board_runs_cpu_arch(const Plan_board &board, unsigned cpu_arch);

/// Why the board's firmware cannot load an image of `size` bytes into its
/// RAM at the load address, in one piece; empty when it can.
std::string image_size_refusal(const Plan_board &board, uint64_t size);

/// Why the board's CPU cannot run a loader built for `cpu_arch` (the name
/// the image's attribute gives), and the loader file that runs there; empty
/// when it can, or when the name is none the tool writes.
std::string loader_variant_refusal(const Plan_board &board, const std::string &cpu_arch);
