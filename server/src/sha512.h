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

  enum : unsigned
  {
    Rounds = 80 ///< per block
  };

  Sha512();
  void update(const void *data, unsigned long len);
  /// The digest of everything passed to update(); the object is spent then.
  void finish(uint8_t digest[Digest_size]);

  /*
   * A block in steps, for a caller that must come back to a device often
   * (a receiver polling its UART): begin_block() takes the next Block_size
   * bytes of the message, which must stay as they are until rounds() has
   * returned true; update() comes in only then. What update() took before
   * must be whole blocks (buffered() 0).
   */
  void begin_block(const uint8_t *p);
  /// Up to `n` more rounds of the block begun; true once it is in.
  bool rounds(unsigned n);
  /// Message bytes kept for a block not yet begun (update()'s partial block).
  unsigned buffered() const { return static_cast<unsigned>(_len % Block_size); }

private:
  void block(const uint8_t *p);
  void run_rounds(unsigned from, unsigned to);

  uint64_t _h[8];
  uint64_t _len; ///< bytes seen (a 32-bit loader never hashes 2^61 bytes)
  uint8_t _buf[Block_size];
  /// The block in steps: its schedule ring, working variables, next round.
  uint64_t _w[16], _v[8];
  unsigned _round = Rounds;
};
