/*
 * The LZ4 block decoder (lz4_block.h). Its checks sit at the top of each step:
 * a length is read in full before anything is copied, and compared with
 * what is left of the input and the room as a difference, never as a sum
 * that could wrap.
 */
#include "lz4_block.h"

namespace Lz4 {

namespace {

enum : unsigned
{
  Run_mask = 15,
  Byte_more = 255,
};

/// The decoder's cursors; `ip` and `op` only move forward, within bounds.
struct Cursor
{
  const uint8_t *ip, *iend;
  uint8_t *out, *op, *oend;
  const uint8_t *dict_end; ///< the byte virtually at out[-1] is dict_end[-1]
  unsigned long dict_size;

  unsigned long in_left() const { return static_cast<unsigned long>(iend - ip); }
  unsigned long room_left() const { return static_cast<unsigned long>(oend - op); }
  unsigned long written() const { return static_cast<unsigned long>(op - out); }
};

/*
 * The rest of a length whose nibble was 15: bytes of 255 add on, the first
 * other byte ends it. `keep` bytes of input must remain behind it. A length
 * past `cap` fails at once, before it could wrap.
 */
Result extend(Cursor &c, unsigned long *len, unsigned long keep, unsigned long cap)
{
  for (;;)
    {
      if (c.in_left() <= keep)
        return Result::Past_input;
      unsigned b = *c.ip++;
      *len += b;
      if (*len > cap)
        return Result::Past_output;
      if (b != Byte_more)
        return Result::Ok;
    }
}

void copy_bytes(uint8_t *to, const uint8_t *from, unsigned long n)
{
  for (unsigned long i = 0; i < n; ++i)
    to[i] = from[i];
}

}

Result decode_block(const uint8_t *in, unsigned long in_size, uint8_t *out, unsigned long room,
                    unsigned long *out_size, const uint8_t *dict, unsigned long dict_size)
{
  *out_size = 0;
  if (in_size == 0)
    return Result::Past_input;
  if (room == 0)
    return in_size == 1 && in[0] == 0 ? Result::Ok : Result::Past_output;

  Cursor c = { in, in + in_size, out, out, out + room, dict + dict_size, dict_size };
  for (;;)
    {
      if (!c.in_left())
        return Result::Past_input; // kept by the checks below: no block ends on a match
      unsigned token = *c.ip++;

      /* The literals. A run that reaches into the room's last Match_limit
         bytes, or leaves too little input for an offset and a last
         sequence, is the block's last: it ends the input exactly. */
      unsigned long lits = token >> 4;
      if (lits == Run_mask)
        if (Result r = extend(c, &lits, 0, room); r != Result::Ok)
          return r;
      if (lits > c.in_left())
        return Result::Past_input;
      if (lits > c.room_left())
        return Result::Past_output;
      bool last = c.room_left() - lits < Match_limit || c.in_left() - lits < 2 + 1 + Last_literals;
      copy_bytes(c.op, c.ip, lits);
      c.op += lits;
      c.ip += lits;
      if (last)
        {
          if (c.in_left())
            return Result::End_rule;
          *out_size = c.written();
          return Result::Ok;
        }

      /* The match: its offset, then its length, which must leave the room's
         last Last_literals bytes to literals. Its first `early` bytes lie
         before the output, at the dictionary's end. */
      unsigned long offset = c.ip[0] | static_cast<unsigned long>(c.ip[1]) << 8;
      c.ip += 2;
      if (offset == 0)
        return Result::Zero_offset;
      unsigned long early = offset > c.written() ? offset - c.written() : 0;
      if (early > c.dict_size)
        return Result::Bad_offset;
      unsigned long len = token & Run_mask;
      if (len == Run_mask)
        if (Result r = extend(c, &len, Last_literals, room); r != Result::Ok)
          return r;
      len += Min_match;
      if (len > c.room_left())
        return Result::Past_output;
      if (c.room_left() - len < Last_literals)
        return Result::End_rule;
      /* Byte by byte, so that a match that overlaps its own output repeats
         it (offset 1 repeats one byte). */
      const uint8_t *from_dict = c.dict_end - early;
      for (unsigned long i = 0; i < len; ++i)
        c.op[i] = i < early ? from_dict[i] : *(c.op + i - offset);
      c.op += len;
    }
}

const char *result_text(Result r)
{
  switch (r)
    {
    case Result::Ok: return "ok";
    case Result::Past_input: return "runs past its input";
    case Result::Past_output: return "runs past its output";
    case Result::Bad_offset: return "reaches back before its output";
    case Result::Zero_offset: return "has a match of offset 0";
    case Result::End_rule: return "does not end as the format ends a block";
    }
  return "is malformed";
}

}
