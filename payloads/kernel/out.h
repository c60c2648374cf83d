/*
 * Report lines of the checking kernel: "KCHK <item> key=hex ... key=<text>",
 * each ended by "\r\n". Numbers are lower-case hexadecimal without prefix.
 * Characters go to a sink function, so the same code writes to the board's
 * UART and to a string in host tests.
 */
#pragma once

#include <stdint.h>

namespace Kchk {

class Out
{
public:
  using Sink = void (*)(char c);

  explicit Out(Sink sink) : _sink(sink) {}

  /* Starts a line: the tag and the item name, or the item with a value. */
  Out &line(const char *item);
  Out &line(const char *item, uint32_t value);
  Out &kv(const char *key, uint32_t value);
  /* Text values come last on a line: bytes outside 0x20..0x7e and the
     backslash are written as \xNN, at most max bytes, up to the NUL. */
  Out &text(const char *key, const char *value, unsigned max);
  /* The same without a key, right behind what the line holds so far. */
  Out &raw(const char *value, unsigned max);
  void end();

private:
  void put(char c) { _sink(c); }
  void puts(const char *s);
  void hex(uint32_t v);
  void escaped(char c);

  Sink _sink;
};

}
