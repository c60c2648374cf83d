/* Just enough ELF for the tool: the checks on modules, and the loader's
   symbols and loadable bytes. */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

/// The whole file; `where` names it in the error when it cannot be read.
std::string read_file(const std::string &path, const std::string &where);

class Elf_file
{
public:
  /// Fails unless `bytes` is a 32-bit little-endian ARM ELF file.
  Elf_file(std::string bytes, const std::string &where);

  /// The value of a defined symbol of the symbol table, if there is one.
  std::optional<uint32_t> symbol(const char *name) const;

  /// The link-time image of [from, to): loadable segments by virtual
  /// address, their uninitialised parts and any gaps as zero bytes.
  std::string load_image(uint32_t from, uint32_t to) const;

private:
  template <typename T> const T *at(uint64_t off, uint64_t count = 1) const;

  std::string _bytes;
  std::string _where;
};
