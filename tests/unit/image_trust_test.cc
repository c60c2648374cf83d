/*
 * The serial boot's verdict on a received image against the keys of the
 * loader's own attribute block: a table of images (unsigned, signed, signed
 * and then changed, a record that does not end the image) against blocks
 * that trust no key, the signer's key, another key, or a damaged record
 * (no key, or a key of small order or not canonically encoded, against an
 * image whose signature needs no secret).
 * The signed image is signed_image.h's.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hex_bytes.h"
#include "image_trust.h"
#include "mod_info.h"
#include "sha512.h"
#include "signed_image.h"

namespace {

const char Test2_key[] = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c";

const char Identity[] = "0100000000000000000000000000000000000000000000000000000000000000";
const char Order8[] = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a";
const char Y_p_plus_1[] = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

/// The image with a signature that needs no secret: by `key`, R = the
/// neutral point, S = 0 (for the neutral point as key it verifies).
Bytes forged_image(const char *key)
{
  Bytes img = unsigned_image();
  Image_signature rec = {};
  std::memcpy(rec.magic, IMAGE_SIGNATURE_MAGIC, sizeof(rec.magic));
  Bytes k = unhex(key);
  std::memcpy(rec.key, k.data(), sizeof(rec.key));
  rec.signature[0] = 1;
  const uint8_t *p = reinterpret_cast<const uint8_t *>(&rec);
  img.insert(img.end(), p, p + sizeof(rec));
  return img;
}

/// An attribute block as the image tool writes it, with `values` as trust records.
Bytes attribute_block(const std::vector<std::string> &values)
{
  Bytes b = { 'A', 'T', 'T', 'R' };
  auto record = [&b](const std::string &k, const std::string &v) {
    b.push_back(Mod_attr_tag);
    b.push_back(static_cast<uint8_t>(k.size()));
    b.push_back(static_cast<uint8_t>(v.size()));
    b.insert(b.end(), k.begin(), k.end());
    b.insert(b.end(), v.begin(), v.end());
  };
  record("q7i:PT", "rpi");
  for (const std::string &v : values)
    record(IMAGE_ATTR_TRUST_KEY, v);
  record("q7i:uefi", "n");
  b.push_back(0);
  return b;
}

const char *verdict(const Bytes &block, const Bytes &image)
{
  Image_trust::Keys keys{ block.data(), block.data() + block.size() };
  return Image_trust::verdict(keys, image.data(), image.size());
}

const char Not_signed[] = "refused: image not signed";
const char No_match[] = "refused: signature does not match a trusted key";
const char No_key[] = "refused: signature does not match a trusted key"
                      " (a damaged trust record: no key)";
const char Small_order[] = "refused: signature does not match a trusted key"
                           " (a damaged trust record: a key of small order)";
const char Not_canonical[] = "refused: signature does not match a trusted key"
                             " (a damaged trust record: a key not canonically encoded)";

TEST(Image_trust, VerdictOnEachImageAgainstEachBlock)
{
  Bytes changed = signed_image();
  changed[0x100] ^= 1;
  Bytes longer = signed_image();
  longer.push_back(0);
  Bytes bad_magic = signed_image();
  bad_magic[512] ^= 1;
  Bytes header_changed = signed_image();
  header_changed[Image_header_end_word] += 4; // no longer ends before the record

  struct Case
  {
    const char *what;
    std::vector<std::string> trusted;
    Bytes image;
    const char *want; // null: entered
  } cases[] = {
    { "no key trusted: unsigned", {}, unsigned_image(), nullptr },
    { "no key trusted: signed", {}, signed_image(), nullptr },
    { "no key trusted: changed", {}, changed, nullptr },
    { "signer trusted: unsigned", { Test1_key }, unsigned_image(), Not_signed },
    { "signer trusted: signed", { Test1_key }, signed_image(), nullptr },
    { "signer trusted second", { Test2_key, Test1_key }, signed_image(), nullptr },
    { "signer trusted: a changed byte", { Test1_key }, changed, No_match },
    { "signer trusted: a byte behind the record", { Test1_key }, longer, Not_signed },
    { "signer trusted: record magic damaged", { Test1_key }, bad_magic, Not_signed },
    { "signer trusted: end word moved", { Test1_key }, header_changed, Not_signed },
    { "another key trusted", { Test2_key }, signed_image(), No_match },
    { "a trust record that is no key", { "not a key" }, signed_image(), No_key },
    { "a trust record in capitals",
      { "D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A" },
      signed_image(),
      No_key },
    // Keys no signature proves anything for: the record is damaged.
    { "no key trusted: forged", {}, forged_image(Identity), nullptr },
    { "the neutral point trusted: forged", { Identity }, forged_image(Identity), Small_order },
    { "an order-8 point trusted: forged", { Order8 }, forged_image(Order8), Small_order },
    { "y = p + 1 trusted: forged", { Y_p_plus_1 }, forged_image(Y_p_plus_1), Not_canonical },
    { "the neutral point trusted: unsigned", { Identity }, unsigned_image(), Not_signed },
    { "the neutral point and the signer trusted",
      { Identity, Test1_key },
      signed_image(),
      nullptr },
    { "the signer and the neutral point trusted: forged",
      { Test1_key, Identity },
      forged_image(Identity),
      Small_order },
  };
  for (const Case &c : cases)
    {
      const char *got = verdict(attribute_block(c.trusted), c.image);
      if (c.want)
        EXPECT_STREQ(got, c.want) << c.what;
      else
        EXPECT_EQ(got, nullptr) << c.what << ": " << got;
    }
}

/*
 * A hash taken while the image came counts when its head is the record's R
 * and key: then the image itself is not hashed again (a hash of other bytes
 * is refused, even over an intact image); with another head the image is.
 */
TEST(Image_trust, AHashTakenBeforeCountsForItsHeadOnly)
{
  Bytes img = signed_image(), changed = signed_image();
  changed[100] ^= 1;
  const Image_signature *rec = image_signature(img.data(), img.size());
  ASSERT_NE(rec, nullptr);
  auto hash_of = [&](const Bytes &image, bool right_head) {
    Image_trust::Signed_hash h;
    std::memcpy(h.head, rec->signature, 32);
    std::memcpy(h.head + 32, rec->key, 32);
    Sha512 sha;
    sha.update(h.head, sizeof(h.head));
    sha.update(image.data(), image.size() - sizeof(Image_signature));
    sha.finish(h.digest);
    if (!right_head)
      h.head[5] ^= 1;
    return h;
  };
  struct Case
  {
    const char *what;
    const Bytes &image;
    Image_trust::Signed_hash hash;
    const char *want;
  };
  const Case cases[] = {
    { "the image's hash", img, hash_of(img, true), nullptr },
    { "a hash of other bytes", img, hash_of(changed, true), No_match },
    { "another head: hashed again", img, hash_of(changed, false), nullptr },
    { "another head, a changed image", changed, hash_of(changed, false), No_match },
  };
  Bytes block = attribute_block({ Test1_key });
  Image_trust::Keys keys{ block.data(), block.data() + block.size() };
  for (const Case &c : cases)
    EXPECT_STREQ(Image_trust::verdict(keys, c.image.data(), c.image.size(), &c.hash), c.want)
      << c.what;
}

/* The walk stays inside the block: a record whose lengths run past its
   end is not read, and a block without its magic trusts nothing. */
TEST(Image_trust, DamagedBlocks)
{
  Bytes block = attribute_block({ Test1_key });
  Bytes cut(block.begin(), block.end() - 30); // the trust record's value runs past the end
  EXPECT_EQ(verdict(cut, unsigned_image()), nullptr);
  Bytes no_magic = block;
  no_magic[0] = 'X';
  EXPECT_EQ(verdict(no_magic, unsigned_image()), nullptr);
  EXPECT_EQ(Image_trust::verdict({ nullptr, nullptr }, unsigned_image().data(), 512), nullptr);
}

}
