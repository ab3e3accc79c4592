// The AddressSanitizer settings of the test programs (sanitizer_options.cpp),
// for a program that adds to them.
#ifndef COUNTDOWN_SANITIZER_OPTIONS_H
#define COUNTDOWN_SANITIZER_OPTIONS_H

#define COUNTDOWN_ASAN_OPTIONS "detect_leaks=1:abort_on_error=0:verify_asan_link_order=0"

#endif
