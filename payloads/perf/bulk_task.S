/*
 * A task that is mostly payload: BULK_MIB MiB of initialised data and as
 * much uninitialised data, for the cost of loading ELF segments.
 */
	.section .text.entry, "ax"
	.global _start
_start:
	b	_start

	.section .data, "aw"
	.balign	4096
	.fill	BULK_MIB * 0x40000, 4, 0x5A5AC3C3

	.section .bss, "aw", %nobits
	.balign	4096
	.space	BULK_MIB * 0x100000
