/* A small output stream library: text, numbers in base 10 or 16, pointers. */
#pragma once

namespace Q7 {

/*
 * The digits of `n` in `base` (2..16, lower case, no prefix), written
 * backwards so that the last one lands just before `end`: at most `max` of
 * them, the lowest. Returns the first digit.
 */
char *digits_backwards(unsigned long long n, unsigned base, char *end, unsigned max);

class IOModifier
{
public:
  int mod;
  bool operator==(IOModifier const &o) const { return mod == o.mod; }
};

extern IOModifier const hex;
extern IOModifier const dec;

class IOBackend
{
public:
  virtual ~IOBackend() {}
  /// Emits exactly `len` characters.
  virtual void write(char const *str, unsigned len) = 0;

  void write(IOModifier m);
  void write(long long n, int len);
  void write(unsigned long long n, int len);
  /// `n` in `base` (2..16), padded in front with `pad` or cut to its last
  /// `len` digits; at most 30 digits, len 0 takes them as they are.
  void write(unsigned long long n, unsigned char base, unsigned char len, char pad);

  int mode() const { return int_mode; }
  void mode(int m) { int_mode = m; }

protected:
  int int_mode = 10;
};

class BasicOStream
{
public:
  constexpr BasicOStream() = default;
  explicit BasicOStream(IOBackend *b) : iob(b) {}

  IOBackend *backend() const { return iob; }

  BasicOStream &operator<<(char const *s);
  BasicOStream &operator<<(char c);
  BasicOStream &operator<<(IOModifier m);
  BasicOStream &operator<<(int n) { return sig(n); }
  BasicOStream &operator<<(long n) { return sig(n); }
  BasicOStream &operator<<(long long n) { return sig(n); }
  BasicOStream &operator<<(unsigned n) { return uns(n); }
  BasicOStream &operator<<(unsigned long n) { return uns(n); }
  BasicOStream &operator<<(unsigned long long n) { return uns(n); }
  BasicOStream &operator<<(void const *p);

private:
  BasicOStream &sig(long long n)
  {
    if (iob)
      iob->write(n, -1);
    return *this;
  }
  BasicOStream &uns(unsigned long long n)
  {
    if (iob)
      iob->write(n, -1);
    return *this;
  }

  IOBackend *iob = nullptr;
};

}
