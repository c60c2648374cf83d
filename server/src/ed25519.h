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
 *   to x = 0. Points of small order are not refused: for them a signature
 *   needs no secret (R = the neutral point and S = 0 verify every message
 *   for the neutral point, one message in n for a point of order n), so
 *   whoever decides which keys to trust asks key_fault() first.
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

/// Why a signature by a key proves nothing, or that it can.
enum class Key_fault
{
  Fit,
  Not_canonical, ///< y is not below p = 2^255 - 19
  No_point,      ///< no point of the curve has this encoding: nothing verifies
  Small_order,   ///< order 1, 2, 4 or 8: anyone can sign for it
};

/// The fault of `key` as a key to trust; the loader and the image tool
/// trust only a Fit one.
Key_fault key_fault(const uint8_t key[Public_key_size]);

/// True when `sig` is the Ed25519 signature of [msg, msg + len) by `key`.
bool verify(const uint8_t sig[Signature_size], const uint8_t key[Public_key_size], const void *msg,
            unsigned long len);

/// verify() with its hash taken by the caller: `digest` is the SHA-512 of
/// R (the first half of `sig`), `key` and the message, in that order.
bool verify_digest(const uint8_t sig[Signature_size], const uint8_t key[Public_key_size],
                   const uint8_t digest[64]);

}
