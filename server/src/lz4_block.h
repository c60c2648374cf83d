/*
 * A decoder of the LZ4 block format (no frame): sequences of a token
 * (literal run high nibble, match length - 4 low nibble; 15 in either:
 * length bytes follow, 255 meaning "and more"), the literals, then a 2-byte
 * little-endian offset back into the output and the match's length bytes;
 * the block ends with a sequence of literals alone. With a dictionary, the
 * output continues it: the dictionary's bytes count as if they lay right
 * before the output's first byte, wherever they are, and a match may reach
 * back into them (partly from the dictionary, partly from the output).
 *
 * It reads and writes byte by byte: the loader runs it with the MMU off,
 * where a word access must be aligned, and its input lies at any offset of
 * the serial boot stream. Every length is checked against the input's end
 * and the output's room before a byte moves, every offset against the
 * start of the dictionary or, without one, of the output: malformed input
 * ends in an error, with nothing written outside [out, out + room) and
 * nothing read outside the input and the dictionary.
 *
 * It takes the blocks an encoder of the format makes and refuses those it
 * would not make at the end (End_rule): a literal run that reaches into the
 * room's last twelve bytes, or leaves fewer than eight bytes of input
 * behind it, ends the block with the input; a match leaves the room's last
 * five bytes to literals.
 */
#pragma once

#include <stdint.h>

namespace Lz4 {

enum class Result
{
  Ok,
  Past_input,  ///< a length or an offset runs past the input's end
  Past_output, ///< literals or a match run past the output's room
  Bad_offset,  ///< a match reaches back before the output's (or dictionary's) start
  Zero_offset, ///< a match of offset 0: it would copy bytes not yet written
  End_rule,    ///< no literal run where the format ends a block (lz4_block.h)
};

enum : unsigned long
{
  Min_match = 4,
  Last_literals = 5, ///< the room's last bytes come from literals
  Match_limit = 12,  ///< no match starts within this many bytes of the room's end
};

/*
 * Decodes the block [in, in + in_size) into [out, out + room), behind the
 * dictionary [dict, dict + dict_size) (none for size 0); on Ok `*out_size`
 * holds the bytes it wrote. An empty block is malformed; room 0 takes the
 * block of the single token 0 only. The dictionary must not overlap the
 * room: the decoder reads it while it writes.
 */
Result decode_block(const uint8_t *in, unsigned long in_size, uint8_t *out, unsigned long room,
                    unsigned long *out_size, const uint8_t *dict = nullptr,
                    unsigned long dict_size = 0);

/// A short phrase for `r`, for a refusal's reason.
const char *result_text(Result r);

}
