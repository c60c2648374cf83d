/*
 * Layout of the checking kernel, preprocessed once per variant:
 *   KCHK_BASE        link (physical) address
 *   KCHK_KIP_PHDRS   program headers of kinds 16 (KIP) and 17 (options)
 *   KCHK_PIC         position-independent, with a PT_DYNAMIC header
 * The KIP starts a page and the options record starts the page behind it,
 * where the loader looks for it when no header names it.
 */
#include <ignistart/kernel_options.h>
#include <ignistart/kip.h>

ENTRY(_start)

PHDRS
{
  text PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
#if KCHK_KIP_PHDRS
  kip IGNISTART_PT_KIP;
  kopts IGNISTART_PT_KOPTIONS;
#endif
#if KCHK_PIC
  dynamic PT_DYNAMIC;
#endif
}

SECTIONS
{
  . = KCHK_BASE;
  .text : {
    KEEP(*(.text.entry))
    *(.text .text.*)
  } :text
  .rodata : { *(.rodata .rodata.*) } :text
#if KCHK_PIC
  .dynsym : { *(.dynsym) } :text
  .dynstr : { *(.dynstr) } :text
  .hash : { *(.hash .gnu.hash) } :text
  .rel.dyn : { *(.rel.*) } :text
#endif

  . = ALIGN(0x1000);
#if KCHK_KIP_PHDRS
  .kip : { KEEP(*(.kip)) } :data :kip
  . = ALIGN(0x1000);
  .kopts : { KEEP(*(.kopts)) } :data :kopts
#else
  .kip : { KEEP(*(.kip)) } :data
  . = ALIGN(0x1000);
  .kopts : { KEEP(*(.kopts)) } :data
#endif
  .data : { *(.data .data.*) } :data
#if KCHK_PIC
  .got : { *(.got.plt) *(.got) } :data
  .dynamic : { *(.dynamic) } :data :dynamic
#endif

  .bss : ALIGN(8) {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    . = ALIGN(8);
    . += 0x2000;
    __stack_top = .;
    __bss_end = .;
  } :data

  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.interp) }
}
