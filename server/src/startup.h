/* The boot driver: from the loader's command line to the kernel. */
#pragma once

/// Runs the whole boot with the loader's own command line; does not return
/// once a kernel has been started.
void startup(const char *cmdline);
