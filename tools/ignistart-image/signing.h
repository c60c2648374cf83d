/*
 * Ed25519 keys and image signatures, with OpenSSL: `key new`, `pack --sign`
 * and `--trust`, `verify --key`. The signature record and what it covers
 * are defined in mod_info.h (Image_signature).
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mod_info.h"

using Public_key = std::array<uint8_t, 32>;

/// The key as the image carries it in a trust record: 64 lower-case hex digits.
std::string key_hex(const Public_key &key);
/// The key that `hex` spells in that form; nothing when it spells none.
std::optional<Public_key> key_from_hex(std::string_view hex);

/// Why no loader should trust `key` (a point of small order, for which a
/// signature can be made without any secret, an encoding that is not
/// canonical, or no point at all); nothing when it is fit. The loader's own
/// check, Ed25519::key_fault.
std::optional<std::string> key_unfit(const Public_key &key);

/*
 * A new key pair: the private key at `path` (PEM, PKCS #8, created
 * exclusively with mode 0600), the public key at `path` + ".pub" (PEM,
 * also created exclusively). Neither file may exist; on failure neither is
 * left behind. Returns the public key.
 */
Public_key make_key_pair(const std::string &path);

/// An Ed25519 private key read from a PEM file.
class Signing_key
{
public:
  explicit Signing_key(const std::string &path);
  ~Signing_key();
  Signing_key(const Signing_key &) = delete;
  Signing_key &operator=(const Signing_key &) = delete;

  const Public_key &public_key() const { return _public; }
  /// The signature record of `image` (the bytes the record follows).
  Image_signature sign(std::string_view image) const;
  /// The same for the first `size` bytes of the open file `fd`, mapped.
  Image_signature sign_file(int fd, uint64_t size) const;

private:
  struct Pkey;
  std::unique_ptr<Pkey> _key;
  Public_key _public{};
  std::string _path;
};

/// An Ed25519 public key read from a PEM file (a key new FILE.pub).
Public_key read_public_key(const std::string &path);

/// Whether `rec` is a good signature of `image` by the key it names.
bool signature_valid(const Image_signature &rec, std::string_view image);
