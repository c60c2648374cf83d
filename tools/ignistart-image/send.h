/* "send": a new image over a serial cable to a loader that waits for one. */
#pragma once

#include <memory>
#include <string>

#include "files.h"

/// Runs "send" for `argv`. Returns the exit status.
int send_command(int argc, char **argv);

/*
 * The image file at `path`, mapped (its bytes are read as they are sent),
 * once it is known to be a packed image that passes "verify"; `what` names
 * the command in messages.
 */
std::unique_ptr<Mapped_file> image_to_send(const std::string &what, const std::string &path);
