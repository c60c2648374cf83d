/*
 * The kernel options record. The kernel brings it inside its loaded
 * segments: named by a program header of type IGNISTART_PT_KOPTIONS
 * (p_paddr), else on the page right behind the KIP's. The kernel sets magic
 * and version; the loader writes the rest from the kernel's command line and
 * the console UART it used.
 *
 * Packed and little-endian: its 64-bit fields are not naturally aligned, and
 * the record may lie at any address. With the MMU off an unaligned word
 * access faults, so read the fields bytewise (memcpy) unless you know the
 * record's alignment.
 */
#ifndef IGNISTART_KERNEL_OPTIONS_H
#define IGNISTART_KERNEL_OPTIONS_H

#include "defs.h"

#define IGNISTART_KOPT_MAGIC   0x51374B43
#define IGNISTART_KOPT_VERSION 3

/* ELF program header type naming the record (p_paddr). */
#define IGNISTART_PT_KOPTIONS 17

/* flags */
#define IGNISTART_KOPT_F_WAIT            0x1
#define IGNISTART_KOPT_F_SERIAL_ESC      0x2
#define IGNISTART_KOPT_F_NOSERIAL        0x4
#define IGNISTART_KOPT_F_NOSCREEN        0x8
#define IGNISTART_KOPT_F_ESC             0x10
#define IGNISTART_KOPT_F_NOKMON          0x20
#define IGNISTART_KOPT_F_NOHLT           0x80
#define IGNISTART_KOPT_F_APIC            0x100
#define IGNISTART_KOPT_F_LOADCNT         0x200
#define IGNISTART_KOPT_F_WATCHDOG        0x400
#define IGNISTART_KOPT_F_KEYMAP_DE       0x800
#define IGNISTART_KOPT_F_IRQ0            0x2000
#define IGNISTART_KOPT_F_NOSFN           0x8000
#define IGNISTART_KOPT_F_KMON_NEVER_STOP 0x10000
#define IGNISTART_KOPT_F_KMEMSIZE        0x20000  /* kmemsize is valid */
#define IGNISTART_KOPT_F_TBUF_ENTRIES    0x40000  /* tbuf_entries is valid */
#define IGNISTART_KOPT_F_OUT_BUF         0x80000  /* out_buf is valid */
#define IGNISTART_KOPT_F_UART_BAUD       0x100000 /* uart.baud is valid */
#define IGNISTART_KOPT_F_UART_BASE       0x200000 /* uart.base_address is valid */
#define IGNISTART_KOPT_F_UART_IRQ        0x400000 /* uart.irqno is valid */
#define IGNISTART_KOPT_F_KMON_CMD        0x800000 /* kmon_cmd is valid */

/* uart.irqno when the UART has no interrupt */
#define IGNISTART_UART_IRQ_NONE 0xffff

/* uart.access_type */
#define IGNISTART_UART_TYPE_INVALID 0
#define IGNISTART_UART_TYPE_IOPORT  1
#define IGNISTART_UART_TYPE_MMIO    2

/*
 * uart.reg_shift tells the console UART's kind on these boards: 0 is the
 * PL011 (registers at base + 4 * n by its own layout), 2 the mini UART
 * (16550-style registers 4 bytes apart).
 */
#define IGNISTART_UART_SHIFT_PL011     0
#define IGNISTART_UART_SHIFT_MINI_UART 2

/* Byte offsets of the fields, for assembly. */
#define IGNISTART_KOPT_OFF_MAGIC          0
#define IGNISTART_KOPT_OFF_VERSION        4
#define IGNISTART_KOPT_OFF_FLAGS          8
#define IGNISTART_KOPT_OFF_KMEMSIZE       12
#define IGNISTART_KOPT_OFF_UART           16
#define IGNISTART_KOPT_OFF_CORE_SPIN_ADDR 44
#define IGNISTART_KOPT_OFF_KMON_CMD       52
#define IGNISTART_KOPT_OFF_TBUF_ENTRIES   180
#define IGNISTART_KOPT_OFF_OUT_BUF        184
#define IGNISTART_KOPT_SIZE               188

#define IGNISTART_UART_OFF_BASE_BAUD    8
#define IGNISTART_UART_OFF_BAUD         12
#define IGNISTART_UART_OFF_IRQNO        16
#define IGNISTART_UART_OFF_REG_SHIFT    18
#define IGNISTART_UART_OFF_ACCESS_TYPE  19
#define IGNISTART_UART_OFF_BASE_ADDRESS 20
#define IGNISTART_UART_SIZE             28

#define IGNISTART_KMON_CMD_SIZE 128

#ifndef __ASSEMBLER__

#ifdef __cplusplus
extern "C" {
#endif

struct __attribute__((packed)) q7_kernel_options_uart
{
  uint8_t variant;
  uint8_t _unused[7];
  uint32_t base_baud;
  uint32_t baud;
  uint16_t irqno;
  uint8_t reg_shift;
  uint8_t access_type;
  uint64_t base_address;
};

IGNISTART_CHECK_SIZE(struct q7_kernel_options_uart, IGNISTART_UART_SIZE);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options_uart, base_baud, IGNISTART_UART_OFF_BASE_BAUD);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options_uart, baud, IGNISTART_UART_OFF_BAUD);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options_uart, irqno, IGNISTART_UART_OFF_IRQNO);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options_uart, reg_shift, IGNISTART_UART_OFF_REG_SHIFT);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options_uart, access_type, IGNISTART_UART_OFF_ACCESS_TYPE);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options_uart, base_address,
                       IGNISTART_UART_OFF_BASE_ADDRESS);

struct __attribute__((packed)) q7_kernel_options
{
  uint32_t magic;
  uint32_t version;
  uint32_t flags;
  uint32_t kmemsize;
  struct q7_kernel_options_uart uart;
  uint64_t core_spin_addr;
  char kmon_cmd[IGNISTART_KMON_CMD_SIZE];
  uint32_t tbuf_entries;
  uint32_t out_buf;
};

IGNISTART_CHECK_SIZE(struct q7_kernel_options, IGNISTART_KOPT_SIZE);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options, magic, IGNISTART_KOPT_OFF_MAGIC);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options, version, IGNISTART_KOPT_OFF_VERSION);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options, flags, IGNISTART_KOPT_OFF_FLAGS);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options, kmemsize, IGNISTART_KOPT_OFF_KMEMSIZE);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options, uart, IGNISTART_KOPT_OFF_UART);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options, core_spin_addr, IGNISTART_KOPT_OFF_CORE_SPIN_ADDR);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options, kmon_cmd, IGNISTART_KOPT_OFF_KMON_CMD);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options, tbuf_entries, IGNISTART_KOPT_OFF_TBUF_ENTRIES);
IGNISTART_CHECK_OFFSET(struct q7_kernel_options, out_buf, IGNISTART_KOPT_OFF_OUT_BUF);

#ifdef __cplusplus
}
#endif

#endif /* __ASSEMBLER__ */

#endif
