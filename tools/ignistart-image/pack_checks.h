/* What pack finds wrong without refusing it: options the loader will ignore
   or misread, and kernels that can never boot. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "image_writer.h"
#include "module_list.h"

struct Pack_warning
{
  std::string where; ///< "LIST:LINE", or "LIST:LINE: FILE" for a module file
  std::string what;
};

/// The loader's command line: options it does not know, values it cannot read.
std::vector<Pack_warning> check_loader_options(const Module_list &list);

/// The kernel's command line: malformed values of the options the loader reads.
std::vector<Pack_warning> check_kernel_options(const Module_entry &kernel);

/// Where the loader lies while it loads the kernel: [begin, end], inclusive.
struct Loader_range
{
  uint32_t begin, end;
};

/// The kernel's ELF file: segments over the loader or page 0, no KIP.
/// `page_zero_reserved` is false when "-mem=" replaces the firmware's map.
std::vector<Pack_warning> check_kernel_file(const Module_entry &kernel, const Input_file &file,
                                            const Loader_range &loader, bool page_zero_reserved);

/// Every check above for the image pack is about to write. The warnings go
/// to `err` ("ignistart-image: warning: WHERE: WHAT"); with `strict` they
/// are errors, and the pack fails after the last.
void check_pack(const Module_list &list, const std::vector<Payload> &payloads,
                const Loader_image &loader, bool strict, std::ostream &err);
