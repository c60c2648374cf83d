/*
 * A bench task: three loadable segments (code; read-only data that starts
 * 4 bytes into its page, so that the loader's byte-wise copy path is used;
 * initialised data followed by uninitialised data, memsz > filesz).
 */
ENTRY(_start)

PHDRS
{
  text PT_LOAD FLAGS(5);
  rodata PT_LOAD FLAGS(4);
  data PT_LOAD FLAGS(6);
}

SECTIONS
{
  . = TASK_BASE;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) } :text
  . = ALIGN(0x1000) + 4;
  .rodata : { KEEP(*(.rodata .rodata.*)) } :rodata
  . = ALIGN(0x1000);
  .data : { KEEP(*(.data .data.*)) } :data
  .bss : { KEEP(*(.bss .bss.*)) } :data
}
