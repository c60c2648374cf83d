/* "send": a new image over a serial cable to a loader that waits for one. */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "delta.h"
#include "files.h"
#include "serial_boot.h"

/// Runs "send" for `argv`. Returns the exit status.
int send_command(int argc, char **argv);

/*
 * The image file at `path`, mapped (its bytes are read as they are sent),
 * once it is known to be a packed image that passes "verify"; `what` names
 * the command in messages.
 */
std::unique_ptr<Mapped_file> image_to_send(const std::string &what, const std::string &path);

/// The ranges of the image at `path` a board may hold already: the loader
/// part (up to the module area) and every module's payload.
std::vector<Delta::Range> delta_ranges(const std::string &path);

/// The rates the delta transfer tries in turn when no --fast pins one.
const std::vector<unsigned> &delta_rate_ladder();

/// What a transfer will send, for the user: "reuses ... sends ... at ...".
std::string plan_text(const Send_plan &p);
/// What went over the line: bytes, turnarounds, the line's time.
std::string figures_text(const Send_figures &f);
