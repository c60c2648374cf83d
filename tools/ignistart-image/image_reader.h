/* Reading a packed image back: the listing and the verification. */
#pragma once

#include <optional>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include "signing.h"

/// Prints the image description record, the attributes, the header and the
/// records, as text or as one JSON object. Returns the exit status.
int list_image(const std::string &path, std::ostream &out, bool json = false);

/// Checks the structure, every digest and the signature when there is one;
/// with `key`, the image must be signed by it. One line on `err` per
/// problem. Returns the exit status: 0 when the image is sound.
int verify_image(const std::string &path, std::ostream &out, std::ostream &err,
                 const std::optional<Public_key> &key = std::nullopt);

/// The loader variant of the image at `path` by its architecture name
/// ("ARMv7"): what the image header names, else the attribute
/// "q7i:cpu-arch" of an image whose loader names none. An unreadable file fails.
std::optional<std::string> image_loader_variant(const std::string &path);

/// Where the image puts the loader and the packed modules before anything moves.
struct Image_summary
{
  struct Module
  {
    std::string role, name;
    uint64_t addr, size;
  };
  uint64_t load, size, end_of_binary;
  std::vector<Module> modules;
  uint64_t module_area; ///< where the module area starts, behind the loader part
};

/// The summary of an ignistart image; nothing when the file is none.
std::optional<Image_summary> image_summary(const std::string &path);
