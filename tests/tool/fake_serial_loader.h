/*
 * A loader waiting for an image on its console, as the host sees it: it
 * prints its announcement, checks the offer and every block as the real one
 * does, and misbehaves as its script says. `feed` takes what the host wrote,
 * `take` gives what the loader printed or replied.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include <zlib.h>

#include "digest.h"
#include "serial_boot_proto.h"

struct Loader_script
{
  std::string before = "Ignistart loader\r\n"; ///< console text before the first announcement
  std::optional<std::string> refuse;           ///< refuse every offer with this reason
  std::set<uint32_t> noisy_once;               ///< blocks whose first copy fails the check
  std::optional<uint32_t> always_noisy;        ///< a block that never passes
  unsigned bad_digests = 0;                    ///< offers whose digest comes out wrong
  std::optional<uint32_t> silent_at;           ///< no reply from this block on
  std::optional<uint32_t> stop_at; ///< first offer: gives up at this block and asks again
  std::string text_before_reply;   ///< a console line printed before block 0's reply
  bool ask_again = true;           ///< announces itself again after a failure
  bool announces = true;           ///< false: a loader without the serial boot
};

class Fake_serial_loader
{
public:
  explicit Fake_serial_loader(Loader_script s) : _s(std::move(s))
  {
    _out = _s.before + (_s.announces ? announce() : "");
    if (!_s.announces)
      _state = State::deaf;
  }

  static std::string announce() { return "  " SERIAL_BOOT_ANNOUNCE " (3 s)\r\n"; }
  /// The received image's first words, in the same breath as the last reply.
  static std::string entered_text() { return "Ignistart loader, the sent one\r\n"; }

  /// What the loader sent, at most `max` bytes.
  std::string take(size_t max)
  {
    std::string t = _out.substr(0, max);
    _out.erase(0, t.size());
    return t;
  }
  bool idle() const { return _out.empty(); }

  void feed(const std::string &bytes)
  {
    for (char c : bytes)
      feed(static_cast<uint8_t>(c));
  }

  // What the host did.
  unsigned offers = 0;
  unsigned blocks_received = 0;
  unsigned stray_bytes = 0; ///< bytes while the loader was not listening
  std::string image;        ///< the image of the last complete transfer
  bool entered = false;     ///< the digest matched

  void print(const std::string &text) { _out += text; }

private:
  enum class State
  {
    offer,
    block,
    deaf
  };

  Loader_script _s;
  State _state = State::offer;
  std::string _out, _in;
  Serial_boot::Offer _offer = {};
  uint32_t _block = 0;
  std::set<uint32_t> _noisy_done;

  static uint32_t crc(const std::string &s)
  {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef *>(s.data()), uInt(s.size())));
  }

  uint32_t block_len() const
  {
    return std::min<uint32_t>(Serial_boot::Block_size,
                              _offer.size - _block * Serial_boot::Block_size);
  }

  void fail_and_ask(const std::string &why)
  {
    _out += why;
    if (_s.ask_again)
      {
        _out += announce();
        _state = State::offer;
      }
    else
      _state = State::deaf;
    _in.clear();
  }

  void feed(uint8_t c)
  {
    if (_state == State::deaf)
      {
        ++stray_bytes;
        return;
      }
    _in += static_cast<char>(c);
    if (_state == State::offer && _in.size() == sizeof(Serial_boot::Offer))
      take_offer();
    else if (_state == State::block && _in.size() == block_len() + 4)
      take_block();
  }

  void take_offer()
  {
    ++offers;
    std::memcpy(&_offer, _in.data(), sizeof(_offer));
    _in.clear();
    if (_offer.magic != Serial_boot::Offer_magic || _offer.version != Serial_boot::Protocol_version
        || _offer.crc != crc(std::string(reinterpret_cast<char *>(&_offer), 28)) || !_offer.size)
      return fail_and_ask("serial boot: a garbled offer\r\n");
    if (_s.refuse)
      {
        _out += char(Serial_boot::Reply_refused) + *_s.refuse + "\r\n";
        _state = State::deaf;
        return;
      }
    _out += char(Serial_boot::Reply_ready);
    _block = 0;
    image.clear();
    _state = State::block;
  }

  void take_block()
  {
    std::string data = _in.substr(0, block_len());
    uint32_t sum;
    std::memcpy(&sum, _in.data() + data.size(), 4);
    _in.clear();
    ++blocks_received;
    if (_s.silent_at && _block >= *_s.silent_at)
      {
        _state = State::deaf;
        return;
      }
    if (_s.stop_at && _block == *_s.stop_at && offers == 1)
      return fail_and_ask("serial boot: no byte for 1000 ms, transfer stopped\r\n");
    if (_block == 0 && !_s.text_before_reply.empty())
      _out += _s.text_before_reply;
    bool noisy = (_s.noisy_once.count(_block) && _noisy_done.insert(_block).second)
                 || _s.always_noisy == _block;
    if (noisy || sum != crc(data))
      {
        _out += char(Serial_boot::Reply_block_again);
        return;
      }
    image += data;
    _out += char(Serial_boot::Reply_block_ok);
    if (++_block * uint64_t(Serial_boot::Block_size) < _offer.size)
      return;
    std::string md5 = md5_hex(image);
    bool good = !_s.bad_digests && md5_matches(md5);
    if (_s.bad_digests)
      --_s.bad_digests;
    if (good)
      {
        _out += char(Serial_boot::Reply_done) + entered_text();
        entered = true;
        _state = State::deaf;
        return;
      }
    _out += char(Serial_boot::Reply_bad_digest);
    fail_and_ask("serial boot: the image's MD5 digest does not match\r\n");
  }

  bool md5_matches(const std::string &hex) const
  {
    for (unsigned i = 0; i < 16; ++i)
      if (std::stoul(hex.substr(2 * i, 2), nullptr, 16) != _offer.md5[i])
        return false;
    return true;
  }
};
