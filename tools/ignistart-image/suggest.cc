/*
 * Finds the name a mistyped word was probably meant to be and words the hint. One function
 * measures the distance between two words and another picks the nearest name within a limit.
 * Command and option hints keep that limit small, while the board lookup lifts it and asks for
 * enough shared characters instead.
 */
#include "suggest.h"

#include <algorithm>
#include <sstream>

#include "help_text.h"

namespace {

/* The characters `a` and `b` share in order: their longest common subsequence. */
size_t common_length(const std::string &a, const std::string &b)
{
  // One row of the usual table is enough: row[j + 1] belongs to b's first j + 1 characters, and
  // `diagonal` keeps the previous row's value to the left before it is overwritten. "pi4" and
  // "raspi4b" give 3.
  std::vector<size_t> row(b.size() + 1, 0);
  for (char ca : a)
    {
      size_t diagonal = 0;
      for (size_t j = 0; j < b.size(); ++j)
        {
          size_t above = row[j + 1];
          row[j + 1] = ca == b[j] ? diagonal + 1 : std::max(row[j], above);
          diagonal = above;
        }
    }
  return row.back();
}

/* "-noX" against "-X", with any number of leading dashes. */
bool negations(const std::string &a, const std::string &b)
{
  // For a string of dashes only, the search returns npos; the minimum turns that into an empty
  // body, where substr() would throw.
  auto body = [](const std::string &s) {
    return s.substr(std::min(s.find_first_not_of('-'), s.size()));
  };
  std::string x = body(a), y = body(b);
  return "no" + x == y || "no" + y == x;
}

}

unsigned edit_distance(const std::string &a, const std::string &b)
{
  // d[i][j]: the distance of a's first i characters from b's first j.
  std::vector<std::vector<unsigned>> d(a.size() + 1, std::vector<unsigned>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i)
    d[i][0] = static_cast<unsigned>(i);
  for (size_t j = 0; j <= b.size(); ++j)
    d[0][j] = static_cast<unsigned>(j);
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j)
      {
        unsigned best = std::min(d[i - 1][j], d[i][j - 1]) + 1;
        best = std::min(best, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 2));
        // Two swapped neighbours cost 1 instead of 2: "baord" is 1 from "board".
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
          best = std::min(best, d[i - 2][j - 2] + 1);
        d[i][j] = best;
      }
  return d[a.size()][b.size()];
}

std::optional<std::string> nearest_within(const std::string &typed,
                                          const std::vector<std::string> &names, unsigned most)
{
  std::optional<std::string> best;
  unsigned best_distance = most;
  for (const std::string &name : names)
    {
      unsigned d = edit_distance(typed, name);
      // An exact match is no suggestion. The first hit may lie right at the limit, later ones must
      // be strictly nearer, so the earlier name wins a tie.
      if (d > 0 && (!best ? d <= most : d < best_distance) && !negations(typed, name))
        {
          best = name;
          best_distance = d;
        }
    }
  return best;
}

std::string did_you_mean(const std::string &typed, const std::vector<std::string> &names)
{
  std::optional<std::string> name = nearest_within(typed, names);
  return name ? "; did you mean '" + *name + "'?" : "";
}

std::optional<std::string> nearest_board(const std::string &typed,
                                         const std::vector<std::string> &boards)
{
  std::optional<std::string> best = nearest_within(typed, boards, ~0u);
  // Doubling avoids rounding the half: for "pi4", 2 * 3 = 6 is above 3 and the board is kept. An
  // empty `typed` gives 0 <= 0 and no suggestion.
  if (!best || 2 * common_length(typed, *best) <= typed.size())
    return std::nullopt;
  return best;
}

std::string unknown_board(const std::string &typed, bool emulated_only)
{
  std::vector<std::string> boards;
  std::istringstream in(board_names(emulated_only));
  for (std::string b; in >> b;)
    boards.push_back(b);
  std::optional<std::string> near = nearest_board(typed, boards);
  std::string names;
  for (const std::string &b : boards)
    names += (names.empty() ? "" : " ") + b;
  // The hint ends in its own question mark; without one, a full stop closes the sentence before
  // the list.
  return "unknown board '" + typed + "'" + (near ? "; did you mean '" + *near + "'?" : ".")
         + (emulated_only ? " The emulated boards: " : " The boards: ") + names;
}
