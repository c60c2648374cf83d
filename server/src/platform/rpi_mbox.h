/*
 * The VideoCore mailbox: one property message with one tag, sent on the
 * property channel, answered in place by the firmware.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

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

class Mbox_gen
{
public:
  enum : uint32_t
  {
    Mbox_offset      = 0xb880, ///< from the peripheral base
    Mbox0_read       = 0x00,
    Mbox0_status     = 0x18,
    Mbox0_config     = 0x1c,
    Mbox1_write      = 0x20,
    Mbox_empty       = 0x40000000,
    Channel_property = 8,      ///< property tags, ARM to VideoCore
    Response_ok      = 0x80000000,
  };

  Mbox_gen(uint32_t base, uint32_t tag, uint32_t input_buffer_size)
  : _base(base),
    _m{{sizeof(Mbox_msg), 0}, {tag, sizeof(Mbox_msg::value), input_buffer_size}, {0, 0}, 0}
  {}

  /// Send the message and wait for its reply; true when the firmware says so.
  bool call();

protected:
  const uint32_t *response_buffer() const { return _m.value; }

private:
  uint32_t _base; ///< SoC peripherals
  // The message fills its own cache line: cleaning and invalidating it by
  // address touches nothing else.
  alignas(128) Mbox_msg _m;
};

static_assert(alignof(Mbox_gen) == 128);

/* The ARM's share of the RAM. */
class Mbox_armmem : public Mbox_gen
{
public:
  enum : uint32_t { Tag = 0x00010005 };
  explicit Mbox_armmem(uint32_t base) : Mbox_gen(base, Tag, 0) {}

  uint32_t base() const { return response_buffer()[0]; }
  uint32_t size() const { return response_buffer()[1]; }
};

/* The board revision word. */
class Mbox_boardrev : public Mbox_gen
{
public:
  enum : uint32_t { Tag = 0x00010002 };
  explicit Mbox_boardrev(uint32_t base) : Mbox_gen(base, Tag, 0) {}

  uint32_t rev_raw() const { return response_buffer()[0]; }
  Board_revision board() const { return Board_revision(rev_raw()); }
};
