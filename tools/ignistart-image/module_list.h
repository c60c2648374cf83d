/* MODULES.list: the loader's options and the modules, one line each
   (see README.md). */
#pragma once

#include <string>
#include <vector>

struct Module_entry
{
  long long role;      ///< Mod_info_flag_mod_*
  std::string file;    ///< path, resolved against the list's directory
  std::string name;    ///< first word of the command line
  std::string cmdline; ///< name, then the arguments
  std::string where;   ///< "LIST:LINE", for messages
};

struct Module_list
{
  std::string loader_cmdline = "ignistart";
  std::string loader_where; ///< "LIST:LINE" of the loader line, for messages
  std::vector<Module_entry> mods;
};

/// The most modules an image may carry: the loader's MBI limit.
enum
{
  Max_image_modules = 128
};

Module_list parse_module_list(const std::string &path);
