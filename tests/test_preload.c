/* Preloaded into the countdown binary by the test harness:
 *
 * - With a faked clock. Classic SDL 1.2 counts its ticks (and so runs its
 *   timers) with gettimeofday, which a frozen libfaketime clock stops. This
 *   SDL_GetTicks counts milliseconds of the monotonic clock, which libfaketime
 *   leaves alone (FAKETIME_DONT_FAKE_MONOTONIC=1), so the tick timer keeps
 *   firing while the wall clock stands still.
 *
 * - With slow frames. COUNTDOWN_TEST_SWAP_DELAY_MS=N makes every buffer swap
 *   N ms slower, as on a machine whose frames outlast the tick.
 *
 * - With a held-up start-up. COUNTDOWN_TEST_HOLD_OPEN=NAME makes fopen of a
 *   file of that name (no directory) write "test_preload: holding NAME" on
 *   standard error and wait a minute before it opens the file, as a slow disk
 *   or a huge file would.
 *
 * - In the sanitizer build, to keep libraries loaded (keep_loaded.c). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static uint64_t Milliseconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static uint64_t gStart;
static long gSwapDelayMs;         /* added to every buffer swap */
static void (*gRealSwap)(void);   /* the library's SDL_GL_SwapBuffers */

__attribute__((constructor)) static void StartPreload(void) {
    const char *delay = getenv("COUNTDOWN_TEST_SWAP_DELAY_MS");
    gStart = Milliseconds();
    gSwapDelayMs = delay ? atol(delay) : 0;
}

uint32_t SDL_GetTicks(void) { return (uint32_t)(Milliseconds() - gStart); }

void SDL_GL_SwapBuffers(void) {
    if (!gRealSwap) gRealSwap = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    if (gSwapDelayMs > 0) {
        struct timespec delay = {gSwapDelayMs / 1000, (gSwapDelayMs % 1000) * 1000000L};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, NULL);
    }
    if (gRealSwap) gRealSwap();
}

FILE *fopen(const char *path, const char *mode) {
    static FILE *(*realOpen)(const char *, const char *);
    if (!realOpen) realOpen = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
    const char *hold = getenv("COUNTDOWN_TEST_HOLD_OPEN");
    if (hold && *hold && strcmp(path, hold) == 0) {
        static const char kPrefix[] = "test_preload: holding ";
        ssize_t ignored = write(2, kPrefix, sizeof kPrefix - 1);
        ignored = write(2, hold, strlen(hold));
        ignored = write(2, "\n", 1);
        (void)ignored;
        /* A handled signal does not cut the wait short, as it would not cut
         * short a read from a slow disk. */
        struct timespec wait = {60, 0};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) != 0) {
        }
    }
    return realOpen ? realOpen(path, mode) : NULL;
}
