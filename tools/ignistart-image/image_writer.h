/* Packing: the loader's loadable bytes, then the module area. */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "module_list.h"

/// The linked loader: its bytes from _start to _end and where the tool writes.
struct Loader_image
{
  std::string bytes;                ///< [_start, _end), uninitialised data as zeros
  uint32_t start = 0;               ///< _start: link and load address
  uint32_t image_info = 0;          ///< address of the image description record
  uint32_t end_slot = 0;            ///< crt_end_bin, or 0 without one
  std::optional<unsigned> cpu_arch; ///< Tag_CPU_arch of the loader's build
};

Loader_image read_loader(const std::string &path);

using Attributes = std::vector<std::pair<std::string, std::string>>;

/// The attribute records, in ascending key order. SOURCE_DATE_EPOCH, when
/// set, fixes the dates and replaces the host and user names.
Attributes image_attributes(const Loader_image &loader);

/// A module file, checked and digested; packing reads it a second time.
struct Payload
{
  Input_file file;
  uint64_t size;
  std::string md5;
  std::string where; ///< "LIST:LINE: FILE"
};

/// Opens, checks and digests every module of the list, reading each in chunks.
std::vector<Payload> scan_payloads(const Module_list &list);

/// Writes the raw image the firmware loads. Payloads are streamed from
/// their files; one that changed since scan_payloads fails the pack.
void write_image(Output_file &out, Loader_image loader, const Module_list &list,
                 const std::vector<Payload> &payloads, Attributes attrs);
