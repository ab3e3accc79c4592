// The tick thread: ticks about every 16 ms, at most one tick event waiting in
// SDL's queue however long the main loop takes to come for it (so the queue
// always has room for keys, window close and quit), and a prompt join.
#include <stdio.h>
#include <time.h>

#include <atomic>
#include <thread>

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

// Waits until a tick is queued; false when none comes within the step budget.
bool WaitForQueuedTick()
{
    for (double deadline = harness::Seconds() + harness::kStepBudget; QueuedTicks() == 0;
         SleepMilliseconds(1))
        if (harness::Seconds() >= deadline)
            return false;
    return true;
}

TEST_F(TickThread, QueuesOneTickUntilItIsTaken)
{
    ASSERT_TRUE(WaitForQueuedTick());
    SleepMilliseconds(200);  // about twelve intervals with nobody taking the ticks
    EXPECT_EQ(1, QueuedTicks());
    ASSERT_TRUE(TakeQueuedTick());
    EXPECT_EQ(0, QueuedTicks());
    ASSERT_TRUE(WaitForQueuedTick());
    SleepMilliseconds(100);
    EXPECT_EQ(1, QueuedTicks());
}

// A plain thread that sleeps 16 ms at a time, on the monotonic clock, until
// told to stop: what the machine gives such a thread just now.
struct Sleeper {
    std::atomic<bool> stop{false};
    std::atomic<int> wakeups{0};
    std::thread thread{[this] {
        while (!stop) {
            SleepMilliseconds(16);
            wakeups++;
        }
    }};
    ~Sleeper()
    {
        stop = true;
        thread.join();
    }
};

TEST_F(TickThread, TicksAboutEverySixteenMilliseconds)
{
    int ticks = 0;
    Sleeper control;
    const double start = harness::Seconds();
    while (harness::Seconds() - start < 2.0) {
        ticks += TakeQueuedTick();
        SleepMilliseconds(1);
    }
    const double seconds = harness::Seconds() - start;
    const int wakeups = control.wakeups;
    printf("%d ticks in %.3f s; the plain sleeper woke %d times\n", ticks, seconds, wakeups);
    // 125 at exactly 16 ms. No more than the intervals that passed, so a
    // timer that fires without waiting shows; and at least half as many as
    // the plain sleeper's, so one that has slowed to a crawl shows, however
    // busy the machine.
    EXPECT_LE(ticks, seconds / 0.016 + 5);
    EXPECT_GE(ticks, wakeups / 2);
}

// The stop takes no more than a few of the intervals a plain 16 ms sleeper
// beside it wakes after: a thread that slept on through the stop shows,
// however busy the machine (which holds both threads up alike).
TEST_F(TickThread, StopsAtOnce)
{
    Sleeper control;
    while (control.wakeups < 2)
        SleepMilliseconds(1);
    const int before = control.wakeups;
    StopTickThread();
    EXPECT_LE(control.wakeups - before, 5) << "16 ms intervals of the plain sleeper while the stop took";
    TakeQueuedTick();
    SleepMilliseconds(100);
    EXPECT_EQ(0, QueuedTicks()) << "a tick came after the thread was joined";
    StopTickThread();  // harmless a second time
}

}  // namespace
