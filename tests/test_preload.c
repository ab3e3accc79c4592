/* Preloaded into the countdown binary by the test harness, for two reasons:
 *
 * - With a faked clock. Classic SDL 1.2 counts its ticks (and so runs its
 *   timers) with gettimeofday, which a frozen libfaketime clock stops. This
 *   SDL_GetTicks counts milliseconds of the monotonic clock, which libfaketime
 *   leaves alone (FAKETIME_DONT_FAKE_MONOTONIC=1), so the tick timer keeps
 *   firing while the wall clock stands still.
 *
 * - In the sanitizer build. Mesa unloads its driver when the display closes,
 *   before the leak check runs at exit; the leak report then shows the
 *   driver's allocations as "<unknown module>", which no suppression can
 *   name. Keeping every library loaded lets the report name the library. */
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

int dlclose(void *handle) {
    (void)handle;
    return 0;
}
