/* Just enough ELF for the tool: the checks on modules, and the loader's
   symbols and loadable bytes. */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

/// The whole file; `where` names it in the error when it cannot be read.
std::string read_file(const std::string &path, const std::string &where);

/// Fails unless a file of `size` bytes that starts with `head` (its first
/// bytes, at least the ELF header when the file has one) is a 32-bit
/// little-endian ARM ELF file whose program headers lie inside it.
void check_arm_elf(std::string_view head, uint64_t size, const std::string &where);

/// The ELF header bytes check_arm_elf needs.
enum : size_t
{
  Elf_head_size = 52
};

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

  /// The CPU architecture the file is built for (Tag_CPU_arch of its ARM
  /// build attributes), if it says.
  std::optional<unsigned> cpu_arch() const;

private:
  template <typename T>
  const T *at(uint64_t off, uint64_t count = 1) const;

  std::string _bytes;
  std::string _where;
};
