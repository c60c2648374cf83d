/*
 * A minimal kernel for the Ignistart boot loader. It brings the two records
 * the loader needs, the KIP in section .kip and the kernel options record in
 * section .kernel_options, where the package's linker script
 * (ignistart_kernel_linker_script()) names them by their program headers,
 * prints one line on the console UART the options record describes, and
 * resets the board through the watchdog.
 */
#include <ignistart/ignistart.h>

#define DESC_SLOTS     64
#define STRINGS_OFFSET 0x160 /* 16-byte units in the KIP: behind its 344 bytes */
#define DESC_OFFSET    0x200

/* The KIP page: the record, its strings and the descriptor slots. */
struct kip_page
{
  q7_kernel_info_t kip;
  uint8_t pad0[STRINGS_OFFSET - sizeof(q7_kernel_info_t)];
  char strings[DESC_OFFSET - STRINGS_OFFSET]; /* version, then features, "" */
  struct q7_kip_mem_desc desc[DESC_SLOTS];    /* the loader fills them */
};

_Static_assert(offsetof(struct kip_page, strings) == STRINGS_OFFSET, "strings");
_Static_assert(offsetof(struct kip_page, desc) == DESC_OFFSET, "descriptors");
_Static_assert(sizeof(struct kip_page) <= IGNISTART_KIP_PAGE_SIZE, "one page");

__attribute__((section(".kip"), aligned(IGNISTART_KIP_PAGE_SIZE), used))
struct kip_page kip_page = {
  .kip = {
    .magic = IGNISTART_KIP_MAGIC,
    .version = IGNISTART_KIP_VERSION,
    .offset_version_strings = STRINGS_OFFSET / 16,
    .mem_info = IGNISTART_MEM_INFO(DESC_OFFSET, DESC_SLOTS),
  },
  .strings = "hello-kernel\0",   /* no features: an SVC kernel */
};

__attribute__((section(".kernel_options"), used)) struct q7_kernel_options kernel_options = {
  .magic = IGNISTART_KOPT_MAGIC,
  .version = IGNISTART_KOPT_VERSION,
};

/* ---- the console --------------------------------------------------------- */

#define PL011_DR      0x00
#define PL011_FR      0x18
#define PL011_FR_BUSY 0x08
#define PL011_FR_TXFF 0x20
#define UART16550_LSR 5 /* register index; times 1 << reg_shift */
#define LSR_THRE      0x20
#define LSR_TEMT      0x40
#define POLL_LIMIT    (1u << 20)

static volatile uint32_t *reg(uint32_t addr)
{
  return (volatile uint32_t *)(uintptr_t)addr;
}

struct console
{
  uint32_t base;
  int mini_uart; /* register shift 2: the 16550-style mini UART; 0: PL011 */
};

static int tx_ready(const struct console *c)
{
  if (c->mini_uart)
    return *reg(c->base + (UART16550_LSR << 2)) & LSR_THRE;
  return !(*reg(c->base + PL011_FR) & PL011_FR_TXFF);
}

static int tx_idle(const struct console *c)
{
  if (c->mini_uart)
    return *reg(c->base + (UART16550_LSR << 2)) & LSR_TEMT;
  return !(*reg(c->base + PL011_FR) & PL011_FR_BUSY);
}

static void put_char(const struct console *c, char ch)
{
  for (uint32_t n = 0; n < POLL_LIMIT && !tx_ready(c); ++n)
    ;
  *reg(c->base + PL011_DR) = (unsigned char)ch;
}

static void put_str(const struct console *c, const char *s)
{
  for (; *s; ++s)
    {
      if (*s == '\n')
        put_char(c, '\r');
      put_char(c, *s);
    }
}

static void put_dec(const struct console *c, uint32_t v)
{
  char buf[11];
  int i = sizeof(buf) - 1;
  buf[i] = 0;
  do
    buf[--i] = (char)('0' + v % 10);
  while (v /= 10);
  put_str(c, buf + i);
}

static void put_hex(const struct console *c, uint32_t v)
{
  put_str(c, "0x");
  for (int shift = 28; shift >= 0; shift -= 4)
    put_char(c, "0123456789abcdef"[(v >> shift) & 0xf]);
}

/* ---- the board ------------------------------------------------------------ */

#define PM_OFFSET     0x100000 /* power management, from the peripheral base */
#define PM_RSTC       0x1c
#define PM_WDOG       0x24
#define PM_PASSWORD   0x5a000000
#define PM_RSTC_WRCFG 0x30
#define PM_RSTC_FULL  0x20

/* A full reset by the watchdog, 8 ticks (about 120 us) from now. */
static void reset_board(uint32_t peripheral_base)
{
  uint32_t pm = peripheral_base + PM_OFFSET;
  *reg(pm + PM_WDOG) = PM_PASSWORD | 8;
  *reg(pm + PM_RSTC) = (*reg(pm + PM_RSTC) & ~PM_RSTC_WRCFG) | PM_PASSWORD | PM_RSTC_FULL;
  for (;;)
    __asm__ volatile("wfe");
}

/* The peripheral base by the CPU's part number, for a kernel without a
   console: BCM2835 (ARM1176), BCM2836/7 (Cortex-A7, A53), BCM2711 (A72). */
static uint32_t peripheral_base_from_cpu(void)
{
  uint32_t midr;
  __asm__ volatile("mrc p15, 0, %0, c0, c0, 0" : "=r"(midr));
  uint32_t part = (midr >> 4) & 0xfff;
  if (part == 0xd08)
    return 0xfe000000u;
  if ((part >> 8) == 0xc || (part >> 8) == 0xd)
    return 0x3f000000u;
  return 0x20000000u;
}

static uint32_t cpu_mode(void)
{
  uint32_t cpsr;
  __asm__ volatile("mrs %0, cpsr" : "=r"(cpsr));
  return cpsr & 0x1f;
}

void kernel_main(const struct q7util_q7mod_info *mbi);

void kernel_main(const struct q7util_q7mod_info *mbi)
{
  const struct q7_kernel_options *ko = &kernel_options;
  struct console con = { (uint32_t)ko->uart.base_address,
                         ko->uart.reg_shift == IGNISTART_UART_SHIFT_MINI_UART };

  int has_console = ko->uart.access_type == IGNISTART_UART_TYPE_MMIO && con.base
                    && !(ko->flags & IGNISTART_KOPT_F_NOSERIAL);
  /* Every UART of these SoCs lies in the first 16 MiB of the peripherals. */
  uint32_t peripheral_base = has_console ? con.base & 0xff000000u : peripheral_base_from_cpu();

  if (has_console)
    {
      put_str(&con, "hello-kernel: platform ");
      put_str(&con, kip_page.kip.platform_info.name);
      put_str(&con, ", ");
      put_dec(&con, mbi->mods_count);
      put_str(&con, " modules, ");
      put_str(&con, cpu_mode() == 0x13 ? "SVC" : "other");
      put_str(&con, " mode, console ");
      put_str(&con, con.mini_uart ? "mini UART" : "PL011");
      put_str(&con, " at ");
      put_hex(&con, con.base);
      put_str(&con, "\n");
      for (uint32_t n = 0; n < POLL_LIMIT && !tx_idle(&con); ++n)
        ;
    }
  reset_board(peripheral_base);
}
