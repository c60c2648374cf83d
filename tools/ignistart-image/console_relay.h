/*
 * The terminal around a serial boot: the board's console on stdout, the
 * user's keys to the board, and the progress of a transfer on stderr.
 */
#pragma once

#include <termios.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// Raw mode on stdin while it lives, when stdin is a terminal; the settings
/// come back when it ends, or when SIGINT, SIGTERM or SIGHUP ends the tool.
/// `keep_signals`: Ctrl-C still interrupts.
class Raw_terminal
{
public:
  explicit Raw_terminal(bool keep_signals);
  ~Raw_terminal();
  Raw_terminal(const Raw_terminal &) = delete;
  Raw_terminal &operator=(const Raw_terminal &) = delete;

private:
  std::optional<termios> _saved;
};

/// Console text on stdout: as it comes on a terminal, without the
/// terminal's escape sequences (the loader's bold) into a file or a pipe.
void write_console(std::string_view text);

/// Console text without escape sequences: ESC '[' parameters and a final
/// character, or ESC and one character; also when one comes in pieces.
class Escape_stripper
{
public:
  std::string strip(std::string_view text);

private:
  enum class State
  {
    Text,
    Escape, ///< behind ESC
    Csi     ///< behind ESC '['
  } _state = State::Text;
};

/// How a relay between the console and the terminal ended.
enum class Relay_end
{
  closed,
  quit,
  timed_out
};

struct Relay_options
{
  int quit_key = -1; ///< a key that ends the relay (not sent), or -1
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::function<void(std::string_view)> seen; ///< is shown each piece of the console
};

/// The console on `fd` to stdout, stdin to `fd`, until `fd` closes, the quit
/// key comes, or the deadline passes. An ended stdin only stops the keys.
Relay_end relay_console(int fd, const Relay_options &opt);

/// Progress on stderr: a bar on a terminal, a line per tenth otherwise.
class Progress
{
public:
  explicit Progress(std::string prefix);
  void update(uint32_t sent, uint32_t total);
  /// Ends the bar's line.
  void finish();

private:
  std::string _prefix;
  bool _tty;
  int _shown = -1; ///< the last percentage (bar) or tenth (lines) shown
};
