/*
 * Entry of the example kernel. The loader calls it like a function without
 * arguments, on the boot CPU alone, in supervisor mode with IRQ and FIQ
 * masked and the MMU off. The loader's stack is still in sp, but that memory
 * is free for the kernel: take a stack of our own first.
 */
#include <ignistart/ignistart.h>

	.syntax unified
	.arm
	.section .text.entry, "ax"
	.global _start
	.type _start, %function
_start:
	cpsid	if			@ already masked; says so in the code
	ldr	sp, =stack_top
	/* The MBI's address, which the loader wrote into the KIP. */
	ldr	r0, =kip_page
	ldr	r0, [r0, #IGNISTART_KIP_OFF_USER_PTR]
	bl	kernel_main
1:	wfe
	b	1b

	.section .bss.stack, "aw", %nobits
	.balign	8
	.space	4096
stack_top:
