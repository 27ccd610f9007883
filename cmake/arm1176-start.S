/* Program start for the cross build, in ARM state for the ARM1176: takes the place of the start
 * files and of the static atexit of Debian's armhf C library, which are ARMv7 Thumb-2 code.
 * Linked first into every program of the cross build (cmake/arm-linux-gnueabihf.cmake). */
	.syntax unified
	.arch armv6kz
	.arm
	.text

/* Entered from the dynamic linker: r0 = its exit function, sp -> argc, argv[], NULL, envp[].
 * __libc_start_main(main, argc, argv, init, fini, rtld_fini, stack_end): the C library runs the
 * program's constructors itself, so init and fini are 0.
 *   stack after the pushes:  [sp] fini = 0   [sp+4] rtld_fini   [sp+8] stack_end  (8-aligned) */
	.globl	_start
	.type	_start, %function
_start:
	.fnstart
	.cantunwind
	mov	fp, #0
	mov	lr, #0
	pop	{r1}			@ argc
	mov	r2, sp			@ argv
	push	{r2}			@ stack_end
	push	{r0}			@ rtld_fini
	mov	r3, #0
	push	{r3}			@ fini
	ldr	r0, .Lmain_got
	ldr	ip, .Lgot
.Lgot_pc:
	add	ip, pc, ip		@ ip = the global offset table
	ldr	r0, [ip, r0]		@ r0 = main
	bl	__libc_start_main(PLT)
	bl	abort(PLT)
	.fnend
	.size	_start, . - _start
	.align	2
.Lgot:
	.word	_GLOBAL_OFFSET_TABLE_ - (.Lgot_pc + 8)
.Lmain_got:
	.word	main(GOT)

/* atexit(func) = __cxa_atexit(func, NULL, __dso_handle): the program's own handle, as the C
 * library expects of its callers. */
	.globl	atexit
	.hidden	atexit
	.type	atexit, %function
atexit:
	.fnstart
	mov	r1, #0
	ldr	r2, .Ldso
.Ldso_pc:
	add	r2, pc, r2		@ r2 = &__dso_handle
	b	__cxa_atexit(PLT)
	.fnend
	.size	atexit, . - atexit
	.align	2
.Ldso:
	.word	__dso_handle - (.Ldso_pc + 8)

/* The program's handle for __cxa_atexit, by convention its own address. */
	.section .data.rel.ro.local, "aw", %progbits
	.align	2
	.globl	__dso_handle
	.hidden	__dso_handle
	.type	__dso_handle, %object
	.size	__dso_handle, 4
__dso_handle:
	.word	__dso_handle

	.section .note.GNU-stack, "", %progbits
