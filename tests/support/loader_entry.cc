/*
 * The loader's entry point as its code sees it in host tests. On the board
 * `_start` is the image's first byte at 0x01000000; the test program has a
 * `_start` of its own (the C run-time's), so the link wraps the loader's
 * references and they land on this absolute symbol at the board's address.
 * Module tables in simulated RAM are then laid out as in a real image.
 */
asm(".globl __wrap__start\n"
    ".set __wrap__start, 0x01000000\n");
