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
__attribute__((weak)) const char *__lsan_default_options()
{
    return "suppressions=" COUNTDOWN_TEST_DIR "/lsan.supp:print_suppressions=0";
}

__attribute__((weak)) const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

}  // extern "C"
