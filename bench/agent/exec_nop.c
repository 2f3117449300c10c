/*
 * The exec storm's program: static, no C library, exits at once. What an exec of
 * it costs is the kernel's exec and exit, so the generator reaches the machine's
 * limit rather than the dynamic loader's.
 */
void _start(void)
{
#if defined(__x86_64__)
	__asm__ volatile("mov $60, %eax\n\txor %edi, %edi\n\tsyscall");
#elif defined(__aarch64__)
	__asm__ volatile("mov x8, #93\n\tmov x0, #0\n\tsvc #0");
#else
#error "exec_nop: no exit sequence for this architecture"
#endif
	__builtin_unreachable();
}
