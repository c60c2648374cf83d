/*
 * The host's side of the serial boot: a new image for a loader that waits on
 * its console ("-serialboot"). The frames are in serial_boot_proto.h; this
 * side waits for the announcement, offers the image in the loader's protocol
 * version, asks for a faster line, keeps the loader's window of blocks on the
 * line and reads every reply.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delta.h"
#include "error.h"
#include "serial_boot_proto.h"

/// A byte channel to the board's console.
class Serial_channel
{
public:
  enum : long
  {
    Closed = -1
  };

  virtual ~Serial_channel() = default;
  /// Up to `max` bytes of what has arrived, waiting at most `timeout_ms`
  /// for the first: their count, 0 when the time ran out, Closed at the end.
  virtual long read(uint8_t *buf, size_t max, unsigned timeout_ms) = 0;
  /// All `n` bytes, or a Tool_error.
  virtual void write(const uint8_t *buf, size_t n) = 0;
  /// Once everything written has left: the line at `baud`. A channel without
  /// a line rate (a socket to an emulator) has nothing to do.
  virtual void set_rate(unsigned /*baud*/) {}
  /// Drops what was written and has not left yet (the blocks queued behind a
  /// refusal), so that set_rate() need not wait for them at the old rate.
  virtual void discard_output() {}
};

/// A serial device, a pseudo-terminal or a socket: poll(2), read(2), write(2).
class Fd_channel : public Serial_channel
{
public:
  explicit Fd_channel(int fd) : _fd(fd) {}
  long read(uint8_t *buf, size_t max, unsigned timeout_ms) override;
  void write(const uint8_t *buf, size_t n) override;
  /// A terminal device at `baud` (raw 8N1); anything else stays as it is.
  void set_rate(unsigned baud) override;
  void discard_output() override;

private:
  int _fd;
};

struct Send_options
{
  /// When set, the whole session ends by then with Send_timed_out, whatever
  /// it is waiting for (the caller's overall time limit).
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// How long to wait for the first announcement; negative: for ever.
  long announce_timeout_ms = -1;
  /// How long the loader may take for a reply; the final digest check gets
  /// Digest_ms_per_mib more per MiB (the loader digests with its caches off),
  /// and Signature_ms_per_mib more for a signed image (its SHA-512).
  unsigned reply_timeout_ms = 3000;
  /// How long the loader may take to answer at the new rate. A real line
  /// answers at once, and a longer wait than the loader's own would miss its
  /// return to the console's rate; an emulator on a busy machine needs more.
  unsigned rate_confirm_ms = Serial_boot::Rate_confirm_ms;
  /// How often the image is offered in all (the loader asks again after a
  /// bad digest or a transfer that stopped; a refusal ends the sending).
  unsigned offers = 3;
  /// The rate to ask a loader of protocol 2 or later for; 0: stay at the console's.
  unsigned fast_rate = 0;
  /// The rates to try in turn with a loader of the delta transfer, the first
  /// one it can set wins; empty: fast_rate alone.
  std::vector<unsigned> delta_rates;
  /// With a loader of the delta transfer: reuse the board's pieces among
  /// `pieces`, compress the rest. Both false: the plain transfer.
  bool delta = true, compress = true;
  /// The ranges of the image that may equal a piece of the board's image
  /// (the loader part and the payloads, delta_ranges()).
  std::vector<Delta::Range> pieces;
  /// The board's image file (`send --base`), mapped: with a loader of
  /// protocol 5, a module that matches no piece goes compressed against its
  /// older copy in it, where the board's inventory confirms that copy. Empty:
  /// none.
  std::string_view base;
  /// The base's module payloads with their roles and names (delta_ranges()).
  std::vector<Delta::Range> base_modules;
  /// Stop once the plan is known: no image is sent.
  bool dry_run = false;
  /// The console's rate, which the line returns to.
  unsigned console_rate = 115200;

  /// The console's text: everything the loader prints that is no reply.
  std::function<void(std::string_view)> console;
  /// After every block: bytes sent and accepted, of `total`.
  std::function<void(uint32_t sent, uint32_t total)> progress;
  /// A line about the transfer (a block sent again, a new offer).
  std::function<void(const std::string &)> note;
  /// Before the first block: what is sent, at which rate.
  std::function<void(const struct Send_plan &)> plan;
};

/// What a transfer sends, known once the loader has announced itself (and,
/// for the delta transfer, named its pieces).
struct Send_plan
{
  uint32_t version;    ///< the protocol spoken
  uint64_t image;      ///< bytes of the image
  uint64_t reused;     ///< image bytes the board has already
  uint64_t on_line;    ///< bytes the blocks carry (the image, or the segment stream)
  unsigned rate;       ///< the rate asked for; 0: the console's
  uint32_t pieces = 0; ///< pieces the board named
  uint64_t dict = 0;   ///< image bytes compressed against the board's older copies
};

/// What went over the line, counted by the host.
struct Send_figures
{
  uint64_t sent = 0, received = 0; ///< bytes written and read
  unsigned turnarounds = 0;        ///< waits for the loader with nothing of the host in flight
  double line_seconds = 0;         ///< every byte at 10 bits and the rate it went at
  unsigned rate = 0;               ///< the rate of the block phase
};

enum : unsigned
{
  Digest_ms_per_mib = 2000,
  /// SHA-512 costs the loader 13 times the instructions of MD5 per byte.
  Signature_ms_per_mib = 13 * Digest_ms_per_mib
};

/// The session ran past Send_options::deadline.
struct Send_timed_out : Tool_error
{
  using Tool_error::Tool_error;
};

/// Sends `image` to a loader on `ch`. Returns when the loader has accepted
/// its digest and enters the image (or, dry run, once the plan is known);
/// fails with a Tool_error ("send: ...") that gives the reason otherwise.
Send_figures send_image(Serial_channel &ch, std::string_view image, const Send_options &opt);

/// The offer of the delta transfer (`version` 4 or 5) for the assembled
/// `image`: its segment stream's size and the flags (Offer_flag_*).
std::string serial_boot_delta_offer(std::string_view image, uint32_t rate, uint32_t stream_size,
                                    uint32_t flags, uint32_t version = Serial_boot::Protocol_delta);

/// The segment records and their bytes, as the loader reads them.
std::string segment_stream(const std::vector<Delta::Segment> &segments);

/// The offer frame for `image` (magic, version, size, MD5, [rate, [signature head,]] CRC-32).
std::string serial_boot_offer(std::string_view image,
                              uint32_t version = Serial_boot::Protocol_version, uint32_t rate = 0);

/// The termios speed for `baud`; false when the host has none.
bool line_speed(unsigned baud, unsigned *code);
/// The rates line_speed() knows, for messages.
std::string line_speeds();
