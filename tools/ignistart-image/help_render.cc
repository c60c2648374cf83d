/*
 * Turns the help records of the commands and the documentation pages into three forms: plain text
 * for --help, roff for manual pages and Markdown for the READMEs. The records mark code with
 * backticks, which the plain form drops, the roff form turns into bold and the Markdown form
 * keeps. Running text in all three goes through wrap_words(), which breaks it into lines of a
 * given width. The functions only build and return strings and keep no state between calls, so the
 * same records give the same text each time.
 */
#include "help_render.h"

#include <cstring>
#include <sstream>

namespace {

// The width counts the indentation too, which keeps lines below 80 columns.
constexpr size_t Help_width = 79;      ///< --help's lines
// This shapes the source only: the formatter fills the text anew when it shows the page.
constexpr size_t Roff_width = 79;      ///< a manual page's source lines
// A change here moves the line breaks in the generated README parts, so ignistart-doc check calls
// them stale until they are updated.
constexpr size_t Markdown_width = 100; ///< the READMEs' paragraphs
// With two blanks before the term and at least two behind it, a term of up to 18 characters shares
// a line with its text.
constexpr size_t Term_column = 22;     ///< an option's text in --help
constexpr size_t Status_column = 10;   ///< an exit status's text in --help

// Runs of blanks and newlines count as one separator and never yield an empty word. With
// keep_groups a bracketed group stays one word, nested ones included: "[-o FILE] LIST" gives "[-o
// FILE]" and "LIST".
std::vector<std::string> split_words(const std::string &text, bool keep_groups)
{
  std::vector<std::string> words;
  std::string word;
  int depth = 0;
  for (char ch : text)
    {
      // Testing the depth before counting down lets a stray ']' pass as an ordinary character
      // instead of taking the depth below zero.
      if (keep_groups && ch == '[')
        ++depth;
      else if (keep_groups && ch == ']' && depth > 0)
        --depth;
      if ((ch == ' ' || ch == '\n') && depth == 0)
        {
          if (!word.empty())
            words.push_back(word);
          word.clear();
        }
      else
        word += ch;
    }
  if (!word.empty())
    words.push_back(word);
  return words;
}

std::string spaces(size_t n)
{
  return std::string(n, ' ');
}

/* "TERM" padded to the column, then the text wrapped behind it; a term too
   long for its column gets a line of its own. */
std::string help_item(const Help_item &item, size_t column)
{
  std::string term = "  " + plain_text(item.term);
  std::string text = plain_text(item.text);
  // The test keeps two blanks between term and text, and it also keeps the unsigned subtraction
  // below from wrapping.
  if (term.size() + 2 > column)
    return term + "\n" + wrap_words(text, Help_width, spaces(column), spaces(column));
  return wrap_words(text, Help_width, term + spaces(column - term.size()), spaces(column));
}

// Each wrapped paragraph ends its own last line, so one more newline in front of the next makes
// the blank line between them.
std::string help_paragraphs(const std::vector<std::string> &paragraphs)
{
  std::string out;
  for (const std::string &p : paragraphs)
    out += (out.empty() ? "" : "\n") + wrap_words(plain_text(p), Help_width, "", "");
  return out;
}

std::string help_boards(Help_boards boards)
{
  switch (boards)
    {
    case Help_boards::None: return "";
    case Help_boards::All:
      return "\nBoards:\n" + wrap_words(board_names(false), Help_width, "  ", "  ");
    case Help_boards::Emulated:
      return "\nBoards:\n" + wrap_words(board_names(true), Help_width, "  ", "  ") + "\n"
             + wrap_words("The other boards that plan knows are refused with the emulated board "
                          "to run instead.",
                          Help_width, "", "");
    }
  return "";
}

/* ---- roff ---- */

/* Characters roff would read as its own: the backslash, the hyphen (a minus
   sign in options and names, so that they can be searched and copied). */
std::string roff_chars(const std::string &s)
{
  // Text must pass through here only once: a second pass would turn the "\-" made from a hyphen
  // into "\e\-".
  std::string out;
  for (char ch : s)
    if (ch == '\\')
      out += "\\e";
    else if (ch == '-')
      out += "\\-";
    else
      out += ch;
  return out;
}

/* A text with its `code` in bold. */
std::string roff_inline(const std::string &text)
{
  // The font changes hold backslashes of their own, so the text is escaped character by character
  // around them. "`-wait` now" becomes "\fB\-wait\fR now".
  std::string out;
  bool code = false;
  for (char ch : text)
    if (ch == '`')
      {
        out += code ? "\\fR" : "\\fB";
        code = !code;
      }
    else
      out += roff_chars(std::string(1, ch));
  return out;
}

/* Filled text as source lines; a line that would start with a control
   character is guarded. */
std::string roff_text(const std::string &text)
{
  // Wrapping comes before the guard, because only then is it known which words start a line. The
  // "\&" prints nothing but keeps a leading '.' or quote from being read as a request.
  std::string wrapped = wrap_words(roff_inline(text), Roff_width, "", "");
  std::string out;
  std::istringstream in(wrapped);
  for (std::string line; std::getline(in, line);)
    out += (line[0] == '.' || line[0] == '\'' ? "\\&" : "") + line + "\n";
  return out;
}

std::string roff_paragraphs(const std::vector<std::string> &paragraphs)
{
  std::string out;
  // The first paragraph needs no .PP because the heading or macro in front of it already starts
  // one.
  for (size_t i = 0; i < paragraphs.size(); ++i)
    out += (i ? ".PP\n" : "") + roff_text(paragraphs[i]);
  return out;
}

// With bold_terms the whole term is bold and a backtick in it would be printed; without it only
// the parts in backticks are bold.
std::string roff_items(const std::vector<Help_item> &items, bool bold_terms)
{
  std::string out;
  // .TP takes the next source line as the tag, so the term is not wrapped.
  for (const Help_item &item : items)
    out += ".TP\n" + (bold_terms ? "\\fB" + roff_chars(item.term) + "\\fR" : roff_inline(item.term))
           + "\n" + roff_text(item.text);
  return out;
}

std::string roff_example(const std::vector<std::string> &lines)
{
  // .nf keeps the line breaks as they are, and the "\&" before each line guards leading dots and
  // keeps empty lines as blank ones.
  std::string out = ".PP\n.RS 4\n.nf\n";
  for (const std::string &line : lines)
    out += "\\&" + roff_chars(line) + "\n";
  return out + ".fi\n.RE\n";
}

std::string roff_upper(const std::string &s)
{
  std::string out;
  for (char ch : s)
    out += (ch >= 'a' && ch <= 'z') ? char(ch - 'a' + 'A') : ch;
  // Escaping comes last: done earlier, the "\e" for a backslash would be raised to "\E", another
  // escape.
  return roff_chars(out);
}

// Ends with the NAME heading, so the caller must go on with the line "name \- summary".
std::string roff_title(const std::string &name, int section, const std::string &version,
                       const std::string &date)
{
  return ".TH " + roff_upper(name) + " " + std::to_string(section) + " \"" + date
         + "\" \"Ignistart " + roff_chars(version) + "\" \"Ignistart\"\n" + ".SH NAME\n";
}

std::string roff_section(const Doc_section &s)
{
  std::string out = ".SH " + roff_upper(s.title) + "\n" + roff_paragraphs(s.paragraphs);
  if (!s.example_lines.empty())
    out += roff_example(s.example_lines);
  if (!s.items.empty())
    out += (s.paragraphs.empty() ? "" : ".PP\n") + roff_items(s.items, false);
  if (!s.after.empty())
    out += ".PP\n" + roff_paragraphs(s.after);
  return out;
}

std::string roff_see_also(const std::string &self)
{
  std::vector<std::string> pages;
  // Comparing with the '(' included drops only the page itself: for "ignistart" it drops
  // "ignistart(7)" and keeps "ignistart-list(5)".
  for (const std::string &page : see_also())
    if (page.compare(0, self.size() + 1, self + "(") != 0)
      pages.push_back(page);
  std::string out = ".SH SEE ALSO\n";
  for (size_t i = 0; i < pages.size(); ++i)
    {
      size_t paren = pages[i].find('(');
      // .BR sets its arguments in bold and roman by turns, so the comma is joined to the section;
      // "\%" keeps the name from being hyphenated.
      out += ".BR \\%" + roff_chars(pages[i].substr(0, paren)) + " " + pages[i].substr(paren)
             + (i + 1 < pages.size() ? "," : "") + "\n";
    }
  return out;
}

/* A command's synopsis, its arguments hanging behind "ignistart-image COMMAND";
   a bracketed group is never broken ("\~" between its words). */
std::string roff_synopsis(const Help_command &c)
{
  // The synopsis must begin with the command's name, which is cut off here because .SY prints it.
  // Escaping comes before the loop, since it would spoil the backslash of each "\~" put in there.
  std::string args;
  int depth = 0;
  for (char ch : roff_chars(c.synopsis.substr(c.name.size())))
    {
      depth += ch == '[' ? 1 : ch == ']' ? -1 : 0;
      args += ch == ' ' && depth > 0 ? std::string("\\~") : std::string(1, ch);
    }
  return ".SY \"ignistart\\-image " + roff_chars(c.name) + "\"\n"
         + wrap_words(args, Roff_width, "", "") + ".YS\n";
}

std::string roff_files()
{
  return roff_section(installed_files());
}

/* ---- Markdown ---- */

std::string md_paragraphs(const std::vector<std::string> &paragraphs)
{
  std::string out;
  for (const std::string &p : paragraphs)
    out += (out.empty() ? "" : "\n") + wrap_words(p, Markdown_width, "", "");
  return out;
}

}

// Fills lines greedily; the prefixes first and rest count towards the width. At width 79 a line of
// 70 characters still takes a word of 8 (70 + 1 + 8), but one of 9 starts a new line. A word too
// long for any line is kept whole and runs over. Without words the result is first and a newline.
std::string wrap_words(const std::string &words, size_t width, const std::string &first,
                       const std::string &rest, bool keep_groups)
{
  std::string out, line = first;
  bool empty = true; // no word on the line yet
  for (const std::string &word : split_words(words, keep_groups))
    {
      if (!empty && line.size() + 1 + word.size() > width)
        {
          out += line + "\n";
          line = rest;
          empty = true;
        }
      line += (empty ? "" : " ") + word;
      empty = false;
    }
  return out + line + "\n";
}

std::string plain_text(const std::string &text)
{
  std::string out;
  for (char ch : text)
    if (ch != '`')
      out += ch;
  return out;
}

// Further lines start under the first argument: "Usage: ignistart-image pack" has 27 characters,
// so they are indented by 28. Groups in brackets stay whole.
std::string help_synopsis(const std::string &first, const Help_command &c, size_t width)
{
  std::string lead = first + "ignistart-image " + c.name;
  std::string args = c.synopsis.substr(c.name.size());
  return wrap_words(args, width, lead + " ", spaces(lead.size() + 1), true);
}

std::string tool_help_text()
{
  std::string out;
  const char *first = "Usage: ";
  for (const Help_command &c : help_commands())
    {
      out += help_synopsis(first, c);
      // As long as "Usage: ", so the commands line up.
      first = "  or:  ";
    }
  out += "  or:  ignistart-image COMMAND --help\n"
         "  or:  ignistart-image --help | --version\n"
         + wrap_words(Tool_description, Help_width, "", "") + "\nCommands:\n";
  // The padding brings each summary to column 10, so "pack" gets four blanks. A name may have at
  // most 8 characters, as the unsigned difference would wrap beyond that.
  for (const Help_command &c : help_commands())
    out += wrap_words(c.summary, Help_width, "  " + c.name + spaces(8 - c.name.size()), spaces(10));
  return out + "\n"
         + wrap_words("'ignistart-image COMMAND --help' tells a command's options, defaults, "
                      "boards and exit statuses. A bad command line prints why and the "
                      "command's usage on stderr and exits with status 2.",
                      Help_width, "", "");
}

std::string command_help_text(const Help_command &c)
{
  std::string out = help_synopsis("Usage: ", c) + "\n" + help_paragraphs(c.description);
  // A list without entries gets no title either.
  auto items = [&](const char *title, const std::vector<Help_item> &list, size_t column) {
    if (list.empty())
      return;
    out += std::string("\n") + title + ":\n";
    for (const Help_item &item : list)
      out += help_item(item, column);
  };
  items("Options", c.options, Term_column);
  items("Environment", c.environment, Term_column);
  items("Exit status", c.exit_statuses, Status_column);
  if (!c.notes.empty())
    out += "\n" + help_paragraphs(c.notes);
  return out + help_boards(c.boards);
}

// A null command gives the page of the tool as a whole, otherwise the page of that command.
std::string man_page(const Help_command *c, const std::string &version, const std::string &date)
{
  std::string name = c ? "ignistart-image-" + c->name : "ignistart-image";
  std::string out = roff_title(name, 1, version, date);
  if (!c)
    {
      out += "ignistart\\-image \\- pack, check, plan and boot Ignistart loader images\n"
             ".SH SYNOPSIS\n";
      for (const Help_command &each : help_commands())
        out += roff_synopsis(each);
      out += ".SY ignistart\\-image\n\\fICOMMAND\\fR \\-\\-help\n.YS\n"
             ".SY ignistart\\-image\n\\-\\-help | \\-\\-version\n.YS\n"
             ".SH DESCRIPTION\n"
             + roff_text(Tool_description) + ".SH COMMANDS\n";
      for (const Help_command &each : help_commands())
        out += ".TP\n.BR ignistart\\-image\\-" + roff_chars(each.name) + " (1)\n"
               + roff_text(each.summary);
      out += ".SH EXIT STATUS\n"
             + roff_text("Each command's page tells its own. A bad command line prints why and "
                         "the command's usage on stderr and exits with status 2.");
      out += roff_files() + ".SH EXAMPLES\n";
      std::vector<std::string> lines;
      // The tool's page shows just the first example of each command that has one; the command's
      // own page shows them all.
      for (const Help_command &each : help_commands())
        if (!each.examples.empty())
          lines.push_back(each.examples[0]);
      out += roff_example(lines) + roff_see_also(name);
      return out;
    }
  // The summary gets no code markup here, so it should hold no backticks.
  out += roff_chars(name) + " \\- " + roff_chars(c->summary) + "\n.SH SYNOPSIS\n"
         + roff_synopsis(*c) + ".SH DESCRIPTION\n" + roff_paragraphs(c->description);
  if (!c->notes.empty())
    out += ".PP\n" + roff_paragraphs(c->notes);
  if (!c->options.empty())
    out += ".SH OPTIONS\n" + roff_items(c->options, true);
  if (!c->environment.empty())
    out += ".SH ENVIRONMENT\n" + roff_items(c->environment, true);
  // Unlike options and environment, this heading is written even when the list is empty.
  out += ".SH EXIT STATUS\n" + roff_items(c->exit_statuses, true);
  if (c->boards != Help_boards::None)
    {
      out += ".SH BOARDS\n" + roff_text(board_names(c->boards == Help_boards::Emulated));
      if (c->boards == Help_boards::Emulated)
        out += ".PP\n"
               + roff_text("The other boards that plan knows are refused with the emulated "
                           "board to run instead.");
    }
  out += roff_files() + ".SH EXAMPLES\n" + roff_example(c->examples) + roff_see_also(name);
  return out;
}

std::string man_page(const Doc_page &page, const std::string &version, const std::string &date)
{
  std::string out = roff_title(page.name, page.section, version, date) + roff_chars(page.name)
                    + " \\- " + roff_chars(page.summary) + "\n.SH SYNOPSIS\n";
  // .br puts each form of the synopsis on a line of its own, which filling would otherwise join.
  for (size_t i = 0; i < page.synopsis.size(); ++i)
    out += (i ? ".br\n" : "") + roff_inline(page.synopsis[i]) + "\n";
  for (const Doc_section &s : page.sections)
    out += roff_section(s);
  return out + roff_see_also(page.name);
}

// Uses only the items; the caller adds the paragraphs around the table. Cells are copied as they
// are, so a '|' or a newline in one would break its row.
std::string markdown_table(const Doc_section &s, const std::string &left, const std::string &right)
{
  std::string out = "| " + left + " | " + right + " |\n|---|---|\n";
  for (const Help_item &item : s.items)
    out += "| " + item.term + " | " + item.text + " |\n";
  return out;
}

// The title is not written, so the README has to bring its own heading.
std::string markdown_section(const Doc_section &s)
{
  std::string out = md_paragraphs(s.paragraphs);
  if (!s.example_lines.empty())
    {
      // An indented code block cannot interrupt a paragraph in Markdown, hence the blank line
      // first. Empty example lines stay free of trailing blanks.
      out += "\n";
      for (const std::string &line : s.example_lines)
        out += (line.empty() ? "" : "    " + line) + "\n";
    }
  if (!s.items.empty())
    {
      out += "\n";
      // Further lines are indented by two blanks to stay under the text behind "- " and so within
      // the item.
      for (const Help_item &item : s.items)
        out += wrap_words(item.term + ": " + item.text, Markdown_width, "- ", "  ");
    }
  if (!s.after.empty())
    out += "\n" + md_paragraphs(s.after);
  return out;
}
