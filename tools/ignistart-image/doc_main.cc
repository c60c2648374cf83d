/*
 * ignistart-doc: the build's documentation maker (not installed).
 *
 *   ignistart-doc man DIR VERSION DATE   the manual pages into DIR
 *   ignistart-doc check FILE...          status 1 when a generated part of FILE is stale
 *   ignistart-doc update FILE...         writes the generated parts of FILE anew
 *
 * A generated part of a README lies between "<!-- ignistart-doc NAME -->"
 * and "<!-- ignistart-doc end -->"; NAME says which section of help_text.h
 * it shows.
 */
#include <fstream>
#include <iostream>
#include <sstream>

#include "help_render.h"
#include "help_text.h"

namespace {

const char Begin[] = "<!-- ignistart-doc ";
const char End[] = "<!-- ignistart-doc end -->";

bool write_file(const std::string &path, const std::string &text)
{
  std::ofstream out(path, std::ios::binary);
  out << text;
  out.close();
  if (!out)
    std::cerr << "ignistart-doc: cannot write " << path << "\n";
  return bool(out);
}

bool make_pages(const std::string &dir, const std::string &version, const std::string &date)
{
  bool ok = write_file(dir + "/ignistart-image.1", man_page(nullptr, version, date));
  for (const Help_command &c : help_commands())
    ok &= write_file(dir + "/ignistart-image-" + c.name + ".1", man_page(&c, version, date));
  for (const Doc_page *page : { &list_file_page(), &loader_options_page() })
    ok &= write_file(dir + "/" + page->name + "." + std::to_string(page->section),
                     man_page(*page, version, date));
  return ok;
}

/* The Markdown of a generated part, or false for an unknown name. */
bool fragment(const std::string &name, std::string &text)
{
  const Doc_section &loader = loader_options_page().sections[1];
  if (name == "list-file")
    text = markdown_section(list_file_page().sections[0]);
  else if (name == "loader-options")
    text = markdown_section({ "", loader.paragraphs, {}, {}, {} }) + "\n"
           + markdown_table(loader, "option", "effect") + "\n"
           + markdown_section({ "", loader.after, {}, {}, {} });
  else if (name == "synopsis")
    {
      text.clear();
      for (const Help_command &c : help_commands())
        text += help_synopsis("    ", c, 100);
      text += "    ignistart-image COMMAND --help\n    ignistart-image --help | --version\n";
    }
  else if (name == "run-exit-status")
    text = markdown_table({ "", {}, {}, find_help_command("run")->exit_statuses, {} }, "status",
                          "the boot");
  else if (name == "kernel-options")
    text = markdown_section(loader_options_page().sections[2]);
  else
    return false;
  return true;
}

/* FILE with every generated part made anew; false with a message when a
   part is unknown or not closed. */
bool regenerate(const std::string &path, const std::string &in, std::string &out)
{
  size_t at = 0;
  while (true)
    {
      size_t begin = in.find(Begin, at);
      if (begin == std::string::npos)
        break;
      size_t name_end = in.find(" -->\n", begin);
      std::string name = in.substr(begin + sizeof(Begin) - 1, name_end - begin - sizeof(Begin) + 1);
      size_t end = in.find(End, name_end);
      std::string text;
      if (name_end == std::string::npos || end == std::string::npos || !fragment(name, text))
        {
          std::cerr << "ignistart-doc: " << path << ": a generated part '" << name
                    << "' that is unknown or not closed\n";
          return false;
        }
      size_t body = name_end + 5;
      out += in.substr(at, body - at) + "\n" + text + "\n" + End;
      at = end + sizeof(End) - 1;
    }
  out += in.substr(at);
  return true;
}

int check_or_update(bool update, int argc, char **argv)
{
  int status = 0;
  for (int i = 2; i < argc; ++i)
    {
      std::ifstream f(argv[i], std::ios::binary);
      std::stringstream in;
      in << f.rdbuf();
      std::string now;
      if (!f || !regenerate(argv[i], in.str(), now))
        return 2;
      if (now == in.str())
        continue;
      if (update)
        status |= write_file(argv[i], now) ? 0 : 1;
      else
        {
          std::cerr << "ignistart-doc: " << argv[i]
                    << ": a generated part differs from the "
                       "documentation's source (tools/ignistart-image/cli.cc, doc_text.cc); run "
                       "'make docs'\n";
          status = 1;
        }
    }
  return status;
}

}

int main(int argc, char **argv)
{
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "man" && argc == 5)
    return make_pages(argv[2], argv[3], argv[4]) ? 0 : 1;
  if ((what == "check" || what == "update") && argc > 2)
    return check_or_update(what == "update", argc, argv);
  std::cerr << "usage: ignistart-doc man DIR VERSION DATE | check FILE... | update FILE...\n";
  return 2;
}
