/* "plan": runs ignistart-plan, the loader's own code in its 32-bit model. */
#pragma once

/// Runs the plan helper beside this program with `args` (behind "plan") and
/// prints its lines from the banner's end on. Returns its exit status.
int run_plan(int argc, char **argv);
