/* "run": boots an image on an emulated board with the console on this terminal. */
#pragma once

/// Runs QEMU for `argv` (behind "run"). Returns QEMU's exit status: 0 when
/// the board reset.
int run_image(int argc, char **argv);
