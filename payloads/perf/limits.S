/*
 * The limit loops: the fastest ways this CPU has to copy and to fill memory,
 * in 64-byte bursts, and the cost of an optimised MD5 (at the end). Each copy
 * and fill takes (dst, src or pattern, bytes) with bytes a multiple of 512
 * and both addresses 8-byte aligned.
 */
	.syntax unified
	.arm
	.fpu	vfpv3
	.text

	.macro	limit_loop name
	.global	\name
	.type	\name, %function
\name:
	.endm

@ Sixteen integer registers' worth per burst: two ldm/stm pairs of eight.
limit_loop copy_ldm
	push	{r4-r10}
1:	ldmia	r1!, {r3-r10}
	stmia	r0!, {r3-r10}
	ldmia	r1!, {r3-r10}
	stmia	r0!, {r3-r10}
	subs	r2, r2, #64
	bne	1b
	pop	{r4-r10}
	bx	lr

@ One VFP burst (eight doublewords) per iteration.
limit_loop copy_vfp
1:	vldmia	r1!, {d0-d7}
	vstmia	r0!, {d0-d7}
	subs	r2, r2, #64
	bne	1b
	bx	lr

@ Eight VFP bursts per iteration.
limit_loop copy_vfp8
1:	.rept	8
	vldmia	r1!, {d0-d7}
	vstmia	r0!, {d0-d7}
	.endr
	subs	r2, r2, #512
	bne	1b
	bx	lr

limit_loop fill_stm
	push	{r4-r10}
	mov	r3, r1
	mov	r4, r1
	mov	r5, r1
	mov	r6, r1
	mov	r7, r1
	mov	r8, r1
	mov	r9, r1
	mov	r10, r1
1:	stmia	r0!, {r3-r10}
	stmia	r0!, {r3-r10}
	subs	r2, r2, #64
	bne	1b
	pop	{r4-r10}
	bx	lr

	.macro	pattern_d0_d7
	vmov	d0, r1, r1
	vmov.f64 d1, d0
	vmov.f64 d2, d0
	vmov.f64 d3, d0
	vmov.f64 d4, d0
	vmov.f64 d5, d0
	vmov.f64 d6, d0
	vmov.f64 d7, d0
	.endm

limit_loop fill_vfp
	pattern_d0_d7
1:	vstmia	r0!, {d0-d7}
	subs	r2, r2, #64
	bne	1b
	bx	lr

limit_loop fill_vfp8
	pattern_d0_d7
1:	.rept	8
	vstmia	r0!, {d0-d7}
	.endr
	subs	r2, r2, #512
	bne	1b
	bx	lr

/*
 * The MD5 limit: md5_limit(uint32_t h[4], const void *src, size_t bytes)
 * runs the MD5 block function over bytes / 64 whole blocks (src word
 * aligned, bytes a non-zero multiple of 64) and updates h. Each step is what
 * an optimising compiler makes of it: the round function in two or three
 * instructions, the constant from the literal pool and the message word
 * each loaded and added, the function added, one add with rotate.
 * r4-r7 carry a, b, c, d; r3 the round function, ip the constant, lr the
 * message word.
 */
	.macro	md5_sum a, k, i
	ldr	ip, =\k
	ldr	lr, [r1, #(4 * \i)]
	add	\a, \a, ip
	add	\a, \a, lr
	.endm

@ F = d ^ (b & (c ^ d))
	.macro	md5_f a, b, c, d, k, i, s
	eor	r3, \c, \d
	and	r3, r3, \b
	eor	r3, r3, \d
	md5_sum	\a, \k, \i
	add	\a, \a, r3
	add	\a, \b, \a, ror #(32 - \s)
	.endm

@ G = c ^ (d & (b ^ c))
	.macro	md5_g a, b, c, d, k, i, s
	eor	r3, \b, \c
	and	r3, r3, \d
	eor	r3, r3, \c
	md5_sum	\a, \k, \i
	add	\a, \a, r3
	add	\a, \b, \a, ror #(32 - \s)
	.endm

@ H = b ^ c ^ d
	.macro	md5_h a, b, c, d, k, i, s
	eor	r3, \b, \c
	eor	r3, r3, \d
	md5_sum	\a, \k, \i
	add	\a, \a, r3
	add	\a, \b, \a, ror #(32 - \s)
	.endm

@ I = c ^ (b | ~d) = ~(c ^ (d & ~b)). ARM has no orn (Thumb-2 has): adding
@ the complement ~y is subtracting y with one less in the constant, so the
@ function costs two instructions, as it does with orn.
	.macro	md5_i a, b, c, d, k, i, s
	bic	r3, \d, \b
	eor	r3, r3, \c
	md5_sum	\a, (\k - 1), \i
	sub	\a, \a, r3
	add	\a, \b, \a, ror #(32 - \s)
	.endm

@ Four steps with the registers rotating: (a, b, c, d), (d, a, b, c), ...
	.macro	md5_four f, k0, i0, k1, i1, k2, i2, k3, i3, s0, s1, s2, s3
	\f	r4, r5, r6, r7, \k0, \i0, \s0
	\f	r7, r4, r5, r6, \k1, \i1, \s1
	\f	r6, r7, r4, r5, \k2, \i2, \s2
	\f	r5, r6, r7, r4, \k3, \i3, \s3
	.endm

limit_loop md5_limit
	push	{r4-r8, lr}
	ldm	r0, {r4-r7}
1:	md5_four md5_f, 0xd76aa478, 0, 0xe8c7b756, 1, 0x242070db, 2, 0xc1bdceee, 3, 7, 12, 17, 22
	md5_four md5_f, 0xf57c0faf, 4, 0x4787c62a, 5, 0xa8304613, 6, 0xfd469501, 7, 7, 12, 17, 22
	md5_four md5_f, 0x698098d8, 8, 0x8b44f7af, 9, 0xffff5bb1, 10, 0x895cd7be, 11, 7, 12, 17, 22
	md5_four md5_f, 0x6b901122, 12, 0xfd987193, 13, 0xa679438e, 14, 0x49b40821, 15, 7, 12, 17, 22
	md5_four md5_g, 0xf61e2562, 1, 0xc040b340, 6, 0x265e5a51, 11, 0xe9b6c7aa, 0, 5, 9, 14, 20
	md5_four md5_g, 0xd62f105d, 5, 0x02441453, 10, 0xd8a1e681, 15, 0xe7d3fbc8, 4, 5, 9, 14, 20
	md5_four md5_g, 0x21e1cde6, 9, 0xc33707d6, 14, 0xf4d50d87, 3, 0x455a14ed, 8, 5, 9, 14, 20
	md5_four md5_g, 0xa9e3e905, 13, 0xfcefa3f8, 2, 0x676f02d9, 7, 0x8d2a4c8a, 12, 5, 9, 14, 20
	md5_four md5_h, 0xfffa3942, 5, 0x8771f681, 8, 0x6d9d6122, 11, 0xfde5380c, 14, 4, 11, 16, 23
	md5_four md5_h, 0xa4beea44, 1, 0x4bdecfa9, 4, 0xf6bb4b60, 7, 0xbebfbc70, 10, 4, 11, 16, 23
	md5_four md5_h, 0x289b7ec6, 13, 0xeaa127fa, 0, 0xd4ef3085, 3, 0x04881d05, 6, 4, 11, 16, 23
	md5_four md5_h, 0xd9d4d039, 9, 0xe6db99e5, 12, 0x1fa27cf8, 15, 0xc4ac5665, 2, 4, 11, 16, 23
	md5_four md5_i, 0xf4292244, 0, 0x432aff97, 7, 0xab9423a7, 14, 0xfc93a039, 5, 6, 10, 15, 21
	md5_four md5_i, 0x655b59c3, 12, 0x8f0ccc92, 3, 0xffeff47d, 10, 0x85845dd1, 1, 6, 10, 15, 21
	md5_four md5_i, 0x6fa87e4f, 8, 0xfe2ce6e0, 15, 0xa3014314, 6, 0x4e0811a1, 13, 6, 10, 15, 21
	md5_four md5_i, 0xf7537e82, 4, 0xbd3af235, 11, 0x2ad7d2bb, 2, 0xeb86d391, 9, 6, 10, 15, 21
	ldm	r0, {r3, r8, ip, lr}
	add	r4, r4, r3
	add	r5, r5, r8
	add	r6, r6, ip
	add	r7, r7, lr
	stm	r0, {r4-r7}
	add	r1, r1, #64
	subs	r2, r2, #64
	bne	1b
	pop	{r4-r8, pc}
	.ltorg
