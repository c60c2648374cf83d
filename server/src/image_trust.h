/*
 * Which received images the loader enters. A loader whose own image trusts
 * no key enters any image that arrived intact: whoever reaches its console
 * decides what it boots. One whose image carries keys (attribute records
 * IMAGE_ATTR_TRUST_KEY, mod_info.h) enters an image only when the image's
 * signature record names one of them and its Ed25519 signature verifies.
 */
#pragma once

#include <stdint.h>

namespace Image_trust {

/// The trusted keys: the attribute block [begin, end) of an image.
struct Keys
{
  const uint8_t *begin, *end;

  /// Whether the block has any trust record; a damaged one counts too (its
  /// value no key, or a key that proves nothing: of small order, not
  /// canonically encoded, no point), so that it never opens the door.
  bool any() const;
  /// Whether `key` is one of the trusted keys; a damaged record trusts none.
  bool contains(const uint8_t key[32]) const;
};

/// The keys the running loader's own image trusts.
Keys own_keys();

/*
 * The SHA-512 the signature check takes, when it was taken before (while the
 * image came): of `head` and the image's bytes before its signature record.
 * It counts only when `head` is the record's R and key.
 */
struct Signed_hash
{
  uint8_t head[64];
  uint8_t digest[64];
};

/*
 * Null when `trusted` lets the `size` bytes at `image` be entered, else the
 * reason for the refusal, which names a damaged trust record when there is
 * one. Runs after the transfer's own checks (the digest, the image header
 * and its end word). Without a `hash` that fits the signature record, the
 * image is hashed here.
 */
const char *verdict(const Keys &trusted, const uint8_t *image, unsigned long size,
                    const Signed_hash *hash = nullptr);

/// verdict() against own_keys(): the serial boot's last check.
inline const char *image_verdict(const uint8_t *image, unsigned long size,
                                 const Signed_hash *hash = nullptr)
{
  return verdict(own_keys(), image, size, hash);
}

}
