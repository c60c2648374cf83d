/*
 * Ed25519 signature verification, small and freestanding: the loader checks
 * a received image against the keys its own image trusts. Public data only,
 * so nothing here needs to run in constant time; everything is on the stack
 * and every input is read byte by byte, at any alignment.
 *
 * What it accepts, exactly as the host's OpenSSL does (the fuzz target
 * compares the two):
 * - S must be below the group order L: a signature with S + L in its place
 *   is refused (no malleability).
 * - The public key's y is taken modulo p, so its 19 non-canonical encodings
 *   (y >= p) decode; "negative zero" (x = 0 with the sign bit set) decodes
 *   to x = 0. Points of small order are not refused.
 * - The check is the cofactorless equation: R is compared as bytes with the
 *   encoding of [S]B - [k]A, so an R that is not canonically encoded never
 *   verifies.
 */
#pragma once

#include <stdint.h>

namespace Ed25519 {

enum : unsigned
{
  Public_key_size = 32,
  Signature_size = 64,
};

/// True when `sig` is the Ed25519 signature of [msg, msg + len) by `key`.
bool verify(const uint8_t sig[Signature_size], const uint8_t key[Public_key_size], const void *msg,
            unsigned long len);

/// verify() with its hash taken by the caller: `digest` is the SHA-512 of
/// R (the first half of `sig`), `key` and the message, in that order.
bool verify_digest(const uint8_t sig[Signature_size], const uint8_t key[Public_key_size],
                   const uint8_t digest[64]);

}
