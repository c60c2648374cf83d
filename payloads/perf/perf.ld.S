/*
 * The timing programs: code, the KIP page, the kernel options page, then data
 * and uninitialised data with the stack. Preprocessed with PERF_BASE (link
 * address) and PERF_KERNEL (program headers 16 and 17 for KIP and options).
 */
ENTRY(_start)

PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
#if PERF_KERNEL
  kip 16;
  kopts 17;
#endif
}

SECTIONS
{
  . = PERF_BASE;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) } :text
  .rodata : { *(.rodata .rodata.*) } :text
  . = ALIGN(0x1000);
#if PERF_KERNEL
  .kip : { KEEP(*(.kip)) } :data :kip
  . = ALIGN(0x1000);
  .kopts : { KEEP(*(.kopts)) } :data :kopts
#endif
  .data : ALIGN(0x1000) { *(.data .data.*) } :data
  .bss : ALIGN(0x1000) {
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(8);
    . += 0x1000;
    __stack_top = .;
  } :data
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
