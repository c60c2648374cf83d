/*
 * The loader image. The firmware loads it as one block at 0x01000000 and
 * enters its first byte: the entry code's header comes first, the
 * uninitialised data (with the one stack) last, and the module area that the
 * image tool appends starts at the next 4 KiB boundary behind that.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

SECTIONS
{
  . = 0x01000000;

  .text : {
    KEEP(*(.text.entry))          /* _start: header, relocation, parking */
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
  }

  .rodata : ALIGN(8) {
    *(.rodata .rodata.* .gnu.linkonce.r.*)
  }

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) }
  .ARM.exidx : {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  }

  .data : ALIGN(8) {
    /* Below this the loader writes only the entry code's parking words:
       serial boot lists its code and read-only data as the image has them. */
    _data_start = .;

    /* The link-time platform table, in link order. */
    __PLATFORMS_BEGIN = .;
    KEEP(*(.platformdata))
    __PLATFORMS_END = .;

    /* Constructor tables: arrays of void (*)(void), walked by ctor_init(). */
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;

    __CTORS_BEGIN = .;
    KEEP(*(SORT(.ctors.*)))
    KEEP(*(.ctors))
    __CTORS_END = .;

    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;

    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(8);
  }

  /* Thread-local data of the C library (errno): one block for the one
     thread, used in place; head.cc points the thread pointer at it. */
  .tdata : ALIGN(8) {
    __tls_base = .;
    *(.tdata .tdata.* .gnu.linkonce.td.*)
  }
  .tbss : ALIGN(8) {
    *(.tbss .tbss.* .gnu.linkonce.tb.*)
  }
  __tbss_offset = ADDR(.tbss) - ADDR(.tdata);
  __tbss_size = SIZEOF(.tbss);
  __tdata_size = SIZEOF(.tdata);
  __tdata_source = ADDR(.tdata);
  __tls_align = MAX(ALIGNOF(.tdata), ALIGNOF(.tbss));
  __arm32_tls_tcb_offset = MAX(8, __tls_align);

  /* Uninitialised data, the thread-local zeros included. The .bin carries
     it as zero bytes, so the stack exists as soon as the image is loaded. */
  .bss ALIGN(ADDR(.tbss) + SIZEOF(.tbss), 8) : {
    _bss_start = ADDR(.tbss);
    *(.bss .bss.* .gnu.linkonce.b.* COMMON)
    . = ALIGN(16);
    crt0_stack_low = .;
    . += 0x2000;
    crt0_stack_high = .;
    . = ALIGN(8);
    _bss_end = .;
  }

  _end = .;
  /* Until the image tool appends modules, the image ends on the boundary
     where the module area would begin. */
  _module_data_end = ALIGN(_end, 0x1000);

  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) *(.comment) }

  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
  .debug_info     0 : { *(.debug_info .gnu.linkonce.wi.*) }
  .debug_abbrev   0 : { *(.debug_abbrev) }
  .debug_line     0 : { *(.debug_line .debug_line.* .debug_line_end) }
  .debug_frame    0 : { *(.debug_frame) }
  .debug_str      0 : { *(.debug_str) }
  .debug_loc      0 : { *(.debug_loc) }
  .debug_ranges   0 : { *(.debug_ranges) }
  .debug_aranges  0 : { *(.debug_aranges) }
  .debug_rnglists 0 : { *(.debug_rnglists) }
  .debug_loclists 0 : { *(.debug_loclists) }
  .debug_line_str 0 : { *(.debug_line_str) }
}
