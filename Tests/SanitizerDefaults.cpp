// Sanitizer settings of every test and benchmark program, so a program run by hand behaves as
// it does under CTest. Engine memory lives in the engine's own heaps, which LeakSanitizer cannot
// see into, so its reports would only cover the C heap's deliberate process-lifetime blocks.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0:abort_on_error=1";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}
#endif
