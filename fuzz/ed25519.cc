/*
 * The loader's Ed25519 verification and SHA-512 against OpenSSL's, on the
 * host: every input must get the same verdict from both.
 *
 * Input: one mode byte, a 32-byte seed, 96 bytes of mask (32 for the public
 * key, 64 for the signature), then the message.
 *   mode 0: OpenSSL signs the message with the seed's key; the masks are
 *           XORed into the key and the signature (all zero: a good one)
 *   mode 1: the 96 bytes are the public key and the signature themselves
 *   mode 2: a good signature whose S is raised by a multiple of the order
 *   mode 3: key and R from a table of special encodings (points of small
 *           order, y >= p, negative zero), S from the mask
 */
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ed25519.h"
#include "sha512.h"

namespace {

enum : size_t
{
  Key = 32,
  Sig = 64,
  Head = 1 + 32 + Key + Sig
};

/// The points of order 1, 2, 4 and 8 in their canonical encodings.
const uint8_t Small_order[8]
                         [Key] = {
                           { 0x01 },
                           { 0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
                             0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
                             0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a },
                           { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80 },
                           { 0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
                             0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
                             0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05 },
                           { 0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                             0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f },
                           { 0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4,
                             0x89, 0xf2, 0xef, 0x98, 0xf0, 0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6,
                             0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x85 },
                           { 0x00 },
                           { 0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b,
                             0x76, 0x0d, 0x10, 0x67, 0x0f, 0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39,
                             0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0xfa },
                         };

const uint8_t Order[Key] = { 0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10 };

/*
 * Special encoding n: the small-order points, each also with its sign bit
 * flipped (negative zero for x = 0), and y = p + k for k < 19, the
 * non-canonical ones, with either sign.
 */
enum : unsigned
{
  Specials = 16 + 38
};

void special(unsigned n, uint8_t out[Key])
{
  n %= Specials;
  if (n < 16)
    {
      memcpy(out, Small_order[n / 2], Key);
      out[Key - 1] ^= (n & 1) << 7;
      return;
    }
  n -= 16;
  memset(out, 0xff, Key);
  out[0] = static_cast<uint8_t>(0xed + n / 2);
  out[Key - 1] = n & 1 ? 0xff : 0x7f;
}

/// s += m L (m < 16), modulo 2^256.
void add_order(uint8_t s[Key], unsigned m)
{
  unsigned carry = 0;
  for (size_t i = 0; i < Key; ++i)
    {
      carry += s[i] + m * Order[i];
      s[i] = static_cast<uint8_t>(carry);
      carry >>= 8;
    }
}

EVP_PKEY *key_of(const uint8_t seed[32])
{
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
}

void sign(EVP_PKEY *key, const uint8_t *msg, size_t len, uint8_t pub[Key], uint8_t sig[Sig])
{
  size_t n = Key;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!EVP_PKEY_get_raw_public_key(key, pub, &n) || !ctx
      || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1
      || (n = Sig, EVP_DigestSign(ctx, sig, &n, msg, len) != 1))
    abort();
  EVP_MD_CTX_free(ctx);
}

bool openssl_verify(const uint8_t pub[Key], const uint8_t sig[Sig], const uint8_t *msg, size_t len)
{
  EVP_PKEY *key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, Key);
  if (!key)
    return false;
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) != 1)
    abort();
  bool ok = EVP_DigestVerify(ctx, sig, Sig, msg, len) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

void hex(const char *what, const uint8_t *p, size_t n)
{
  fprintf(stderr, "%s ", what);
  for (size_t i = 0; i < n; ++i)
    fprintf(stderr, "%02x", p[i]);
  fprintf(stderr, "\n");
}

void check_sha512(const uint8_t *msg, size_t len)
{
  uint8_t want[SHA512_DIGEST_LENGTH], got[Sha512::Digest_size];
  SHA512(msg, len, want);
  Sha512 h;
  h.update(msg, len / 3);
  h.update(msg + len / 3, len - len / 3);
  h.finish(got);
  if (memcmp(want, got, sizeof(got)) != 0)
    {
      fprintf(stderr, "SHA-512 differs on %zu bytes\n", len);
      abort();
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < Head)
    return 0;
  unsigned mode = data[0] & 3;
  const uint8_t *seed = data + 1, *mask = data + 33, *msg = data + Head;
  size_t len = size - Head;
  check_sha512(msg, len);

  uint8_t pub[Key], sig[Sig];
  if (mode == 1)
    {
      memcpy(pub, mask, Key);
      memcpy(sig, mask + Key, Sig);
    }
  else if (mode == 3)
    {
      special(mask[0], pub);
      if (mask[1] & 1)
        special(mask[2], sig);
      else
        memcpy(sig, mask + Key, Key);
      memcpy(sig + Key, mask + Key + Key, Key);
    }
  else
    {
      EVP_PKEY *key = key_of(seed);
      if (!key)
        abort();
      sign(key, msg, len, pub, sig);
      EVP_PKEY_free(key);
      if (mode == 0)
        for (size_t i = 0; i < Key + Sig; ++i)
          (i < Key ? pub[i] : sig[i - Key]) ^= mask[i];
      else
        add_order(sig + Key, 1 + (mask[0] & 15));
    }

  bool want = openssl_verify(pub, sig, msg, len);
  bool got = Ed25519::verify(sig, pub, msg, len);
  if (want != got)
    {
      fprintf(stderr, "Ed25519 verdicts differ: OpenSSL %d, the loader %d (mode %u)\n", want, got,
              mode);
      hex("key", pub, Key);
      hex("sig", sig, Sig);
      hex("msg", msg, len);
      abort();
    }
  return 0;
}
