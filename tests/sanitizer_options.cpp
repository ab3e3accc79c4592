// Sanitizer settings of every test program, read by the sanitizer runtime at
// start-up (the environment still overrides them); the harness passes the
// same settings on to the programs it starts. Weak, so that a test program
// can define its own.
extern "C" {

__attribute__((weak)) const char *__asan_default_options() {
    return "detect_leaks=1:abort_on_error=0:verify_asan_link_order=0";
}

// Leaks inside the system's own libraries are theirs; everything allocated by
// the program itself is still reported.
__attribute__((weak)) const char *__lsan_default_options() {
    return "suppressions=" COUNTDOWN_TEST_DIR "/lsan.supp:print_suppressions=0";
}

__attribute__((weak)) const char *__ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

}  // extern "C"
