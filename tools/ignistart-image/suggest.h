/*
 * The names nearest to a mistyped one: the tool's commands, options and
 * boards, and the loader's and the kernel's options in a list file.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

/// How far `a` is from `b`: an inserted, a deleted or two swapped
/// neighbouring characters count 1, a replaced one 2 (it is both a deletion
/// and an insertion).
unsigned edit_distance(const std::string &a, const std::string &b);

/// The first of `names` nearest to `typed` within `most`, if there is one.
/// Never a name that is `typed` with "no" put in or taken out behind its
/// dashes: "-serial" is no typo of "-noserial", but its opposite.
std::optional<std::string> nearest_within(const std::string &typed,
                                          const std::vector<std::string> &names, unsigned most = 2);

/// "; did you mean 'NAME'?" for the nearest of `names` within 2, or "".
std::string did_you_mean(const std::string &typed, const std::vector<std::string> &names);

/// The board nearest to `typed`, however far, when they share more than half
/// of `typed`'s characters: "pi4" gives "raspi4b".
std::optional<std::string> nearest_board(const std::string &typed,
                                         const std::vector<std::string> &boards);

/// "unknown board 'TYPED'", the nearest board, and every board (those QEMU
/// emulates, for run): one line for a usage error.
std::string unknown_board(const std::string &typed, bool emulated_only);
