/* Packing: the loader's loadable bytes, then the module area. */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "module_list.h"

/// The linked loader: its bytes from _start to _end and where the tool writes.
struct Loader_image
{
  std::string bytes;         ///< [_start, _end), uninitialised data as zeros
  uint32_t start = 0;        ///< _start: link and load address
  uint32_t image_info = 0;   ///< address of the image description record
  uint32_t end_slot = 0;     ///< crt_end_bin, or 0 without one
};

Loader_image read_loader(const std::string &path);

using Attributes = std::vector<std::pair<std::string, std::string>>;

/// The attribute records, in ascending key order. SOURCE_DATE_EPOCH, when
/// set, fixes the dates and replaces the host and user names.
Attributes image_attributes(uint32_t load_addr);

/// Reads and checks every module of the list.
std::vector<std::string> read_payloads(const Module_list &list);

/// The raw image the firmware loads.
std::string pack_image(Loader_image loader, const Module_list &list,
                       const std::vector<std::string> &payloads, const Attributes &attrs);
