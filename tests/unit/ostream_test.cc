/*
 * Checks number formatting, base switching and stream binding of the output layer. The first tests
 * use a backend that appends each piece of text to a string, either directly or under a
 * BasicOStream, and compare that string. The Iostream tests work on the global streams, whose
 * state outlives a test, so each calls iostream_init() first.
 */
#include <string>

#include <gtest/gtest.h>

#include "basic_ostream.h"
#include "host_runtime.h"
#include "iostream.h"

namespace {

// The using-declaration brings back the base class's other write() overloads, for numbers and
// modifiers, which the override would otherwise hide.
struct Recording_backend : Q7::IOBackend
{
  void write(char const *s, unsigned len) override
  {
    out.append(s, len);
    ++calls;
  }
  using Q7::IOBackend::write;
  std::string out;
  int calls = 0;
};

}

TEST(IOBackend, padded_number_writer)
{
  struct Case
  {
    unsigned long long n;
    unsigned char base, len;
    char fill;
    const char *out;
  };
  // A length below the digit count keeps the lowest digits, so 0x1234 with length 2 gives "34";
  // length 0 takes the digits the number needs, up to 30.
  const Case cases[] = {
    { 0x1234, 16, 6, '0', "001234" },
    { 0x1234, 16, 2, '0', "34" },
    { 0x1234, 16, 0, '0', "1234" },
    { 0, 16, 3, ' ', "  0" },
    { 0, 10, 0, ' ', "0" },
    { 5, 2, 8, '0', "00000101" },
    { ~0ull, 2, 0, '0', "111111111111111111111111111111" }, // its 30 lowest digits
    { 7, 10, 40, '.',
      "............................."
      "7" }, // length counts as 30
  };
  for (auto const &c : cases)
    {
      Recording_backend b;
      b.write(c.n, c.base, c.len, c.fill);
      EXPECT_EQ(b.out, c.out) << "n=" << c.n << " base=" << int(c.base) << " len=" << int(c.len);
      EXPECT_EQ(b.calls, 1) << "one call per number";
    }
}

TEST(IOBackend, numbers_in_the_current_base)
{
  Recording_backend b;
  Q7::BasicOStream os(&b);
  // The smallest long long is spelled as a subtraction because its magnitude does not fit the
  // type. In hex a negative number is sign and magnitude: -255 gives "-ff".
  os << 0 << " " << -42 << " " << 42u << " " << (-9223372036854775807ll - 1) << " "
     << 18446744073709551615ull << Q7::hex << " " << 255 << " " << -255 << " " << 0xdeadbeefu
     << Q7::dec << " " << 10;
  EXPECT_EQ(b.out, "0 -42 42 -9223372036854775808 18446744073709551615 ff -ff deadbeef 10");
}

TEST(IOBackend, unknown_modifier_keeps_the_base)
{
  Recording_backend b;
  b.write(Q7::hex);
  b.write(Q7::IOModifier{ 3 });
  EXPECT_EQ(b.mode(), 16);
}

TEST(BasicOStream, pointer_goes_out_in_hex_and_keeps_the_base)
{
  Recording_backend b;
  Q7::BasicOStream os(&b);
  // The 16 behind the pointer would come out as "10" if hex were left on.
  os << reinterpret_cast<void *>(0xbeef0) << " " << 16;
  EXPECT_EQ(b.out, "beef0 16");
}

TEST(BasicOStream, an_unbound_stream_writes_nothing)
{
  Q7::BasicOStream os;
  os << "text" << 5 << Q7::hex << static_cast<void *>(nullptr); // must not crash
  EXPECT_EQ(os.backend(), nullptr);
}

TEST(Iostream, init_binds_both_streams_once)
{
  Q7::iostream_init();
  Q7::IOBackend *b = Q7::cout.backend();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Q7::cerr.backend(), b);
  Q7::iostream_init();
  EXPECT_EQ(Q7::cout.backend(), b);
}

TEST(Iostream, delete_report_names_object_and_size_and_ends_in_decimal)
{
  Q7::iostream_init();
  // Starting in hex makes the last check prove that report_delete() itself goes back to decimal.
  Q7::cerr << Q7::hex;
  std::string out = loader_output([] {
    Q7::report_delete(reinterpret_cast<void *>(0x2000), 8, true);
    Q7::report_delete(reinterpret_cast<void *>(0xabc), 0, false);
  });
  EXPECT_EQ(out, "cxa pure delete operator called for object @2000 size 8\n"
                 "cxa pure delete operator called for object @abc\n");
  EXPECT_EQ(Q7::cerr.backend()->mode(), 10);
}
