// Sanitizer settings of every test program, read by the sanitizer runtime at
// start-up (the environment still overrides them); the harness passes the
// same settings on to the programs it starts. Weak, so that a test program
// can define its own.
#include "sanitizer_options.h"

extern "C" {

__attribute__((weak)) const char *__asan_default_options()
{
    return COUNTDOWN_ASAN_OPTIONS;
}

// Leaks inside the system's own libraries are theirs; everything allocated by
// the program itself is still reported.
//
// GCC before 14 (Debian 12's 12) guesses where a thread's dynamic TLS block
// lies from the bytes before it when the block starts 16 bytes into a page,
// and then scans whatever those bytes say: now and then a range near address
// 0 with Mesa's drivers loaded, which kills the leak check ("Tracer caught
// signal 11"; about once in four suites on a fresh Debian 12). Thread-local
// storage is left unscanned there: that can only report more leaks, never
// hide one, and no object of the program lives in it.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 14
#define COUNTDOWN_LSAN_TLS ":use_tls=0"
#else
#define COUNTDOWN_LSAN_TLS ""
#endif
__attribute__((weak)) const char *__lsan_default_options()
{
    return "suppressions=" COUNTDOWN_TEST_DIR "/lsan.supp:print_suppressions=0" COUNTDOWN_LSAN_TLS;
}

__attribute__((weak)) const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

}  // extern "C"
