/*
 * A signed image for the tests of the signature check: a 512-byte pattern
 * with an image header, signed with RFC 8032's TEST 1 key (by OpenSSL,
 * once), its signature record behind it.
 */
#pragma once

#include <cstring>

#include "hex_bytes.h"
#include "mod_info.h"

inline constexpr char Test1_key[] =
  "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr char Test1_signature[] =
  "3c68cbffc310f7a92b18354e8b15fbda114944f9c3cfb410ae93908ce43cab40"
  "376697a091aee26c598b5bc962d5205422eada2fe0fd79da8712ef1803c45001";

inline Bytes unsigned_image()
{
  Bytes img(512);
  for (unsigned i = 0; i < img.size(); ++i)
    img[i] = static_cast<uint8_t>(i * 13 + 5);
  auto put = [&](unsigned at, uint32_t v) { std::memcpy(&img[at], &v, 4); };
  put(Image_header_magic_word, Image_header_magic);
  put(Image_header_link_word, Image_load_addr);
  put(Image_header_end_word, Image_load_addr + 512);
  return img;
}

inline Bytes signed_image()
{
  Bytes img = unsigned_image();
  Image_signature rec;
  std::memcpy(rec.magic, IMAGE_SIGNATURE_MAGIC, sizeof(rec.magic));
  Bytes key = unhex(Test1_key), sig = unhex(Test1_signature);
  std::memcpy(rec.key, key.data(), sizeof(rec.key));
  std::memcpy(rec.signature, sig.data(), sizeof(rec.signature));
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&rec);
  img.insert(img.end(), p, p + sizeof(rec));
  return img;
}
