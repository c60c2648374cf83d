/*
 * SHA-512 (FIPS 180-4), small and freestanding: the hash inside Ed25519,
 * with which the loader checks the signature of a received image. The
 * message is read byte by byte, so it may lie at any alignment.
 */
#pragma once

#include <stdint.h>

class Sha512
{
public:
  enum : unsigned
  {
    Digest_size = 64,
    Block_size = 128
  };

  Sha512();
  void update(const void *data, unsigned long len);
  /// The digest of everything passed to update(); the object is spent then.
  void finish(uint8_t digest[Digest_size]);

private:
  void block(const uint8_t *p);

  uint64_t _h[8];
  uint64_t _len; ///< bytes seen (a 32-bit loader never hashes 2^61 bytes)
  uint8_t _buf[Block_size];
};
