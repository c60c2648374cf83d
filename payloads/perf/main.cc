/*
 * The timing kernel: reports the generic-timer count its entry read, then
 * times the limit loops with the same counter, prints one line per figure
 * on the console UART and resets the board through the watchdog.
 * The MD5 limit also reports the digest it computed, for bench/perf.py to check.
 * Built with PERF_SIGNATURE_CHECK (bench-kernel-sig), it then times the
 * loader's own signature check: one Ed25519 verification (RFC 8032's TEST 1,
 * which must verify) and its SHA-512 over the limits' pattern, whose digest
 * bench/perf.py checks too. The demo's kernel leaves it out: its bytes would
 * count in every reference boot.
 *
 *   BENCH entry=<ticks> freq=<Hz>
 *   BENCH limit=<loop> bytes=<n> ticks=<t>
 *   BENCH limit=md5 bytes=<n> ticks=<t> md5=<32 hex digits>
 *   BENCH check=ed25519 ticks=<t> ok=<0|1>
 *   BENCH check=sha512 bytes=<n> ticks=<t> sha512=<128 hex digits>
 *   BENCH done
 */
#include <stddef.h>
#include <stdint.h>

#include "kip.h"
#include "koptions-def.h"
#include "records.h"
#if PERF_SIGNATURE_CHECK
#include "ed25519.h"
#include "sha512.h"
#endif

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

/* The KIP page has the checking kernel's layout. */
using Kchk::Desc_offset;
using Kchk::Desc_slots;
using Kchk::Kip_page;
using Kchk::Strings_offset;

__attribute__((section(".kip"), used, aligned(0x1000)))
Kip_page kip_page = {
  .kip = {
    .magic = Q7_kip_magic,
    .version = Q7_kip_version,
    .offset_version_strings = Strings_offset / 16,
    .mem_info = (Desc_offset << 16) | Desc_slots,
  },
  .pad = {},
  .strings = "Ignistart bench kernel\0",
  .desc = {},
};

__attribute__((section(".kopts"), used, aligned(0x1000)))
Q7_kernel_options::Options kernel_options = {
  .magic = Q7_kernel_options::Magic,
  .version = Q7_kernel_options::Version_current,
};

/*
 * The console the loader describes in the options record: a PL011, or a
 * mini UART (registers four bytes apart); the Raspberry Pi 2's PL011 when
 * the record names none. The watchdog sits in the same peripheral window.
 */
enum : uintptr_t
{
  Pi2_uart_base = 0x3F201000,
  Pl011_dr = 0x00,
  Pl011_fr = 0x18,
  Pl011_fr_txff = 1u << 5,
  Mini_lsr = 5 << 2,
  Mini_lsr_thre = 1u << 5,
  Pm_offset = 0x100000,
  Pm_rstc = 0x1c,
  Pm_wdog = 0x24,
  Pm_password = 0x5A000000,
  Pm_rstc_full_reset = 0x20,
  Wdog_ticks = 8,
};

volatile uint32_t &reg(uintptr_t a)
{
  return *reinterpret_cast<volatile uint32_t *>(a);
}

uintptr_t uart_base()
{
  uint64_t base = kernel_options.uart.base_address;
  return base ? static_cast<uintptr_t>(base) : Pi2_uart_base;
}

bool mini_uart()
{
  return kernel_options.uart.base_address && kernel_options.uart.reg_shift == 2;
}

void put(const char *s)
{
  uintptr_t base = uart_base();
  for (; *s; ++s)
    {
      if (mini_uart())
        while (!(reg(base + Mini_lsr) & Mini_lsr_thre))
          ;
      else
        while (reg(base + Pl011_fr) & Pl011_fr_txff)
          ;
      reg(base) = static_cast<unsigned char>(*s);
    }
}

void put_dec(uint64_t v)
{
  char buf[24];
  char *p = buf + sizeof(buf) - 1;
  *p = 0;
  do
    *--p = static_cast<char>('0' + v % 10);
  while (v /= 10);
  put(p);
}

uint64_t counter()
{
  uint32_t lo, hi;
  asm volatile("isb\n\tmrrc p15, 0, %0, %1, c14" : "=r"(lo), "=r"(hi));
  return (uint64_t{ hi } << 32) | lo;
}

uint32_t counter_frequency()
{
  uint32_t f;
  asm volatile("mrc p15, 0, %0, c14, c0, 0" : "=r"(f));
  return f;
}

[[noreturn]] void reset()
{
  uintptr_t pm = (uart_base() & 0xff000000) + Pm_offset;
  reg(pm + Pm_wdog) = Pm_password | Wdog_ticks;
  reg(pm + Pm_rstc) = Pm_password | Pm_rstc_full_reset;
  for (;;)
    asm volatile("wfi");
}

}

extern "C" {

void copy_ldm(void *d, const void *s, size_t n);
void copy_vfp(void *d, const void *s, size_t n);
void copy_vfp8(void *d, const void *s, size_t n);
void fill_stm(void *d, uint32_t pattern, size_t n);
void fill_vfp(void *d, uint32_t pattern, size_t n);
void fill_vfp8(void *d, uint32_t pattern, size_t n);
void md5_limit(uint32_t h[4], const void *src, size_t n);

[[noreturn]] void perf_main(uint32_t entry_lo, uint32_t entry_hi);
}

namespace {

/* Far above every image bench/perf.py boots, below the RAM end of 0x3C000000. */
char *const Src = reinterpret_cast<char *>(0x20000000);
char *const Dst = reinterpret_cast<char *>(0x28000000);
constexpr size_t Bytes = 8u << 20;

void report(const char *loop, uint64_t ticks, const char *more = "")
{
  put("BENCH limit=");
  put(loop);
  put(" bytes=");
  put_dec(Bytes);
  put(" ticks=");
  put_dec(ticks);
  put(more);
  put("\n");
}

template <typename Loop, typename Arg>
void time_loop(const char *name, Loop loop, Arg arg)
{
  uint64_t t0 = counter();
  loop(Dst, arg, Bytes);
  report(name, counter() - t0);
}

/*
 * The MD5 limit hashes a known pattern (word i is i * Pattern_step) and
 * reports the digest: bench/perf.py computes the same on the host, so a
 * limit that is cheap because it is wrong does not pass. Bytes is a multiple
 * of 64, so the padding is one block of its own.
 */
constexpr uint32_t Pattern_step = 2654435761u;

void time_md5()
{
  uint32_t *words = reinterpret_cast<uint32_t *>(Src);
  for (size_t i = 0; i < Bytes / 4; ++i)
    words[i] = static_cast<uint32_t>(i) * Pattern_step;

  uint32_t h[4] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476 };
  uint64_t t0 = counter();
  md5_limit(h, Src, Bytes);
  uint64_t ticks = counter() - t0;

  /* Set word by word: the kernel links no memset. */
  uint32_t pad[16];
  uint64_t bits = uint64_t{ Bytes } * 8;
  for (uint32_t &w : pad)
    w = 0;
  pad[0] = 0x80;
  pad[14] = static_cast<uint32_t>(bits);
  pad[15] = static_cast<uint32_t>(bits >> 32);
  md5_limit(h, pad, sizeof(pad));

  static const char digits[] = "0123456789abcdef";
  char text[5 + 32 + 1];
  char *p = text;
  for (const char *s = " md5="; *s; ++s)
    *p++ = *s;
  for (uint32_t w : h)
    for (unsigned byte = 0; byte < 4; ++byte, w >>= 8)
      {
        *p++ = digits[(w >> 4) & 15];
        *p++ = digits[w & 15];
      }
  *p = 0;
  report("md5", ticks, text);
}

#if PERF_SIGNATURE_CHECK
void put_hex(const uint8_t *p, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  char two[3] = {};
  for (size_t i = 0; i < n; ++i)
    {
      two[0] = digits[p[i] >> 4];
      two[1] = digits[p[i] & 15];
      put(two);
    }
}

/* RFC 8032, 7.1, TEST 1: the empty message. */
const uint8_t Test1_key[32] = {
  0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
  0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a,
};
const uint8_t Test1_sig[64] = {
  0xe5, 0x56, 0x43, 0x00, 0xc3, 0x60, 0xac, 0x72, 0x90, 0x86, 0xe2, 0xcc, 0x80, 0x6e, 0x82, 0x8a,
  0x84, 0x87, 0x7f, 0x1e, 0xb8, 0xe5, 0xd9, 0x74, 0xd8, 0x73, 0xe0, 0x65, 0x22, 0x49, 0x01, 0x55,
  0x5f, 0xb8, 0x82, 0x15, 0x90, 0xa3, 0x3b, 0xac, 0xc6, 0x1e, 0x39, 0x70, 0x1c, 0xf9, 0xb4, 0x6b,
  0xd2, 0x5b, 0xf5, 0xf0, 0x59, 0x5b, 0xbe, 0x24, 0x65, 0x51, 0x41, 0x43, 0x8e, 0x7a, 0x10, 0x0b,
};

/// SHA-512 over 1 MiB of the pattern time_md5() left at Src.
constexpr size_t Sha512_bytes = 1u << 20;

void time_signature_check()
{
  uint64_t t0 = counter();
  bool ok = Ed25519::verify(Test1_sig, Test1_key, Src, 0);
  uint64_t ticks = counter() - t0;
  put("BENCH check=ed25519 ticks=");
  put_dec(ticks);
  put(ok ? " ok=1\n" : " ok=0\n");

  uint8_t digest[Sha512::Digest_size];
  t0 = counter();
  Sha512 h;
  h.update(Src, Sha512_bytes);
  h.finish(digest);
  ticks = counter() - t0;
  put("BENCH check=sha512 bytes=");
  put_dec(Sha512_bytes);
  put(" ticks=");
  put_dec(ticks);
  put(" sha512=");
  put_hex(digest, sizeof(digest));
  put("\n");
}
#endif

}

void perf_main(uint32_t entry_lo, uint32_t entry_hi)
{
  put("BENCH entry=");
  put_dec((uint64_t{ entry_hi } << 32) | entry_lo);
  put(" freq=");
  put_dec(counter_frequency());
  put("\n");

  time_loop("copy_ldm", copy_ldm, Src);
  time_loop("copy_vfp", copy_vfp, Src);
  time_loop("copy_vfp8", copy_vfp8, Src);
  time_loop("fill_stm", fill_stm, 0xA5A5A5A5u);
  time_loop("fill_vfp", fill_vfp, 0xA5A5A5A5u);
  time_loop("fill_vfp8", fill_vfp8, 0xA5A5A5A5u);
  time_md5();
#if PERF_SIGNATURE_CHECK
  time_signature_check();
#endif
  put("BENCH done\n");
  reset();
}
