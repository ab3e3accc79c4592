/* Preloaded into the countdown binary by the test harness:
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
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long gSwapDelayMs;       /* added to every buffer swap */
static void (*gRealSwap)(void); /* the library's SDL_GL_SwapBuffers */

__attribute__((constructor)) static void StartPreload(void)
{
    const char *delay = getenv("COUNTDOWN_TEST_SWAP_DELAY_MS");
    gSwapDelayMs = delay ? atol(delay) : 0;
}

void SDL_GL_SwapBuffers(void)
{
    if (!gRealSwap)
        gRealSwap = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    if (gSwapDelayMs > 0) {
        struct timespec delay = {gSwapDelayMs / 1000, (gSwapDelayMs % 1000) * 1000000L};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, NULL);
    }
    if (gRealSwap)
        gRealSwap();
}

FILE *fopen(const char *path, const char *mode)
{
    static FILE *(*realOpen)(const char *, const char *);
    if (!realOpen)
        realOpen = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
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
