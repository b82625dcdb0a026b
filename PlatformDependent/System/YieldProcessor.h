#pragma once
// The processor's spin-wait hint, executed once per failed attempt inside spin loops so that
// a sibling hyper-thread gets the core and the loop does not flood the memory bus.

inline void YieldProcessor()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#else
    __asm__ __volatile__("" ::: "memory");
#endif
}
