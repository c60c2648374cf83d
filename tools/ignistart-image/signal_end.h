/*
 * SIGINT, SIGTERM and SIGHUP end the tool cleanly: the emulator it started
 * is stopped and waited for (so its ports are free again), the terminal gets
 * its settings back, and then the tool dies of the signal as it would have.
 */
#pragma once

#include <sys/types.h>
#include <termios.h>

/// Takes over SIGINT, SIGTERM and SIGHUP (once is enough).
void end_cleanly_on_signals();

/// The child a signal stops first (SIGTERM, SIGKILL after 3 s); 0: none.
void stop_on_signal(pid_t child);

/// The terminal settings a signal restores on stdin; null: none.
void restore_on_signal(const termios *saved);
