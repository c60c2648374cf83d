#include <openssl/evp.h>

#include <memory>

#include "digest.h"
#include "error.h"

std::string md5_hex(std::string_view data)
{
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr)
      || !EVP_DigestUpdate(ctx.get(), data.data(), data.size())
      || !EVP_DigestFinal_ex(ctx.get(), md, &len))
    fail("md5", "the digest library failed");

  static const char hex[] = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i)
    {
      s += hex[md[i] >> 4];
      s += hex[md[i] & 15];
    }
  return s;
}
