/*
 * Computes MD5 digests through OpenSSL and the loader's CRC-32 through zlib. An Md5 takes any
 * number of update calls and then one hex, which ends it; md5_hex does all of this for a single
 * buffer. An OpenSSL call that fails ends in library_failed, which throws Tool_error.
 */
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>

#include "digest.h"
#include "error.h"
#include "mod_info.h"

struct Md5::Ctx
{
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(ctx); }
};

namespace {

[[noreturn]] void library_failed()
{
  fail("md5", "the digest library failed");
}

}

Md5::Md5() : _ctx(std::make_unique<Ctx>())
{
  if (!_ctx->ctx || !EVP_DigestInit_ex(_ctx->ctx, EVP_md5(), nullptr))
    library_failed();
}

// Defined here because unique_ptr needs the complete Ctx to delete it.
Md5::~Md5() = default;

void Md5::update(std::string_view data)
{
  if (!EVP_DigestUpdate(_ctx->ctx, data.data(), data.size()))
    library_failed();
}

std::string Md5::hex()
{
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!EVP_DigestFinal_ex(_ctx->ctx, md, &len))
    library_failed();

  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i)
    {
      // High half first: 0xa7 becomes "a7".
      s += digits[md[i] >> 4];
      s += digits[md[i] & 15];
    }
  return s;
}

std::string md5_hex(std::string_view data)
{
  Md5 md5;
  md5.update(data);
  return md5.hex();
}

uint32_t loader_crc32(std::string_view loaded, uint64_t image_info)
{
  const uint64_t field = image_info + offsetof(Image_info, crc32);
  const Bytef *data = reinterpret_cast<const Bytef *>(loaded.data());
  const Bytef zero[sizeof(Image_info::crc32)] = {};
  auto run = [](uLong crc, const Bytef *p, uint64_t n) {
    for (; n;)
      {
        // zlib's length type is narrower than 64 bits, so large inputs go in pieces of at most 1
        // GiB.
        uInt chunk = static_cast<uInt>(std::min<uint64_t>(n, 1u << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        n -= chunk;
      }
    return crc;
  };
  uLong crc = crc32(0, Z_NULL, 0);
  if (field >= loaded.size())
    return static_cast<uint32_t>(run(crc, data, loaded.size()));
  // The end of the data may cut the field: with 2 bytes left from its start, 2 zeros are counted
  // and nothing follows them.
  uint64_t in_field = std::min<uint64_t>(sizeof(zero), loaded.size() - field);
  crc = run(crc, data, field);
  crc = run(crc, zero, in_field);
  crc = run(crc, data + field + in_field, loaded.size() - field - in_field);
  return static_cast<uint32_t>(crc);
}
