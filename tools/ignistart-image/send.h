/* "send": a new image over a serial cable to a loader that waits for one. */
#pragma once

#include <string>

/// Runs "send" for `argv`. Returns the exit status.
int send_command(int argc, char **argv);

/// The image file at `path`, read whole, once it is known to be a packed
/// image; `what` names the command in messages.
std::string read_image_to_send(const std::string &what, const std::string &path);
