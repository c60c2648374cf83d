/*
 * Makes, reads and uses Ed25519 keys through OpenSSL. Key files go through two helpers: one reads
 * PEM and accepts Ed25519 keys only, the other creates a file exclusively and removes it again if
 * writing fails. A Signing_key loads its private key once, derives the public half from it and
 * puts that half into each record it signs, so checking a record needs only the record and the
 * image. Such a check shows that the record matches the key it names; whether to trust that key is
 * a separate question.
 */
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ed25519.h"
#include "error.h"
#include "signing.h"

namespace {

struct Pkey_free
{
  void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
using Pkey_ptr = std::unique_ptr<EVP_PKEY, Pkey_free>;

struct Md_ctx
{
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  ~Md_ctx() { EVP_MD_CTX_free(ctx); }
};

/// OpenSSL's first reason, or `what` when it gives none.
std::string library_reason(const char *what)
{
  // Takes the oldest queued error and drops the rest, so that a later message cannot pick up a
  // stale reason.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (!e)
    return what;
  char buf[256];
  ERR_error_string_n(e, buf, sizeof(buf));
  return std::string(what) + " (" + buf + ")";
}

Public_key public_of(EVP_PKEY *k, const std::string &path)
{
  Public_key pub;
  size_t n = pub.size();
  // `n` goes in as the room in the buffer and comes back as the length written; both must be the
  // full 32 bytes.
  if (EVP_PKEY_get_raw_public_key(k, pub.data(), &n) != 1 || n != pub.size())
    fail(path, library_reason("cannot read the public key"));
  return pub;
}

/// The PEM file at `path`, read by `read(FILE *)`; ED25519 keys only.
template <typename R>
Pkey_ptr read_pem(const std::string &path, const char *what, R read)
{
  FILE *f = std::fopen(path.c_str(), "re");
  if (!f)
    fail(path, std::string("cannot read the ") + what + ": " + std::strerror(errno));
  // Closed before the result is looked at, so that the failures below do not leak the file.
  Pkey_ptr k(read(f));
  std::fclose(f);
  if (!k)
    fail(path, library_reason((std::string("not a PEM ") + what).c_str()));
  // The PEM readers accept other key types too, such as RSA; the fixed 32-byte key fields rely on
  // this check.
  if (EVP_PKEY_get_base_id(k.get()) != EVP_PKEY_ED25519)
    fail(path, std::string("not an Ed25519 ") + what);
  return k;
}

/// Creates `path` exclusively with `mode` and writes `pem(FILE *)` into it.
template <typename W>
void write_new(const std::string &path, mode_t mode, W pem)
{
  // O_EXCL refuses a path that exists, even as a dangling symbolic link. So each unlink() below
  // removes only a file that this call created.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0)
    fail(path, std::string("cannot create the key file: ") + std::strerror(errno));
  // The mode as asked, whatever the umask: the private key for its owner only.
  FILE *f = fchmod(fd, mode) == 0 ? fdopen(fd, "w") : nullptr;
  if (!f)
    {
      // Saved first, because close() and unlink() may change errno.
      int err = errno;
      close(fd);
      unlink(path.c_str());
      fail(path, std::string("cannot write the key file: ") + std::strerror(err));
    }
  // fclose() writes out what is still buffered, so a full disk may show only there; it counts as a
  // failure like one of `pem` itself.
  bool ok = pem(f) == 1;
  if (std::fclose(f) != 0)
    ok = false;
  if (!ok)
    {
      unlink(path.c_str());
      fail(path, library_reason("cannot write the key file"));
    }
}

}

std::string key_hex(const Public_key &key)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : key)
    {
      s += digits[b >> 4];
      s += digits[b & 15];
    }
  return s;
}

std::optional<Public_key> key_from_hex(std::string_view hex)
{
  // Upper case is refused, which leaves each key a single spelling. After this check std::stoul()
  // sees two valid digits each time and cannot throw.
  if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return std::nullopt;
  Public_key k;
  for (size_t i = 0; i < k.size(); ++i)
    k[i] = static_cast<uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  return k;
}

std::optional<std::string> key_unfit(const Public_key &key)
{
  switch (Ed25519::key_fault(key.data()))
    {
    case Ed25519::Key_fault::Fit: return std::nullopt;
    case Ed25519::Key_fault::Small_order: return "a point of small order: anyone can sign for it";
    case Ed25519::Key_fault::Not_canonical:
      return "not a canonical encoding (y is not below 2^255 - 19)";
    case Ed25519::Key_fault::No_point: break;
    }
  return "not a point of the curve: no signature verifies for it";
}

Public_key make_key_pair(const std::string &path)
{
  std::string pub_path = path + ".pub";
  struct stat st;
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent and skips the directory checks. They only give a clearer
  // message; the exclusive creation in write_new() decides.
  if (!dir.empty() && stat(dir.c_str(), &st) != 0 && errno == ENOENT)
    fail(path, "cannot create the key file: the directory " + dir + " does not exist (mkdir -p "
                 + dir + " makes it)");
  if (!dir.empty() && stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    fail(path, "cannot create the key file: " + dir + " is no directory");
  // lstat() also finds a dangling link. Looking before the key is made avoids writing a private
  // key only to remove it again.
  if (lstat(pub_path.c_str(), &st) == 0)
    fail(pub_path, "cannot create the key file: File exists");

  EVP_PKEY *raw = nullptr;
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  bool made = ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &raw) == 1;
  EVP_PKEY_CTX_free(ctx);
  // `raw` is still null when no key was made; the pointer then frees nothing.
  Pkey_ptr key(raw);
  if (!made)
    fail(path, library_reason("cannot make a key"));

  // The null cipher writes the key without a passphrase, so the file mode is what keeps others
  // from reading it.
  write_new(path, 0600, [&](FILE *f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  try
    {
      write_new(pub_path, 0644, [&](FILE *f) { return PEM_write_PUBKEY(f, key.get()); });
    }
  catch (const Tool_error &)
    {
      // write_new() has cleaned up its own file; the private key written before it must go too, so
      // that no half pair stays behind.
      unlink(path.c_str());
      throw;
    }
  return public_of(key.get(), path);
}

struct Signing_key::Pkey
{
  Pkey_ptr key;
};

Signing_key::Signing_key(const std::string &path) : _key(std::make_unique<Pkey>()), _path(path)
{
  _key->key = read_pem(path, "private key",
                       [](FILE *f) { return PEM_read_PrivateKey(f, nullptr, nullptr, nullptr); });
  // Derived from the private key, not read from the ".pub" file, so the two halves cannot
  // disagree.
  _public = public_of(_key->key.get(), path);
}

// Defined here because unique_ptr needs the complete Pkey to delete it, and the header only
// declares that type.
Signing_key::~Signing_key() = default;

Image_signature Signing_key::sign(std::string_view image) const
{
  Image_signature rec;
  std::memcpy(rec.magic, IMAGE_SIGNATURE_MAGIC, sizeof(rec.magic));
  std::memcpy(rec.key, _public.data(), sizeof(rec.key));
  size_t n = sizeof(rec.signature);
  Md_ctx c;
  // The digest stays null because Ed25519 does its own hashing. It signs in one call, so the whole
  // image must be in memory in one piece.
  if (!c.ctx || EVP_DigestSignInit(c.ctx, nullptr, nullptr, nullptr, _key->key.get()) != 1
      || EVP_DigestSign(c.ctx, rec.signature, &n,
                        reinterpret_cast<const unsigned char *>(image.data()), image.size())
           != 1
      || n != sizeof(rec.signature))
    fail(_path, library_reason("cannot sign the image"));
  return rec;
}

Image_signature Signing_key::sign_file(int fd, uint64_t size) const
{
  // An empty image takes the failure path, as mmap() cannot map 0 bytes. The file must hold at
  // least `size` bytes: touching a mapped page wholly past its end raises SIGBUS.
  void *m = size ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (m == MAP_FAILED)
    fail(_path, std::string("cannot read the image back to sign it: ") + std::strerror(errno));
  // sign() may leave by an exception; the destructor unmaps the image then too.
  struct Unmap
  {
    void *m;
    uint64_t size;
    ~Unmap() { munmap(m, size); }
  } unmap{ m, size };
  return sign(std::string_view(static_cast<const char *>(m), size));
}

Public_key read_public_key(const std::string &path)
{
  Pkey_ptr k = read_pem(path, "public key",
                        [](FILE *f) { return PEM_read_PUBKEY(f, nullptr, nullptr, nullptr); });
  return public_of(k.get(), path);
}

bool signature_valid(const Image_signature &rec, std::string_view image)
{
  Pkey_ptr k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, rec.key, sizeof(rec.key)));
  Md_ctx c;
  bool ok = k && c.ctx && EVP_DigestVerifyInit(c.ctx, nullptr, nullptr, nullptr, k.get()) == 1
            && EVP_DigestVerify(c.ctx, rec.signature, sizeof(rec.signature),
                                reinterpret_cast<const unsigned char *>(image.data()), image.size())
                 == 1;
  // A signature that does not match is an ordinary answer here; its queued errors must not turn up
  // in a later library_reason().
  ERR_clear_error();
  return ok;
}
