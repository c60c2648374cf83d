#include <openssl/evp.h>

#include <array>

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
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i)
      {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit)
          c = (c >> 1) ^ (0xedb88320 & -(c & 1));
        t[i] = c;
      }
    return t;
  }();

  const uint64_t field = image_info + offsetof(Image_info, crc32);
  uint32_t crc = 0xffffffff;
  for (uint64_t i = 0; i < loaded.size(); ++i)
    {
      bool in_field = i >= field && i < field + sizeof(Image_info::crc32);
      uint8_t byte = in_field ? 0 : uint8_t(loaded[i]);
      crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
    }
  return ~crc;
}
