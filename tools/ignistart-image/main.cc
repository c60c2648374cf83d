/*
 * ignistart-image: the build step behind the loader's link.
 *
 *   ignistart-image pack LOADER.elf MODULES.list -o IMAGE.bin [--allow-no-kernel]
 *   ignistart-image list IMAGE.bin
 *   ignistart-image verify IMAGE.bin
 *   ignistart-image plan IMAGE.bin --board NAME [--ram SIZE@START ...] [--entry svc|hyp]
 *   ignistart-image run IMAGE.bin --board NAME [--entry svc|hyp] [--gdb[=PORT]] ...
 *   ignistart-image send IMAGE.bin --port DEVICE [--baud N]
 *
 * cli.cc holds each command's help; "ignistart-image COMMAND --help" prints it.
 */
#include <cstring>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "error.h"
#include "files.h"
#include "image_reader.h"
#include "image_writer.h"
#include "mod_info.h"
#include "plan_runner.h"
#include "run.h"
#include "send.h"

namespace {

bool is_help(const char *arg)
{
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

bool is_option(const std::string &arg)
{
  return !arg.empty() && arg[0] == '-';
}

struct Pack_args
{
  std::string loader, list, out;
  bool allow_no_kernel = false;
};

Pack_args pack_args(int argc, char **argv)
{
  Pack_args a;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i)
    {
      std::string arg = argv[i];
      if (arg == "-o" && !a.out.empty())
        usage_error("pack", "-o is given twice");
      else if (arg == "-o" && i + 1 < argc)
        a.out = argv[++i];
      else if (arg == "-o")
        usage_error("pack", "-o needs the image's file name");
      else if (arg == "--allow-no-kernel")
        a.allow_no_kernel = true;
      else if (is_option(arg))
        usage_error("pack", "unknown option '" + arg + "'");
      else if (files.size() == 2)
        usage_error("pack", "unexpected argument '" + arg + "'");
      else
        files.push_back(arg);
    }
  if (files.size() != 2)
    usage_error("pack", files.empty() ? "the loader ELF file and the module list are needed"
                                      : "the module list is needed");
  if (a.out.empty())
    usage_error("pack", "-o IMAGE.bin is needed");
  a.loader = files[0];
  a.list = files[1];
  return a;
}

/* The one image file of "list" and "verify"; "--json" too where `json` is given. */
std::string image_operand(const char *command, int argc, char **argv, bool *json)
{
  std::string image;
  for (int i = 2; i < argc; ++i)
    {
      std::string arg = argv[i];
      if (json && arg == "--json")
        *json = true;
      else if (is_option(arg))
        usage_error(command, "unknown option '" + arg + "'");
      else if (!image.empty())
        usage_error(command, "unexpected argument '" + arg + "'");
      else
        image = arg;
    }
  if (image.empty())
    usage_error(command, "an image is needed");
  return image;
}

bool has_kernel(const Module_list &list)
{
  for (const Module_entry &m : list.mods)
    if (m.role == Mod_info_flag_mod_kernel)
      return true;
  return false;
}

int pack(int argc, char **argv)
{
  Pack_args a = pack_args(argc, argv);
  Loader_image loader = read_loader(a.loader);
  Module_list list = parse_module_list(a.list);
  if (!a.allow_no_kernel && !has_kernel(list))
    fail(a.list, "no kernel module: the loader would stop at once"
                 " (--allow-no-kernel packs such an image for tests)");

  std::vector<Pack_input> inputs = { { a.loader, "the loader ELF file" },
                                     { a.list, "the module list" } };
  for (const Module_entry &m : list.mods)
    inputs.push_back({ m.file, "the module of " + m.where });
  Output_file out(a.out, inputs);

  std::vector<Payload> payloads = scan_payloads(list);
  Attributes attrs = image_attributes(loader);
  write_image(out, std::move(loader), list, payloads, std::move(attrs));
  out.commit();
  return 0;
}

int run(int argc, char **argv)
{
  std::string cmd = argv[1];
  if (cmd == "pack")
    return pack(argc, argv);
  if (cmd == "list")
    {
      bool json = false;
      std::string image = image_operand("list", argc, argv, &json);
      return list_image(image, std::cout, json);
    }
  if (cmd == "verify")
    return verify_image(image_operand("verify", argc, argv, nullptr), std::cout, std::cerr);
  if (cmd == "plan")
    return run_plan(argc, argv);
  if (cmd == "run")
    return run_image(argc, argv);
  if (cmd == "send")
    return send_command(argc, argv);
  usage_error("", "unknown command '" + cmd + "'");
}

}

int main(int argc, char **argv)
{
  if (argc < 2)
    usage_error("", "a command is needed");
  std::string cmd = argv[1];
  if (is_help(argv[1]))
    {
      print_help(std::cout);
      return 0;
    }
  if (cmd == "--version" && argc == 2)
    {
      std::cout << "ignistart-image " IGNISTART_TOOL_VERSION " (image format version "
                << Image_info_version << ")\n";
      return 0;
    }
  if (!is_command(cmd))
    usage_error("", (is_option(cmd) ? "unknown option '" : "unknown command '") + cmd + "'"
                      + (cmd == "help" ? "; the help is 'ignistart-image --help'" : ""));
  for (int i = 2; i < argc; ++i)
    if (is_help(argv[i]))
      {
        print_command_help(cmd, std::cout);
        return 0;
      }
  try
    {
      return run(argc, argv);
    }
  catch (const Tool_error &e)
    {
      std::cerr << "ignistart-image: " << e.what() << "\n";
    }
  catch (const std::bad_alloc &)
    {
      std::cerr << "ignistart-image: out of memory\n";
    }
  return 1;
}
