/*
 * The firmware stand-in's page 0: where CPUs 1-3 wait, in HYP mode, as the
 * boards' 32-bit firmware stub keeps them. Each core marks itself arrived,
 * then sleeps until its mailbox 3 of the local interrupt controller holds
 * an address: it writes the value back (the read/clear register clears the
 * bits written) and branches there, still in HYP mode. Linked at 0; it ends
 * before 0x100, where old firmware put the device tree.
 *
 * The firmware's stub sleeps in wfe, which a kernel's sev ends. QEMU's wfe
 * only yields, and three cores polling on it would keep three host cores
 * busy: on the BCM2836/7 this stub sleeps in wfi instead, with its
 * mailbox-3 interrupt enabled in the local controller (the CPU keeps IRQs
 * masked, so the interrupt only ends the wfi). A kernel's mailbox write
 * wakes it either way. QEMU's BCM2711 does not take that interrupt to the
 * core: there the stub polls in wfe as the firmware's does.
 */
	.syntax unified
	.arch	armv7-a
	.arm
	.equ	MAILBOX_IRQ_CTL, 0x50		@ core n: + 4 * n
	.equ	MAILBOX3_IRQ, 0x8
	.equ	MAILBOX3_RDCLR, 0xcc		@ core n: + 0x10 * n
	.equ	LOCAL_BCM2836, 0x40000000	@ BCM2836 and BCM2837
	.equ	LOCAL_BCM2711, 0xff800000
	.equ	PART_CORTEX_A72, 0xd08		@ the BCM2711's core

	.text
	.globl	_start
_start:
	mrc	p15, 0, r0, c0, c0, 5		@ MPIDR: this core's number
	and	r0, r0, #3
	mrc	p15, 0, r1, c0, c0, 0		@ MIDR: which SoC
	ubfx	r1, r1, #4, #12
	movw	r2, #PART_CORTEX_A72
	cmp	r1, r2
	moveq	r6, #1			@ r6: 1 on the BCM2711
	movne	r6, #0
	ldreq	r5, =LOCAL_BCM2711
	ldrne	r5, =LOCAL_BCM2836
	add	r3, r5, #MAILBOX3_RDCLR
	add	r3, r3, r0, lsl #4
	add	r5, r5, #MAILBOX_IRQ_CTL
	mov	r2, #MAILBOX3_IRQ
	teq	r6, #0
	streq	r2, [r5, r0, lsl #2]
	adr	r1, arrived
	mov	r2, #1
	str	r2, [r1, r0, lsl #2]
	dsb
	sev
1:	teq	r6, #0
	wfene
	wfieq
	ldr	r4, [r3]
	cmp	r4, #0
	beq	1b
	str	r4, [r3]
	bx	r4
	.ltorg

	/* One word per core, set once it waits here (the boot CPU reads them). */
	.org	0xf0
	.globl	arrived
arrived:
	.word	0, 0, 0, 0
