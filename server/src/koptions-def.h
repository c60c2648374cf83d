/*
 * The kernel options record as the loader uses it. The record is defined
 * once, in <ignistart/kernel_options.h>, which kernels include too. Packed:
 * it may lie at any address, so it is only accessed through packed types.
 */
#pragma once

#include <ignistart/kernel_options.h>

namespace Q7_kernel_options {

enum : uint32_t
{
  Magic = IGNISTART_KOPT_MAGIC,
  Version_current = IGNISTART_KOPT_VERSION,
};

enum Flags : uint32_t
{
  F_wait = IGNISTART_KOPT_F_WAIT,
  F_serial_esc = IGNISTART_KOPT_F_SERIAL_ESC,
  F_noserial = IGNISTART_KOPT_F_NOSERIAL,
  F_noscreen = IGNISTART_KOPT_F_NOSCREEN,
  F_esc = IGNISTART_KOPT_F_ESC,
  F_nokmon = IGNISTART_KOPT_F_NOKMON,
  F_nohlt = IGNISTART_KOPT_F_NOHLT,
  F_apic = IGNISTART_KOPT_F_APIC,
  F_loadcnt = IGNISTART_KOPT_F_LOADCNT,
  F_watchdog = IGNISTART_KOPT_F_WATCHDOG,
  F_keymap_de = IGNISTART_KOPT_F_KEYMAP_DE,
  F_irq0 = IGNISTART_KOPT_F_IRQ0,
  F_nosfn = IGNISTART_KOPT_F_NOSFN,
  F_kmon_never_stop = IGNISTART_KOPT_F_KMON_NEVER_STOP,
  F_kmemsize = IGNISTART_KOPT_F_KMEMSIZE,
  F_tbuf_entries = IGNISTART_KOPT_F_TBUF_ENTRIES,
  F_out_buf = IGNISTART_KOPT_F_OUT_BUF,
  F_uart_baud = IGNISTART_KOPT_F_UART_BAUD,
  F_uart_base = IGNISTART_KOPT_F_UART_BASE,
  F_uart_irq = IGNISTART_KOPT_F_UART_IRQ,
  F_kmon_cmd = IGNISTART_KOPT_F_KMON_CMD,
};

enum : uint16_t
{
  Uart_irq_none = IGNISTART_UART_IRQ_NONE
};

enum Uart_access : uint8_t
{
  Uart_type_invalid = IGNISTART_UART_TYPE_INVALID,
  Uart_type_ioport = IGNISTART_UART_TYPE_IOPORT,
  Uart_type_mmio = IGNISTART_UART_TYPE_MMIO,
};

typedef ::q7_kernel_options_uart Uart;
typedef ::q7_kernel_options Options;

}

/* The console UART as the platform describes it for the kernel. */
extern Q7_kernel_options::Uart kuart;
extern uint32_t kuart_flags;
