/*
 * The tool's documentation as data: each command's help and the pages on
 * the list file and the loader's and the kernel's options. One source for
 * `--help`, the manual pages and the READMEs' tables, so that they cannot
 * drift apart; help_render.h turns it into each of them.
 *
 * Texts are words, wrapped only when rendered. `code` in backquotes is a
 * literal (bold in a manual page, code in Markdown, plain in --help);
 * "quoted" texts stay as they are everywhere.
 */
#pragma once

#include <string>
#include <vector>

/// One term and its text: an option, an exit status, a list line's form.
struct Help_item
{
  std::string term;
  std::string text;
};

enum class Help_boards
{
  None,
  All,     ///< every board of the table (plan)
  Emulated ///< those QEMU emulates, and a word on the others (run)
};

struct Help_command
{
  std::string name;
  std::string synopsis;                 ///< behind "ignistart-image "
  std::string summary;                  ///< one line: the tool's command list and the page's NAME
  std::vector<std::string> description; ///< paragraphs
  std::vector<Help_item> options;
  std::vector<Help_item> environment;
  std::vector<Help_item> exit_statuses;
  std::vector<std::string> notes; ///< paragraphs behind the exit statuses
  Help_boards boards = Help_boards::None;
  std::vector<std::string> examples; ///< command lines for the manual page
};

/// A section of a page that is no command's help: its title (the manual
/// page's section heading), paragraphs, a preformatted example and items.
struct Doc_section
{
  std::string title;
  std::vector<std::string> paragraphs;
  std::vector<std::string> example_lines;
  std::vector<Help_item> items;
  std::vector<std::string> after; ///< paragraphs behind the items
};

struct Doc_page
{
  std::string name;    ///< ignistart-list, ignistart
  int section;         ///< of the manual
  std::string summary; ///< behind "NAME \-"
  std::vector<std::string> synopsis;
  std::vector<Doc_section> sections;
};

const std::vector<Help_command> &help_commands();
const Help_command *find_help_command(const std::string &name);
/// The tool's own description, behind the commands' synopses in --help.
extern const char *const Tool_description;
/// The names of the boards, all or those QEMU emulates, blank-separated.
std::string board_names(bool emulated_only);

/// The manual pages of the list file (5) and of the loader's options (7).
const Doc_page &list_file_page();
const Doc_page &loader_options_page();
/// What the manual pages of section 1 share: the installed files, the pages to read next.
const Doc_section &installed_files();
const std::vector<std::string> &see_also();
