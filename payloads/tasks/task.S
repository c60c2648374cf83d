/*
 * ombra0 and the roottask of the board bench: programs that are loaded and
 * never run. Each has code, read-only data of an odd size, initialised data
 * and uninitialised data, with contents derived from TASK_TAG so that the
 * two tasks differ in every byte the bench checksums.
 */
	.syntax unified
	.arm
	.section .text.entry, "ax"
	.global _start
_start:
	ldr	r0, =TASK_TAG
1:	wfe
	b	1b
	.ltorg

	.section .rodata, "a"
	.ascii	TASK_NAME
	.rept	0x123
	.byte	(TASK_TAG & 0xff) ^ 0x5a
	.endr

	.section .data, "aw"
	.word	TASK_TAG
	.rept	0x400
	.word	TASK_TAG + 0x01010101
	.endr

	.section .bss, "aw", %nobits
	.space	0x3456
