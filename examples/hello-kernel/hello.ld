/*
 * The example kernel at 1 MiB: code, then the KIP page and the options page
 * (the data's first two pages), then data and the stack.
 */
ENTRY(_start)

SECTIONS
{
  . = 0x00100000;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) *(.rodata .rodata.*) }
  . = ALIGN(0x1000);
  .data : { KEEP(*(.data.records)) *(.data .data.*) }
  .bss : { *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
