/*
 * The loader's side of serial boot: the receiver of serial_boot_proto.h.
 * Every byte is polled with a time limit, so a host that stops costs a
 * message and a new announcement, never a hang; the image is entered only
 * after its size, every block's CRC, its MD5 and its header were checked,
 * and its signature when the loader's own image trusts keys (image_trust.h).
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console.h"
#include "image_trust.h"
#include "md5.h"
#include "platform.h"
#include "serial_boot.h"
#include "support.h"

namespace Serial_boot {

namespace {

const char Option[] = "-serialboot";
const char Wait_option[] = "-serialboot_wait=";

enum : uint32_t
{
  Image_magic_offset = 0x24,
  Image_magic = 0x016f2818,
  Image_link_offset = 0x28,
  Image_end_offset = 0x2c,
  Page_size = 0x1000,
  Max_wait_ms = 3600000, ///< an hour: microseconds fit in 32 bits
};

/// Reads `size` bytes; the first may take `first_us`, each further one
/// Byte_timeout_ms. Returns how many arrived.
unsigned long read_bytes(Link &link, uint8_t *to, unsigned long size, uint32_t first_us)
{
  uint32_t timeout = first_us;
  for (unsigned long i = 0; i < size; ++i)
    {
      int c = link.get_byte(timeout);
      if (c < 0)
        return i;
      to[i] = static_cast<uint8_t>(c);
      timeout = Byte_timeout_ms * 1000;
    }
  return size;
}

uint32_t le32(const uint8_t *p)
{
  return p[0] | uint32_t{ p[1] } << 8 | uint32_t{ p[2] } << 16 | uint32_t{ p[3] } << 24;
}

/// A refusal: the reply byte, then the reason as a line of its own.
void refuse(Link &link, const char *reason)
{
  link.put_byte(Reply_refused);
  printf("Q7 serial boot: %s\n", reason);
}

/// The offer's fields, checked in the order the host can get them wrong.
const char *offer_error(const uint8_t raw[sizeof(Offer)], const Window &w, Offer *o)
{
  o->magic = le32(raw);
  o->version = le32(raw + 4);
  o->size = le32(raw + 8);
  memcpy(o->md5, raw + 12, sizeof(o->md5));
  o->crc = le32(raw + 28);
  if (o->magic != Offer_magic)
    return "refused: no offer (bad magic)";
  if (o->crc != crc32(raw, offsetof(Offer, crc)))
    return "refused: offer damaged (bad CRC)";
  if (o->version != Protocol_version)
    return "refused: unknown protocol version";
  if (o->size < Header_size)
    return "refused: image too small";
  if (!receive_address(w, o->size))
    return "refused: image does not fit in free RAM";
  return nullptr;
}

/// The blocks into [to, to + size), each checked and resent when damaged;
/// the MD5 runs over the accepted ones. Null on success, else the reason
/// for the refusal; empty when the host stopped (reported here: no reply,
/// nobody reads it).
const char *receive_blocks(Link &link, uint8_t *to, uint32_t size, Md5 *md5)
{
  for (uint32_t done = 0; done < size;)
    {
      uint32_t n = size - done < Block_size ? size - done : uint32_t{ Block_size };
      for (unsigned attempt = 0;; ++attempt)
        {
          uint8_t crc[4];
          if (read_bytes(link, to + done, n, Byte_timeout_ms * 1000) != n
              || read_bytes(link, crc, 4, Byte_timeout_ms * 1000) != 4)
            {
              printf("\nQ7 serial boot: transfer stopped at byte %lu of %lu\n",
                     static_cast<unsigned long>(done), static_cast<unsigned long>(size));
              return "";
            }
          if (le32(crc) == crc32(to + done, n))
            break;
          if (attempt == Block_retries)
            return "block damaged too often: transfer given up";
          link.put_byte(Reply_block_again);
        }
      md5->update(to + done, n);
      done += n;
      link.put_byte(Reply_block_ok);
    }
  return nullptr;
}

/// An image this loader can enter: its header names the link address and
/// an end inside what was received.
bool header_ok(const uint8_t *img, uint32_t size, const Window &w)
{
  if (le32(img + Image_magic_offset) != Image_magic || le32(img + Image_link_offset) != w.target)
    return false;
  uint32_t end = le32(img + Image_end_offset);
  return end > w.target && end - w.target <= size;
}

enum class Result
{
  Image,
  No_offer,
  Failed
};

Result receive_once(Link &link, const Window &w, uint32_t wait_us, Image *image)
{
  puts(SERIAL_BOOT_ANNOUNCE);
  fflush(stdout);

  uint8_t raw[sizeof(Offer)];
  unsigned long got = read_bytes(link, raw, sizeof(raw), wait_us);
  if (got == 0)
    return Result::No_offer;
  if (got != sizeof(raw))
    {
      puts("\nQ7 serial boot: offer incomplete");
      return Result::Failed;
    }

  Offer o;
  if (const char *error = offer_error(raw, w, &o))
    {
      refuse(link, error);
      return Result::Failed;
    }

  unsigned long addr = receive_address(w, o.size);
  uint8_t *to = reinterpret_cast<uint8_t *>(addr);
  link.put_byte(Reply_ready);
  Md5 md5;
  if (const char *error = receive_blocks(link, to, o.size, &md5))
    {
      if (*error)
        refuse(link, error);
      return Result::Failed;
    }

  uint8_t digest[Md5::Digest_size];
  md5.finish(digest);
  if (memcmp(digest, o.md5, sizeof(digest)))
    {
      link.put_byte(Reply_bad_digest);
      puts("\nQ7 serial boot: MD5 mismatch: image discarded");
      return Result::Failed;
    }
  if (!header_ok(to, o.size, w))
    {
      refuse(link, "refused: not a loader image for this board's link address");
      return Result::Failed;
    }
  if (const char *reason = Image_trust::image_verdict(to, o.size))
    {
      refuse(link, reason);
      return Result::Failed;
    }

  /* The entry code's pen lies behind what its copy moves, and the CPUs
     released into the image read its flag before the boot CPU clears it:
     a flag left there by an earlier serial boot (RAM survives a reset)
     would send them on too early. */
  uint32_t moved = le32(to + Image_end_offset) - w.target;
  memset(to + moved, 0, o.size - moved + Pen_room);

  link.put_byte(Reply_done);
  image->addr = addr;
  image->size = o.size;
  return Result::Image;
}

}

uint32_t crc32(const void *data, unsigned long size, uint32_t crc)
{
  const uint8_t *p = static_cast<const uint8_t *>(data);
  crc = ~crc;
  for (unsigned long i = 0; i < size; ++i)
    {
      crc ^= p[i];
      for (unsigned bit = 0; bit < 8; ++bit)
        crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
  return ~crc;
}

unsigned long receive_address(const Window &w, uint32_t size)
{
  if (w.end <= w.begin || size == 0)
    return 0;
  unsigned long room = w.end - w.begin;
  if (room < Pen_room || size > room - Pen_room)
    return 0;
  const unsigned long page_mask = Page_size - 1;
  unsigned long addr = (w.end - Pen_room - size) & ~page_mask;
  unsigned long copy_end = w.target + ((size + page_mask) & ~page_mask);
  if (addr < w.begin || addr < copy_end || copy_end < w.target)
    return 0;
  return addr;
}

/*
 * A host that answered is there: after each failed offer or transfer it gets
 * the whole waiting time again for its next offer, however long the failed
 * transfer took. Only silence ends the wait.
 */
bool receive(Link &link, const Window &w, uint32_t wait_ms, Image *image)
{
  Result r;
  do
    r = receive_once(link, w, wait_ms * 1000, image);
  while (r == Result::Failed);
  if (r == Result::Image)
    return true;
  puts("Q7 serial boot: no image received: booting the image's own modules");
  return false;
}

bool enabled(const char *cmdline)
{
  size_t len = sizeof(Option) - 1;
  for (const char *s = check_arg(cmdline, Option); s; s = check_arg_str(s + 1, Option))
    if (s[len] == 0 || s[len] == ' ' || s[len] == '\t')
      return true;
  return false;
}

uint32_t wait_ms(const char *cmdline)
{
  const char *opt = check_arg(cmdline, Wait_option);
  if (!opt)
    return Default_wait_ms;
  unsigned long ms = strtoul(opt + sizeof(Wait_option) - 1, nullptr, 0);
  return ms > Max_wait_ms ? uint32_t{ Max_wait_ms } : static_cast<uint32_t>(ms);
}

void run(const char *cmdline)
{
  if (!enabled(cmdline) || !uart())
    return;
  Board *board = Platform_base::platform->serial_boot_board();
  if (!board)
    {
      puts("Q7 serial boot: not available on this board");
      return;
    }
  Window w = board->window();
  Image image;
  board->receiving(true);
  bool received = receive(*board, w, wait_ms(cmdline), &image);
  board->receiving(false);
  if (!received)
    return;
  printf("Q7 serial boot: received %lu bytes at %08lx: entering the new image\n", image.size,
         image.addr);
  fflush(stdout);
  board->enter(image.addr);
}

}
