/* The received image against the keys the loader's own image trusts. */
#include <string.h>

#include "ed25519.h"
#include "image_trust.h"
#include "mod_info.h"
#include "support.h"

namespace Image_trust {

namespace {

const char Trust_key[] = IMAGE_ATTR_TRUST_KEY;

enum : unsigned
{
  Key_name_len = sizeof(Trust_key) - 1,
  Key_hex_len = 2 * Ed25519::Public_key_size,
  Record_head = 3, ///< tag, key length, value length
};

/// The 64 hex digits at `hex` as the key they spell; false if they do not.
bool parse_key(const uint8_t *hex, uint8_t key[Ed25519::Public_key_size])
{
  return hex_bytes(hex, key, Ed25519::Public_key_size);
}

#define NO_MATCH "refused: signature does not match a trusted key"
#define DAMAGED  NO_MATCH " (a damaged trust record: "

/// Why a trust record's value trusts no key, as a refusal names it; null
/// when it is a key to trust, then in `key`.
const char *damage(const uint8_t *value, unsigned len, uint8_t key[Ed25519::Public_key_size])
{
  if (len != Key_hex_len || !parse_key(value, key))
    return DAMAGED "no key)";
  switch (Ed25519::key_fault(key))
    {
    case Ed25519::Key_fault::Fit: return nullptr;
    case Ed25519::Key_fault::Small_order: return DAMAGED "a key of small order)";
    case Ed25519::Key_fault::Not_canonical: return DAMAGED "a key not canonically encoded)";
    case Ed25519::Key_fault::No_point: break;
    }
  return DAMAGED "no point of the curve)";
}

/// What the trust records of a block say about one key.
struct Scan
{
  bool any;            ///< the block has a trust record, damaged or not
  bool trusted;        ///< a record that is no damaged one names the key
  const char *damaged; ///< the refusal the first damaged record gives, or null
};

/*
 * Walks the trust records of the block as the image tool writes them, never
 * past `end`. A record whose value is no key, or a key that proves nothing
 * (small order, not canonical, no point), is damaged: it trusts no key, and
 * still counts as a trust record, so that a damaged one never opens the door.
 */
Scan scan(const Keys &k, const uint8_t *key)
{
  Scan r = { false, false, nullptr };
  auto left = [&k](const uint8_t *p) { return static_cast<unsigned long>(k.end - p); };
  if (!k.begin || k.end <= k.begin || left(k.begin) < 4 || memcmp(k.begin, MOD_ATTRS_MAGIC, 4) != 0)
    return r;
  for (const uint8_t *p = k.begin + 4;
       left(p) >= Record_head && *p == Mod_attr_tag && left(p) - Record_head >= p[1] + p[2];
       p += Record_head + p[1] + p[2])
    {
      const uint8_t *name = p + Record_head, *value = name + p[1];
      if (p[1] != Key_name_len || memcmp(name, Trust_key, Key_name_len) != 0)
        continue;
      r.any = true;
      uint8_t trusted[Ed25519::Public_key_size];
      if (const char *why = damage(value, p[2], trusted))
        r.damaged = r.damaged ? r.damaged : why;
      else if (key && memcmp(trusted, key, sizeof(trusted)) == 0)
        r.trusted = true;
    }
  return r;
}

}

bool Keys::any() const
{
  return scan(*this, nullptr).any;
}

bool Keys::contains(const uint8_t key[32]) const
{
  return scan(*this, key).trusted;
}

Keys own_keys()
{
  if (!image_info.attrs || image_info.module_header <= image_info.attrs)
    return { nullptr, nullptr };
  const uint8_t *start = reinterpret_cast<const uint8_t *>(
    static_cast<unsigned long>(image_info.start_of_binary));
  return { start + static_cast<unsigned long>(image_info.attrs),
           start + static_cast<unsigned long>(image_info.module_header) };
}

const char *verdict(const Keys &trusted, const uint8_t *image, unsigned long size,
                    const Signed_hash *hash)
{
  if (!trusted.any())
    return nullptr;
  const Image_signature *sig = image_signature(image, size);
  if (!sig)
    return "refused: image not signed";
  Scan keys = scan(trusted, sig->key);
  if (!keys.trusted)
    return keys.damaged ? keys.damaged : NO_MATCH;
  bool hashed = hash && !memcmp(hash->head, sig->signature, 32)
                && !memcmp(hash->head + 32, sig->key, Ed25519::Public_key_size);
  bool good = hashed
                ? Ed25519::verify_digest(sig->signature, sig->key, hash->digest)
                : Ed25519::verify(sig->signature, sig->key, image, size - sizeof(Image_signature));
  if (!good)
    return keys.damaged ? keys.damaged : NO_MATCH;
  return nullptr;
}

}
