/*
 * Turns the text of a module list into a Module_list, one line at a time. A '#' cuts off the rest
 * of a line, and the first word left decides whether the line sets the loader's command line or
 * adds a module. One word stream per line passes through the helpers in a fixed order: keyword,
 * file word, then whatever remains as arguments. Errors go to fail with the path and line number.
 */
#include <filesystem>
#include <map>
#include <sstream>

#include "elf_file.h"
#include "error.h"
#include "mod_info.h"
#include "module_list.h"

namespace {

// parse_module_list looks a keyword up here before module_line calls at(), so at() finds it.
const std::map<std::string, long long> roles = {
  { "kernel", Mod_info_flag_mod_kernel },
  { "ombra0", Mod_info_flag_mod_ombra0 },
  { "roottask", Mod_info_flag_mod_roottask },
  { "none", Mod_info_flag_mod_unspec },
};

std::string rest_of(std::istringstream &words)
{
  std::string rest;
  // With nothing left on the line getline fails and rest stays empty. Blanks inside the text are
  // kept; those at its end, a '\r' included, are dropped.
  std::getline(words >> std::ws, rest);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
    rest.pop_back();
  return rest;
}

std::string joined(const std::string &first, const std::string &rest)
{
  return rest.empty() ? first : first + " " + rest;
}

Module_entry module_line(const std::string &keyword, std::istringstream &words,
                         const std::filesystem::path &dir, const std::string &where)
{
  std::string file_word;
  if (!(words >> file_word))
    fail(where, keyword + ": missing module file");

  Module_entry m{ roles.at(keyword), file_word, "", "", where };
  // Only the first '=' splits: "a=b=c" gives the name "a" and the file "b=c".
  auto eq = file_word.find('=');
  if (eq != std::string::npos)
    {
      m.name = file_word.substr(0, eq);
      m.file = file_word.substr(eq + 1);
      if (m.name.empty() || m.file.empty())
        fail(where, "expected NAME=FILE, got '" + file_word + "'");
    }
  else
    m.name = std::filesystem::path(file_word).filename().string();

  std::filesystem::path file(m.file);
  // With the list in "x", the file "../k" becomes "k". An absolute path stays as written.
  if (file.is_relative())
    m.file = (dir / file).lexically_normal().string();
  m.cmdline = joined(m.name, rest_of(words));
  return m;
}

}

Module_list parse_module_list(const std::string &path)
{
  std::istringstream text(read_file(path, path));
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  Module_list list;
  std::map<long long, std::string> base_role_line;
  bool have_loader = false;

  std::string line;
  for (unsigned no = 1; std::getline(text, line); ++no)
    {
      std::string where = path + ":" + std::to_string(no);
      if (line.find('\0') != std::string::npos)
        fail(where, "a NUL byte in the line");
      auto hash = line.find('#');
      if (hash != std::string::npos)
        line.erase(hash);
      std::istringstream words(line);
      std::string keyword;
      if (!(words >> keyword))
        continue;

      if (keyword == "loader")
        {
          if (have_loader)
            fail(where, "a second loader line");
          have_loader = true;
          list.loader_where = where;
          list.loader_cmdline = joined("ignistart", rest_of(words));
          continue;
        }
      if (!roles.count(keyword))
        fail(where, "unknown keyword '" + keyword
                      + "' (expected loader, kernel, ombra0, roottask or none)");

      Module_entry m = module_line(keyword, words, dir, where);
      if (m.role != Mod_info_flag_mod_unspec)
        {
          // emplace keeps the first line seen for a role, which the message then quotes. Role
          // "none" may repeat.
          auto [it, fresh] = base_role_line.emplace(m.role, where);
          if (!fresh)
            fail(where, "a second " + keyword + " module (the first is at " + it->second + ")");
        }
      // Tested before the push, so 128 modules pass and the 129th fails.
      if (list.mods.size() == Max_image_modules)
        fail(where, "more than " + std::to_string(int(Max_image_modules))
                      + " modules, the most the loader accepts");
      list.mods.push_back(std::move(m));
    }
  if (list.mods.empty())
    fail(path, "no modules listed");
  return list;
}
