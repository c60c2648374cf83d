/*
 * Ends the tool on a signal in one handler, which stops the registered child, restores the
 * registered terminal settings and raises the signal again; the setters hand it both through
 * file-level variables.
 */
#include "signal_end.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

namespace {

volatile sig_atomic_t Child = 0;
volatile sig_atomic_t Have_saved = 0;
termios Saved;

/* Only async-signal-safe calls: kill, waitpid, nanosleep, tcsetattr, signal, raise. */
bool reaped_within(pid_t pid, int ms)
{
  const timespec step = { 0, 20 * 1000 * 1000 };
  for (int waited = 0; waited < ms; waited += 20)
    {
      int status;
      // Non-zero is either the reaped child or an error, such as no such child; waiting longer
      // would help in neither case.
      if (waitpid(pid, &status, WNOHANG) != 0)
        return true;
      nanosleep(&step, nullptr);
    }
  return false;
}

void end_on(int sig)
{
  pid_t child = Child;
  if (child > 0)
    {
      kill(child, SIGTERM);
      if (!reaped_within(child, 3000))
        {
          kill(child, SIGKILL);
          int status;
          waitpid(child, &status, 0);
        }
    }
  if (Have_saved)
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &Saved);
  signal(sig, SIG_DFL);
  raise(sig);
}

}

void end_cleanly_on_signals()
{
  struct sigaction sa = {};
  sa.sa_handler = end_on;
  // With all three blocked, none interrupts the handler, and the raised signal takes effect once
  // end_on returns.
  sigemptyset(&sa.sa_mask);
  for (int sig : { SIGINT, SIGTERM, SIGHUP })
    sigaddset(&sa.sa_mask, sig);
  for (int sig : { SIGINT, SIGTERM, SIGHUP })
    sigaction(sig, &sa, nullptr);
}

void stop_on_signal(pid_t child)
{
  Child = child;
}

void restore_on_signal(const termios *saved)
{
  // Cleared before the copy, so the handler does not take half-written settings.
  Have_saved = 0;
  if (saved)
    {
      Saved = *saved;
      Have_saved = 1;
    }
}
