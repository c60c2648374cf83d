/*
 * A loader waiting for an image on its console, as the host sees it: it
 * prints its announcement, checks the offer and every block as the real one
 * does, and misbehaves as its script says. `feed` takes what the host wrote,
 * `take` gives what the loader printed or replied.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <lz4.h>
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
  uint32_t version = Serial_boot::Protocol_version; ///< 1: an older loader
  uint32_t window = Serial_boot::Window_blocks;     ///< blocks it takes in a row
  uint32_t rate = 0;                        ///< the rate it answers a request with; 0: declines
  bool hears_fast = true;                   ///< the host's word at the new rate arrives
  std::optional<std::string> refuse_at_end; ///< refuses the image once it is in
  // Protocol 4 (version Protocol_delta): the board's own pieces, and the fastest rate it sets.
  std::vector<std::string> pieces = { std::string(300, 'L') };
  uint32_t max_rate = 0;
  bool damaged_inventory = false; ///< the inventory's CRC does not match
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

  std::string announce() const
  {
    if (_s.version == Serial_boot::Protocol_version_1)
      return "  " SERIAL_BOOT_ANNOUNCE "\r\n";
    char params[64];
    std::snprintf(params, sizeof(params), SERIAL_BOOT_ANNOUNCE_PARAMS, unsigned(_s.version),
                  unsigned(_s.window));
    return "  " SERIAL_BOOT_ANNOUNCE + std::string(params) + "\r\n";
  }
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

  /// The host waits for a reply: a loader that dropped a damaged block and
  /// what followed it finds the line quiet and asks for the block again.
  void host_waits()
  {
    if (_state == State::stopped)
      {
        _state = State::block;
        return fail_and_ask_now(_why);
      }
    if (_state != State::draining)
      return;
    _out += char(Serial_boot::Reply_block_again);
    _state = State::block;
    _in.clear();
  }

  void feed(const std::string &bytes)
  {
    for (char c : bytes)
      feed(static_cast<uint8_t>(c));
  }

  // What the host did.
  unsigned offers = 0;
  unsigned blocks_received = 0;
  unsigned stray_bytes = 0;     ///< bytes while the loader was not listening
  unsigned dropped_bytes = 0;   ///< bytes behind a damaged block
  uint32_t offered_rate = 0;    ///< what the last offer asked for
  uint32_t offered_version = 0; ///< protocol 4 and later: the last delta offer's version
  std::vector<uint32_t> probes; ///< protocol 4: the rates of the inventory-only offers
  std::string stream;           ///< protocol 4: the segment stream of the last transfer
  bool heard_fast = false;      ///< the host's word at the new rate came
  std::string image;            ///< the image of the last complete transfer
  bool entered = false;         ///< the digest matched

  void print(const std::string &text) { _out += text; }

private:
  enum class State
  {
    offer,
    confirm,
    block,
    draining,
    stopped,
    deaf
  };

  Loader_script _s;
  State _state = State::offer;
  std::string _out, _in, _why;

  void fail_and_ask_now(const std::string &why)
  {
    _state = State::offer;
    _out += why;
    if (_s.ask_again)
      _out += announce();
    else
      _state = State::deaf;
    _in.clear();
  }
  Serial_boot::Offer _offer = {};
  Serial_boot::Offer_delta _delta = {};
  bool _plain = true; ///< the last offer was of a whole image
  uint32_t _block = 0;
  unsigned _damaged = 0; ///< failed checks of this block in a row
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
    if (_state == State::block && _s.version != Serial_boot::Protocol_version_1)
      {
        // Blocks of its window may still come: dropped until the host waits.
        _state = State::stopped;
        _why = why;
        _in.clear();
        return;
      }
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
    if (_state == State::draining || _state == State::stopped)
      {
        ++dropped_bytes;
        return;
      }
    _in += static_cast<char>(c);
    if (_state == State::offer && _in.size() == offer_size())
      take_offer();
    else if (_state == State::confirm && _in.size() == 4)
      take_confirm();
    else if (_state == State::block && _in.size() == block_len() + 4)
      take_block();
  }

  size_t offer_size() const
  {
    // A loader of protocol 4 or 5 takes a version 2 offer too: the version word says which.
    bool delta_loader = _s.version >= Serial_boot::Protocol_delta;
    if (delta_loader && _in.size() >= 8
        && (uint8_t(_in[4]) < Serial_boot::Protocol_delta || uint8_t(_in[4]) > _s.version))
      return sizeof(Serial_boot::Offer);
    if (delta_loader)
      return sizeof(Serial_boot::Offer_delta);
    return _s.version == Serial_boot::Protocol_version_1 ? size_t{ Serial_boot::Offer_v1_size }
                                                         : sizeof(Serial_boot::Offer);
  }

  void take_confirm()
  {
    uint32_t word;
    std::memcpy(&word, _in.data(), 4);
    _in.clear();
    _state = State::block;
    heard_fast = _s.hears_fast && word == Serial_boot::Rate_confirm;
    if (heard_fast)
      _out += char(Serial_boot::Reply_rate_ok);
    if (!_plain)
      _out += inventory();
  }

  std::string inventory() const
  {
    Serial_boot::Inventory_head h = { Serial_boot::Inventory_magic, uint32_t(_s.pieces.size()) };
    std::string inv(reinterpret_cast<const char *>(&h), sizeof(h));
    uint32_t at = 0;
    for (const std::string &p : _s.pieces)
      {
        Serial_boot::Piece rec = { at, uint32_t(p.size()), {} };
        std::string hex = md5_hex(p);
        for (unsigned i = 0; i < 16; ++i)
          rec.md5[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
        inv.append(reinterpret_cast<const char *>(&rec), sizeof(rec));
        at += uint32_t(p.size());
      }
    uint32_t sum = crc(inv) ^ (_s.damaged_inventory ? 1u : 0u);
    return inv.append(reinterpret_cast<const char *>(&sum), 4);
  }

  /* Protocol 4: the offer of the assembled image; the blocks carry the segment stream. */
  void take_delta_offer()
  {
    ++offers;
    Serial_boot::Offer_delta o;
    std::memcpy(&o, _in.data(), sizeof(o));
    _in.clear();
    offered_rate = o.rate;
    offered_version = o.version;
    if (o.magic != Serial_boot::Offer_magic
        || o.crc != crc(std::string(reinterpret_cast<const char *>(&o), sizeof(o) - 4)))
      return fail_and_ask("serial boot: a garbled offer\r\n");
    uint32_t rate = o.rate && o.rate <= _s.max_rate ? o.rate : 0;
    std::string ready = char(Serial_boot::Reply_ready)
                        + std::string(reinterpret_cast<const char *>(&rate), 4);
    if (o.flags & Serial_boot::Offer_flag_inventory_only)
      {
        probes.push_back(o.rate);
        _out += ready + inventory() + announce();
        return;
      }
    _delta = o;
    _plain = false;
    _offer.size = o.stream_size;
    std::memcpy(_offer.md5, o.md5, 16);
    _out += ready;
    _block = 0;
    stream.clear();
    _state = rate ? State::confirm : State::block;
    if (!rate)
      _out += inventory();
  }

  /* The image the stream makes, or nothing when a record does not fit. */
  std::optional<std::string> assemble() const
  {
    std::string img;
    for (size_t at = 0; at < stream.size();)
      {
        Serial_boot::Segment r;
        if (stream.size() - at < sizeof(r))
          return std::nullopt;
        std::memcpy(&r, stream.data() + at, sizeof(r));
        at += sizeof(r);
        if (r.kind == Serial_boot::Segment_piece)
          {
            if (r.arg >= _s.pieces.size() || _s.pieces[r.arg].size() != r.size)
              return std::nullopt;
            img += _s.pieces[r.arg];
            continue;
          }
        std::string dict;
        if (r.kind == Serial_boot::Segment_lz4_dict
            && _delta.version >= Serial_boot::Protocol_delta_dict)
          {
            Serial_boot::Dict_ref d;
            if (stream.size() - at < sizeof(d))
              return std::nullopt;
            std::memcpy(&d, stream.data() + at, sizeof(d));
            at += sizeof(d);
            if (d.piece >= _s.pieces.size() || d.size == 0 || d.size > Serial_boot::Dict_max
                || d.offset > _s.pieces[d.piece].size()
                || d.size > _s.pieces[d.piece].size() - d.offset)
              return std::nullopt;
            dict = _s.pieces[d.piece].substr(d.offset, d.size);
            r.kind = Serial_boot::Segment_lz4;
          }
        if (r.arg > stream.size() - at)
          return std::nullopt;
        std::string out(r.size, '\0');
        if (r.kind == Serial_boot::Segment_stored && r.arg == r.size)
          out = stream.substr(at, r.size);
        else if (r.kind != Serial_boot::Segment_lz4
                 || LZ4_decompress_safe_usingDict(stream.data() + at, out.data(), int(r.arg),
                                                  int(r.size), dict.data(), int(dict.size()))
                      != int(r.size))
          return std::nullopt;
        img += out;
        at += r.arg;
      }
    return img;
  }

  void take_offer()
  {
    if (offer_size() == sizeof(Serial_boot::Offer_delta))
      return take_delta_offer();
    _plain = true;
    ++offers;
    size_t n = offer_size();
    std::memcpy(&_offer, _in.data(), n);
    uint32_t sum;
    std::memcpy(&sum, _in.data() + n - 4, 4);
    _offer.rate = n == sizeof(_offer) ? _offer.rate : 0;
    offered_rate = _offer.rate;
    if (_offer.magic != Serial_boot::Offer_magic
        || (_offer.version != _s.version && _s.version < Serial_boot::Protocol_delta)
        || sum != crc(_in.substr(0, n - 4)) || !_offer.size)
      return fail_and_ask("serial boot: a garbled offer\r\n");
    _in.clear();
    if (_s.refuse)
      {
        _out += char(Serial_boot::Reply_refused) + ("Q7 serial boot: " + *_s.refuse) + "\r\n";
        _state = State::deaf;
        return;
      }
    _out += char(Serial_boot::Reply_ready);
    _block = 0;
    image.clear();
    _state = State::block;
    if (_s.version == Serial_boot::Protocol_version_1)
      return;
    uint32_t rate = _offer.rate ? _s.rate : 0;
    _out.append(reinterpret_cast<const char *>(&rate), 4);
    if (rate)
      _state = State::confirm;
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
        if (_s.version == Serial_boot::Protocol_version_1)
          _out += char(Serial_boot::Reply_block_again);
        else if (++_damaged > Serial_boot::Block_retries)
          {
            _out += char(Serial_boot::Reply_refused)
                    + std::string("Q7 serial boot: block damaged too often: transfer given up\r\n");
            _state = State::deaf;
          }
        else
          _state = State::draining;
        return;
      }
    _damaged = 0;
    (_plain ? image : stream) += data;
    _out += char(Serial_boot::Reply_block_ok);
    if (++_block * uint64_t(Serial_boot::Block_size) < _offer.size)
      return;
    if (!_plain)
      {
        std::optional<std::string> made = assemble();
        if (!made)
          {
            _out += char(Serial_boot::Reply_refused)
                    + std::string("Q7 serial boot: refused: a segment does not fit\r\n");
            _state = State::deaf;
            return;
          }
        image = *made;
      }
    std::string md5 = md5_hex(image);
    bool good = !_s.bad_digests && md5_matches(md5);
    if (_s.bad_digests)
      --_s.bad_digests;
    if (good && _s.refuse_at_end)
      {
        _out += char(Serial_boot::Reply_refused) + ("Q7 serial boot: " + *_s.refuse_at_end)
                + "\r\n";
        _state = State::deaf;
        return;
      }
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
