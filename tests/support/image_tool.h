/*
 * Running the image tool from tests: its exit status and both output
 * streams, and a scratch directory per test for lists, files and images.
 */
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace image_tool {

inline std::string tool()
{
  return IGNISTART_BUILD_DIR "/ignistart-image";
}
inline std::string fixture(const char *name)
{
  return std::string(IGNISTART_BUILD_DIR "/target/fixtures/image/") + name;
}

inline std::string slurp(const std::filesystem::path &p)
{
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path &p, const std::string &bytes)
{
  std::ofstream(p, std::ios::binary) << bytes;
}

struct Result
{
  int status;
  std::string out, err;
};

/* A fresh directory for one test, removed afterwards. */
struct Scratch
{
  std::filesystem::path dir;

  Scratch()
  {
    auto *t = testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::temp_directory_path()
          / ("ignistart-image-" + std::string(t->test_suite_name()) + "-" + t->name() + "-"
             + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Scratch() { std::filesystem::remove_all(dir); }

  std::string path(const std::string &name) const { return (dir / name).string(); }

  /* Runs the tool with `args` (already quoted where needed). */
  Result run(const std::string &args, const std::string &env = "") const
  {
    std::string cmd = env + " " + tool() + " " + args + " >" + path("stdout") + " 2>"
                      + path("stderr");
    int rc = std::system(cmd.c_str());
    return { WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(path("stdout")), slurp(path("stderr")) };
  }
};

/* A list of the three base modules and one data file, all from fixtures. */
inline std::string base_list(const Scratch &s)
{
  spit(s.path("data.bin"), std::string(5000, 'D'));
  return "# the tests' image\n"
         "loader -modaddr 0x01100000\n"
         "kernel "
         + fixture("kernel.elf")
         + " -serial\n"
           "ombra0 "
         + fixture("ombra0.elf")
         + "\n"
           "roottask rt="
         + fixture("roottask.elf")
         + " one two\n"
           "none data.bin\n";
}

}
