/* Preloaded into the program beside libfaketime. Classic SDL 1.2 counts its
 * ticks (and so runs its timers) with gettimeofday, which a frozen fake clock
 * stops; this SDL_GetTicks counts milliseconds of the monotonic clock, which
 * libfaketime leaves alone (FAKETIME_DONT_FAKE_MONOTONIC=1), so the tick timer
 * keeps firing while the wall clock stands still. */
#include <stdint.h>
#include <time.h>

static uint64_t Milliseconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

static uint64_t gStart;

__attribute__((constructor)) static void StartTicks(void) { gStart = Milliseconds(); }

uint32_t SDL_GetTicks(void) { return (uint32_t)(Milliseconds() - gStart); }
