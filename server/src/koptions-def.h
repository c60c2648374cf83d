/*
 * The kernel options record, shared with the kernel. Packed and little-endian:
 * its 64-bit fields are not naturally aligned and the record itself may lie
 * at any address, so it is only ever accessed through packed types.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace Q7_kernel_options {

enum : uint32_t
{
  Magic           = 0x51374B43,
  Version_current = 3,
};

enum Flags : uint32_t
{
  F_wait            = 0x1,
  F_serial_esc      = 0x2,
  F_noserial        = 0x4,
  F_noscreen        = 0x8,
  F_esc             = 0x10,
  F_nokmon          = 0x20,
  F_nohlt           = 0x80,
  F_apic            = 0x100,
  F_loadcnt         = 0x200,
  F_watchdog        = 0x400,
  F_keymap_de       = 0x800,
  F_irq0            = 0x2000,
  F_nosfn           = 0x8000,
  F_kmon_never_stop = 0x10000,
  F_kmemsize        = 0x20000,
  F_tbuf_entries    = 0x40000,
  F_out_buf         = 0x80000,
  F_uart_baud       = 0x100000,
  F_uart_base       = 0x200000,
  F_uart_irq        = 0x400000,
  F_kmon_cmd        = 0x800000,
};

enum : uint16_t { Uart_irq_none = 0xffff };

enum Uart_access : uint8_t
{
  Uart_type_invalid = 0,
  Uart_type_ioport  = 1,
  Uart_type_mmio    = 2,
};

struct __attribute__((packed)) Uart
{
  uint8_t  variant;
  uint8_t  _unused[7];
  uint32_t base_baud;
  uint32_t baud;
  uint16_t irqno;
  uint8_t  reg_shift;
  uint8_t  access_type;
  uint64_t base_address;
};

static_assert(sizeof(Uart) == 28);
static_assert(offsetof(Uart, base_baud) == 8);
static_assert(offsetof(Uart, baud) == 12);
static_assert(offsetof(Uart, irqno) == 16);
static_assert(offsetof(Uart, reg_shift) == 18);
static_assert(offsetof(Uart, access_type) == 19);
static_assert(offsetof(Uart, base_address) == 20);

struct __attribute__((packed)) Options
{
  uint32_t magic;
  uint32_t version;
  uint32_t flags;
  uint32_t kmemsize;
  Uart     uart;
  uint64_t core_spin_addr;
  char     kmon_cmd[128];
  uint32_t tbuf_entries;
  uint32_t out_buf;
};

static_assert(sizeof(Options) == 188);
static_assert(offsetof(Options, flags) == 8);
static_assert(offsetof(Options, kmemsize) == 12);
static_assert(offsetof(Options, uart) == 16);
static_assert(offsetof(Options, core_spin_addr) == 44);
static_assert(offsetof(Options, kmon_cmd) == 52);
static_assert(offsetof(Options, tbuf_entries) == 180);
static_assert(offsetof(Options, out_buf) == 184);

}

/* The console UART as the platform describes it for the kernel. */
extern Q7_kernel_options::Uart kuart;
extern uint32_t kuart_flags;
