/* Preloaded into the countdown binary by the test harness:
 *
 * - With slow frames. COUNTDOWN_TEST_SWAP_DELAY_MS=N makes every buffer swap
 *   N ms slower, as on a machine whose frames outlast the tick.
 *
 * - Counting frames. COUNTDOWN_TEST_FRAME_FILE=PATH makes every buffer swap
 *   write the number of swaps so far into that file, as one line of fixed
 *   width at its start: the tests measure the program's progress in frames.
 *
 * - With a held-up start-up. COUNTDOWN_TEST_HOLD_OPEN=NAME makes fopen of a
 *   file of that name (no directory) write "test_preload: holding NAME" on
 *   standard error and wait, for as long as the process lives, before it
 *   opens the file, as a stuck disk would.
 *
 * - With a fault as the surface opens. COUNTDOWN_TEST_FAULT_IN_VIDEO_MODE=1
 *   makes the first SDL_SetVideoMode stop the process (SIGSTOP) and, once it
 *   is continued, read through a null pointer, as Mesa's GLX code does when
 *   the X connection breaks under it.
 *
 * - Held right after SDL starts. COUNTDOWN_TEST_STOP_AFTER_SDL_INIT=1 makes
 *   SDL_Init stop the process (SIGSTOP) once it has returned, before the
 *   program goes on: SDL has read the monitors, the surface is not open.
 *
 * - In the sanitizer build, to keep libraries loaded (keep_loaded.c). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long gSwapDelayMs;       /* added to every buffer swap */
static void (*gRealSwap)(void); /* the library's SDL_GL_SwapBuffers */
static int gFrameFd = -1;       /* COUNTDOWN_TEST_FRAME_FILE, open for writing */
static uint64_t gFrames;        /* swaps so far; the main thread alone swaps */

__attribute__((constructor)) static void StartPreload(void)
{
    const char *delay = getenv("COUNTDOWN_TEST_SWAP_DELAY_MS");
    gSwapDelayMs = delay ? atol(delay) : 0;
    const char *frames = getenv("COUNTDOWN_TEST_FRAME_FILE");
    if (frames && *frames)
        gFrameFd = open(frames, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

/* One write of the whole line, so that a reader sees the old count or the new. */
static void CountFrame(void)
{
    char line[24];
    int n = snprintf(line, sizeof line, "%20llu\n", (unsigned long long)++gFrames);
    if (gFrameFd >= 0 && n > 0) {
        ssize_t ignored = pwrite(gFrameFd, line, (size_t)n, 0);
        (void)ignored;
    }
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
    CountFrame();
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
         * short a read from a stuck disk; only the process's end does. */
        for (;;)
            pause();
    }
    return realOpen ? realOpen(path, mode) : NULL;
}

/* Read through as the fault; volatile, so that the compiler cannot see the
 * null and put a trap of its own in place of the read. */
static int *volatile gNowhere;

void *SDL_SetVideoMode(int width, int height, int bpp, unsigned int flags)
{
    static void *(*realSetVideoMode)(int, int, int, unsigned int);
    static int faulted;
    if (!realSetVideoMode)
        realSetVideoMode = (void *(*)(int, int, int, unsigned int))dlsym(RTLD_NEXT, "SDL_SetVideoMode");
    const char *fault = getenv("COUNTDOWN_TEST_FAULT_IN_VIDEO_MODE");
    if (fault && strcmp(fault, "1") == 0 && !faulted) {
        faulted = 1;
        raise(SIGSTOP);
        return (void *)(intptr_t)*gNowhere;
    }
    return realSetVideoMode ? realSetVideoMode(width, height, bpp, flags) : NULL;
}

int SDL_Init(unsigned int flags)
{
    static int (*realInit)(unsigned int);
    if (!realInit)
        realInit = (int (*)(unsigned int))dlsym(RTLD_NEXT, "SDL_Init");
    int result = realInit ? realInit(flags) : -1;
    const char *stop = getenv("COUNTDOWN_TEST_STOP_AFTER_SDL_INIT");
    if (stop && strcmp(stop, "1") == 0)
        raise(SIGSTOP);
    return result;
}
