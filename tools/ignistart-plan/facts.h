/*
 * The plan's facts for the image tool, one record a line, fields separated
 * by tabs (see plan_facts.h in the tool for the records). The helper writes
 * them to the file "--facts FILE" names when the plan ends.
 */
#pragma once

#include "kip.h"
#include "koptions-def.h"

/// Keeps what the console prints on stdout, and remembers its last line.
void facts_watch_console();

/// Where the plan's facts go; none when never called.
void facts_file(const char *path);

/// The board and the mode its firmware enters the image in.
void facts_board(const char *name, const char *entry_mode);
void facts_kip(const q7_kernel_info_t *kip);
void facts_kernel_options(const Q7_kernel_options::Options *opts);
void facts_kernel_entry(unsigned long entry);

/// Writes the facts: the exit status, the stop's reason (the console's last
/// line, or `reason` when given), the RAM map, the regions and the handover.
void facts_write(int status, const char *reason = nullptr);
