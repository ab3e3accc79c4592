// The tick thread: ticks about every 16 ms, at most one tick event waiting in
// SDL's queue however long the main loop takes to come for it (so the queue
// always has room for keys, window close and quit), and a prompt join.
#include <time.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include "glcontext.h"
#include "harness.h"
#include "main.h"

namespace {

void SleepMilliseconds(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

int QueuedTicks()
{
    SDL_Event events[128];
    return SDL_PeepEvents(events, 128, SDL_PEEKEVENT, SDL_EVENTMASK(SDL_USEREVENT));
}

// Takes the waiting tick, as the main loop does; false when there is none.
bool TakeQueuedTick()
{
    SDL_Event tick;
    if (SDL_PeepEvents(&tick, 1, SDL_GETEVENT, SDL_EVENTMASK(SDL_USEREVENT)) != 1)
        return false;
    TakeTick();
    return true;
}

class TickThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glcontext::Open(64, 64));  // SDL's event queue comes with its video
        ASSERT_EQ(0, StartTickThread());
    }
    void TearDown() override
    {
        StopTickThread();
        glcontext::Close();
    }
};

TEST_F(TickThread, QueuesOneTickUntilItIsTaken)
{
    SleepMilliseconds(200);  // about twelve intervals with nobody taking the ticks
    EXPECT_EQ(1, QueuedTicks());
    ASSERT_TRUE(TakeQueuedTick());
    EXPECT_EQ(0, QueuedTicks());
    SleepMilliseconds(100);
    EXPECT_EQ(1, QueuedTicks());
}

TEST_F(TickThread, TicksAboutEverySixteenMilliseconds)
{
    int ticks = 0;
    const double start = harness::Seconds();
    while (harness::Seconds() - start < 2.0) {
        ticks += TakeQueuedTick();
        SleepMilliseconds(1);
    }
    // 125 at exactly 16 ms. The bounds are loose, so that they hold on a busy
    // machine: they catch a timer that fires without waiting, or one that has
    // slowed to a crawl.
    EXPECT_GE(ticks, 50);
    EXPECT_LE(ticks, 130);
}

TEST_F(TickThread, StopsAtOnce)
{
    const double start = harness::Seconds();
    StopTickThread();
    EXPECT_LT(harness::Seconds() - start, 1.0);
    TakeQueuedTick();
    SleepMilliseconds(100);
    EXPECT_EQ(0, QueuedTicks()) << "a tick came after the thread was joined";
    StopTickThread();  // harmless a second time
}

}  // namespace
