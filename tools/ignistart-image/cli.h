/*
 * The command line's words for people: each command's synopsis and help,
 * the whole tool's help, and the one way a misuse ends (status 2).
 */
#pragma once

#include <ostream>
#include <string>

/// Whether `name` is one of the tool's commands.
bool is_command(const std::string &name);

/// The tool's help (`--help`), or one command's (`COMMAND --help`).
void print_help(std::ostream &out);
void print_command_help(const std::string &command, std::ostream &out);

/// "ignistart-image: COMMAND: why" (no COMMAND when empty), the synopsis
/// of the command (or of every command) and where the help is; exit 2.
[[noreturn]] void usage_error(const std::string &command, const std::string &why);

enum
{
  Exit_usage = 2
};
