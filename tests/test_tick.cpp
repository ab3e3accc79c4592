// The tick timer: at most one tick event waits in SDL's queue, however long
// the main loop takes to come for it, so the queue always has room for keys,
// window close and quit.
#include <time.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include "glcontext.h"
#include "main.h"

namespace {

void SleepMilliseconds(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int QueuedTicks() {
    SDL_Event events[128];
    return SDL_PeepEvents(events, 128, SDL_PEEKEVENT, SDL_EVENTMASK(SDL_USEREVENT));
}

TEST(TickTimer, QueuesOneTickUntilItIsTaken) {
    ASSERT_TRUE(glcontext::Open(64, 64));  // SDL's event queue comes with its video
    ASSERT_EQ(0, SDL_InitSubSystem(SDL_INIT_TIMER)) << SDL_GetError();
    SDL_TimerID timer = SDL_AddTimer(16, TimerCallback, nullptr);
    ASSERT_TRUE(timer != nullptr) << SDL_GetError();

    // About ten intervals with nobody taking the ticks.
    SleepMilliseconds(200);
    EXPECT_EQ(1, QueuedTicks());

    SDL_Event tick;
    ASSERT_EQ(1, SDL_PeepEvents(&tick, 1, SDL_GETEVENT, SDL_EVENTMASK(SDL_USEREVENT)));
    EXPECT_EQ(0, QueuedTicks());
    TakeTick();
    SleepMilliseconds(100);
    EXPECT_EQ(1, QueuedTicks());

    SDL_RemoveTimer(timer);
    glcontext::Close();
}

}  // namespace
