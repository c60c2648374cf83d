/*
 * Loads a fixture file whole as raw bytes; a missing one fails the test yet returns an empty
 * vector.
 */
#include <fstream>
#include <iterator>

#include "boot_lists.h"

std::vector<char> elf_fixture(const std::string &name)
{
  std::string path = std::string(IGNISTART_BUILD_DIR) + "/target/fixtures/elf/" + name;
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f) << "missing fixture " << path;
  return { std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>() };
}
