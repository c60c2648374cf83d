/*
 * The documentation of help_text.h rendered: --help's text, the manual
 * pages (roff) and the READMEs' Markdown, all wrapped by wrap_words().
 */
#pragma once

#include <string>

#include "help_text.h"

/// `words` (blank-separated; a bracketed group such as "[--fast N]" counts
/// as one word when `keep_groups`) in lines of at most `width` columns: the
/// first behind `first`, the others behind `rest`. A line breaks only
/// between words; a word longer than a line stands alone.
std::string wrap_words(const std::string &words, size_t width, const std::string &first,
                       const std::string &rest, bool keep_groups = false);

/// A text with its `code` marks removed, as --help shows it.
std::string plain_text(const std::string &text);

/// "FIRSTignistart-image SYNOPSIS", wrapped within `width` columns (--help's by default).
std::string help_synopsis(const std::string &first, const Help_command &c, size_t width = 79);
std::string tool_help_text();
std::string command_help_text(const Help_command &c);

/// Manual pages: the tool's (COMMAND empty) or a command's, and the other
/// pages. `version` and `date` go to the title line.
std::string man_page(const Help_command *c, const std::string &version, const std::string &date);
std::string man_page(const Doc_page &page, const std::string &version, const std::string &date);

/// A section's items as a Markdown table with the two column headings, its
/// paragraphs as Markdown, or everything of it as Markdown (paragraphs, the
/// example indented, the items as a list).
std::string markdown_table(const Doc_section &s, const std::string &left, const std::string &right);
std::string markdown_section(const Doc_section &s);
