/*
 * MD5, small and freestanding: the loader checks module payloads against the
 * digests the image tool wrote into the module table. Aligned data is read
 * a word at a time, other data through the block buffer, so it runs on any
 * alignment without an unaligned access.
 */
#pragma once

#include <stdint.h>

class Md5
{
public:
  enum : unsigned
  {
    Digest_size = 16,
    Hex_size = 2 * Digest_size
  };

  Md5();
  void update(const void *data, unsigned long len);
  /// The digest of everything passed to update(); the object is spent then.
  void finish(uint8_t digest[Digest_size]);

private:
  void block(const uint8_t *p);

  uint32_t _h[4];
  uint64_t _len;               ///< bytes seen
  alignas(4) uint8_t _buf[64]; ///< a partial block, or a copy of an unaligned one
};

/// The MD5 of [data, data + len) as 32 lower-case hex digits and a NUL.
void md5_hex(const void *data, unsigned long len, char hex[Md5::Hex_size + 1]);
