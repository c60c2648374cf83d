/*
 * ignistart-image: the build step behind the loader's link.
 *
 *   ignistart-image pack LOADER.elf MODULES.list -o IMAGE.bin
 *   ignistart-image list IMAGE.bin
 *   ignistart-image verify IMAGE.bin
 *   ignistart-image plan IMAGE.bin --board NAME [--ram SIZE@START ...] [--entry svc|hyp]
 */
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "error.h"
#include "image_reader.h"
#include "image_writer.h"
#include "plan_runner.h"

namespace {

int usage()
{
  std::cerr << "usage: ignistart-image pack LOADER.elf MODULES.list -o IMAGE.bin\n"
               "       ignistart-image list IMAGE.bin\n"
               "       ignistart-image verify IMAGE.bin\n"
               "       ignistart-image plan IMAGE.bin --board NAME [--ram SIZE@START ...]"
               " [--entry svc|hyp]\n";
  return 2;
}

/* Written beside the target and renamed over it: a failed run leaves no
   image and no partial file. */
void write_atomically(const std::string &path, const std::string &bytes)
{
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), bytes.size());
    out.close();
    if (!out)
      {
        std::remove(tmp.c_str());
        fail(path, "cannot write the image");
      }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0)
    {
      std::remove(tmp.c_str());
      fail(path, "cannot write the image");
    }
}

int pack(int argc, char **argv)
{
  if (argc != 6 || std::string(argv[4]) != "-o")
    return usage();
  Loader_image loader = read_loader(argv[2]);
  Module_list list = parse_module_list(argv[3]);
  std::vector<std::string> payloads = read_payloads(list);
  Attributes attrs = image_attributes(loader.start);
  std::string image = pack_image(std::move(loader), list, payloads, attrs);
  write_atomically(argv[5], image);
  return 0;
}

}

int main(int argc, char **argv)
{
  if (argc < 3)
    return usage();
  std::string cmd = argv[1];
  try
    {
      if (cmd == "pack")
        return pack(argc, argv);
      if (cmd == "list" && argc == 3)
        return list_image(argv[2], std::cout);
      if (cmd == "verify" && argc == 3)
        return verify_image(argv[2], std::cout, std::cerr);
      if (cmd == "plan")
        return run_plan(argc, argv);
      return usage();
    }
  catch (const Tool_error &e)
    {
      std::cerr << "ignistart-image: " << e.what() << "\n";
      return 1;
    }
}
