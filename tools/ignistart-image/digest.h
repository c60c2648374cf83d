#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

/// MD5 over data given piece by piece, for files streamed in chunks.
class Md5
{
public:
  Md5();
  ~Md5();
  Md5(const Md5 &) = delete;
  Md5 &operator=(const Md5 &) = delete;

  void update(std::string_view data);
  /// The digest as 32 lower-case hexadecimal characters; ends the digest.
  std::string hex();

private:
  struct Ctx;
  std::unique_ptr<Ctx> _ctx;
};

/// MD5 of `data` as 32 lower-case hexadecimal characters.
std::string md5_hex(std::string_view data);

/// CRC-32 (the reflected 0xEDB88320 polynomial of Ethernet and zlib) of the
/// loader's loaded part, with the image description record's crc32 field,
/// at `image_info`, counted as zero: the checksum the tool keeps there.
uint32_t loader_crc32(std::string_view loaded, uint64_t image_info);
