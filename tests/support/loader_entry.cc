/*
 * The loader's entry point as its code sees it in host tests. On the board
 * `_start` is the image's first byte at 0x01000000; the test program has a
 * `_start` of its own (the C run-time's), so the link wraps the loader's
 * references and they land on this absolute symbol at the board's address.
 * Module tables in simulated RAM are then laid out as in a real image.
 */
asm(".globl __wrap__start\n"
    ".set __wrap__start, 0x01000000\n");

/* The entry code's parking words and the linker script's start of the
   loader's data, which bound the loader's own pieces of a serial boot: at
   fixed places of the simulated image, below its module area
   (support/module_table.h). */
asm(".globl cpu_park_state\n"
    ".set cpu_park_state, 0x01000400\n"
    ".globl _data_start\n"
    ".set _data_start, 0x01001800\n");
