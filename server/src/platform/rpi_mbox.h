/*
 * The VideoCore mailbox: one property message with one tag, sent on the
 * property channel, answered in place by the firmware.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "io_regblock.h"
#include "region.h"
#include "platform/rpi_revision.h"

struct Mbox_hdr
{
  uint32_t buffer_size;      ///< bytes of the whole message
  uint32_t cmd_and_response; ///< 0: request; Mbox_gen::Response_ok after the reply
};

struct Mbox_tag_hdr
{
  uint32_t tag;
  uint32_t buffer_size;       ///< bytes of the value buffer
  uint32_t input_buffer_size; ///< 0 in a request; set by the firmware
};

/* The message as the firmware reads and writes it. */
struct Mbox_msg
{
  Mbox_hdr hdr;
  Mbox_tag_hdr tag;
  uint32_t value[2];
  uint32_t end_tag;
};

static_assert(sizeof(Mbox_msg) == 32);
static_assert(offsetof(Mbox_msg, tag) == 8);
static_assert(offsetof(Mbox_msg, value) == 20);
static_assert(offsetof(Mbox_msg, end_tag) == 28);

/* What one exchange with the firmware needs of the board. */
struct Mbox_port
{
  Q7::Io_register_block const &mbox;  ///< the mailbox registers
  Q7::Io_register_block const &timer; ///< the 1 MHz system timer
  /// The data cache's view of memory the firmware is to read (clean) or
  /// has written (invalidate), by the address of one byte in the line.
  void (*clean)(unsigned long addr);
  void (*invalidate)(unsigned long addr);
};

/*
 * The firmware's side of the mailbox: the one message buffer it is handed,
 * and what the loader learnt about its answers. A reply may still come
 * after the wait gave up, into the buffer or as a stale word in the FIFO
 * taken for the answer to a later request: the buffer holds nothing else,
 * fills its own cache line, and once a request went unanswered the
 * firmware is asked nothing more and the buffer is kept from the kernel.
 */
class Mbox_firmware
{
public:
  /// The largest data-cache line of these CPUs (Cortex-A53, A72).
  struct alignas(64) Message_buffer
  {
    Mbox_msg msg;
  };

  /// `buf` is static storage of its own, never the stack.
  constexpr explicit Mbox_firmware(Message_buffer *buf) : _buf(buf) {}

  enum : uint32_t
  {
    Mbox0_read = 0x00,
    Mbox0_status = 0x18,
    Mbox0_config = 0x1c,
    Mbox1_write = 0x20,
    Mbox1_status = 0x38, ///< the write mailbox's status
    Mbox_empty = 0x40000000,
    Mbox_full = 0x80000000, ///< no room for another write
    /// Polls of Mbox1_status for room, each a device read: well under
    /// Reply_limit_us on every board.
    Room_wait_polls = 1000000,
    Channel_property = 8, ///< property tags, ARM to VideoCore
    Response_ok = 0x80000000,
    Reply_limit_us = 1000000,
  };

  /// Sends `m` through the buffer and copies the reply back into it; true
  /// when the firmware says so. False without sending when a request went
  /// unanswered before or the write mailbox stays full (Room_wait_polls),
  /// and when this one gets no answer within Reply_limit_us. `what` names
  /// the request in the message about that.
  bool exchange(Mbox_port const &port, Mbox_msg &m, const char *what);

  /// A request went unanswered: no more go out.
  bool silent() const { return _silent; }
  /// Says once which request went unanswered (nothing when none did).
  void tell_silence();
  /// Reserves the buffer in `regions` while a reply to it may still come.
  void reserve_outstanding(Region_list &regions) const;
  /// Where the firmware reads and writes the messages.
  Mbox_msg const *buffer() const { return &_buf->msg; }

private:
  /// Asks nothing more after `m`, which got no answer (or, `full`, could
  /// not be sent); false.
  bool go_silent(Mbox_msg const &m, const char *what, bool full);

  Message_buffer *_buf;
  bool _silent = false;
  bool _told = false;
  bool _full = false;
  const char *_what = nullptr;
  uint32_t _tag = 0;
};

static_assert(sizeof(Mbox_firmware::Message_buffer) == 64);

/// The loader's one firmware mailbox.
extern Mbox_firmware rpi_mbox;

/* One property request with one tag; the reply lands in the object. */
class Mbox_gen
{
public:
  enum : uint32_t
  {
    Mbox_offset = 0xb880, ///< from the peripheral base
  };

  /// `what` names the request in the message about a missing answer. Out
  /// of line: built inline, each request's message took 30 bytes more.
  __attribute__((noinline)) Mbox_gen(uint32_t base, uint32_t tag, uint32_t input_buffer_size,
                                     const char *what, uint32_t request = 0)
  : _base(base), _what(what), _m{ { sizeof(Mbox_msg), 0 },
                                  { tag, sizeof(Mbox_msg::value), input_buffer_size },
                                  { request, 0 },
                                  0 }
  {}

  /// Asks the firmware through rpi_mbox; true when it answered with
  /// success. Without an answer the reply words stay as they were sent.
  bool call();

protected:
  const uint32_t *response_buffer() const { return _m.value; }

private:
  uint32_t _base; ///< SoC peripherals
  const char *_what;
  Mbox_msg _m;
};

/* The ARM's share of the RAM. */
class Mbox_armmem : public Mbox_gen
{
public:
  enum : uint32_t
  {
    Tag = 0x00010005
  };
  explicit Mbox_armmem(uint32_t base) : Mbox_gen(base, Tag, 0, "RAM info") {}

  uint32_t base() const { return response_buffer()[0]; }
  uint32_t size() const { return response_buffer()[1]; }
};

/* The board revision word. */
class Mbox_boardrev : public Mbox_gen
{
public:
  enum : uint32_t
  {
    Tag = 0x00010002
  };
  explicit Mbox_boardrev(uint32_t base) : Mbox_gen(base, Tag, 0, "board info") {}

  uint32_t rev_raw() const { return response_buffer()[0]; }
  Board_revision board() const { return Board_revision(rev_raw()); }
};

/* The firmware's revision: on the boards its build time, seconds since 1970. */
class Mbox_firmware_rev : public Mbox_gen
{
public:
  enum : uint32_t
  {
    Tag = 0x00000001
  };
  explicit Mbox_firmware_rev(uint32_t base) : Mbox_gen(base, Tag, 0, "firmware revision") {}

  uint32_t revision() const { return response_buffer()[0]; }
};

/* The rate of one of the firmware's clocks. */
class Mbox_clock_rate : public Mbox_gen
{
public:
  enum : uint32_t
  {
    Tag = 0x00030002,
    Clock_uart = 2, ///< the PL011's reference clock
    Clock_core = 4, ///< the mini UART runs on it
  };
  /// Asks for clock `id`: the request carries the id, 4 bytes.
  Mbox_clock_rate(uint32_t base, uint32_t id) : Mbox_gen(base, Tag, 4, "clock rate", id) {}

  uint32_t rate() const { return response_buffer()[1]; } ///< Hz; 0 when unknown
};

/// Waits, at most `polls` + 1 reads of its status, until the write mailbox
/// at `mbox` has room; true when it has.
bool mbox_wait_room(Q7::Io_register_block const &mbox, unsigned polls);

/*
 * Polls the mailbox at `mbox` for the reply `msg`, dropping replies to other
 * messages, until the 1 MHz counter at `timer` has advanced by `limit_us`
 * or shows that it does not count (Q7::Time_limit). `refresh` runs before each look at the status (the data cache's view of
 * the mailbox on the board). True when the reply came.
 */
bool mbox_wait_reply(Q7::Io_register_block const &mbox, Q7::Io_register_block const &timer,
                     uint32_t msg, uint32_t limit_us, void (*refresh)(unsigned long addr));
