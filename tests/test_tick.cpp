// The tick thread: ticks about every 16 ms, at most one tick event waiting in
// SDL's queue however long the main loop takes to come for it (so the queue
// always has room for keys, window close and quit), and a prompt join. Its
// schedule: a tick at each whole second of the wall clock besides the 16 ms
// ones, played out against a wall clock that runs, is stepped or stands still.
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

// The main loop's wait is woken by the tick itself, not found by looking for
// events now and then (SDL 1.2's SDL_WaitEvent looks every 10 ms, so a
// second's tick could wait that long for the loop): the waiting thread
// blocks about once for each event it is given, counted in its voluntary
// context switches. A 10 ms poller blocks 1.6 times a 16 ms tick, and the
// more the longer the ticks are held up on a busy machine. No clock is read.
TEST_F(TickThread, WakesTheWaitOncePerEvent)
{
    constexpr int kEvents = 150;
    struct rusage before, after;
    ASSERT_EQ(0, getrusage(RUSAGE_THREAD, &before));
    int ticks = 0;
    for (int events = 0; events < kEvents; events++) {
        SDL_Event event;
        ASSERT_EQ(1, WaitForEvent(&event));
        if (event.type == SDL_USEREVENT) {
            TakeTick();
            ticks++;
        }
    }
    ASSERT_EQ(0, getrusage(RUSAGE_THREAD, &after));
    const long blocks = after.ru_nvcsw - before.ru_nvcsw;
    printf("%d events (%d ticks): the waiting thread blocked %ld times\n", kEvents, ticks, blocks);
    EXPECT_GT(ticks, kEvents / 2);
    EXPECT_LE(blocks, kEvents * 5 / 4) << "times the waiting thread blocked for " << kEvents << " events";
}

// ---------------------------------------------------------------------------
// The schedule, on made-up clocks (ns)

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;
constexpr int64_t kWallStart = 1797595200 * kSecond;  // 2026-12-18 12:00:00 UTC

struct timespec Timespec(int64_t ns)
{
    return {(time_t)(ns / kSecond), (long)(ns % kSecond)};
}

// One wake of the schedule: its times relative to now, in ms.
struct WakeCase {
    const char *name;
    double nextMs;      // the next 16 ms tick
    double lastMs;      // the last tick
    double toSecondMs;  // the wall clock's next whole second
    bool secondTicked;  // that second has had its tick already
    double wakeMs;      // expected: the wake
    bool atSecond;      // expected: for the second
};

void PrintTo(const WakeCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const WakeCase kWakeCases[] = {
    {"SixteenMsTick",             10, -6,  500, false, 10, false},
    {"SecondBeforeTheTick",       10, -6,    4, false,  4, true},
    {"SecondJustAfterTheTick",    10, -6,   17, false, 17, true},
    {"SecondHalfAnIntervalAfter", 10, -6,   18, false, 10, false},
    {"FellBehind",               -50, -66, 500, false,  0, false},
    {"SecondTooSoonAfterATick",   15, -1,    2, false,  7, true},
    {"SecondAlreadyTicked",       10, -6,    4, true,  10, false},
};
// clang-format on

class TickWakeAt : public testing::TestWithParam<WakeCase> {};

TEST_P(TickWakeAt, IsTheTickOrTheSecond)
{
    const WakeCase &c = GetParam();
    const int64_t now = 5 * kSecond;
    const int64_t wallNow = kWallStart + kSecond - (int64_t)(c.toSecondMs * kMs);
    const struct timespec wall = Timespec(wallNow);
    const TickSchedule schedule = {now + (int64_t)(c.nextMs * kMs), now + (int64_t)(c.lastMs * kMs),
                                   c.secondTicked ? wall.tv_sec + 1 : 0};
    const TickWake wake = TickScheduleNextWake(&schedule, &wall, now);
    EXPECT_EQ(now + (int64_t)(c.wakeMs * kMs), wake.at);
    EXPECT_EQ(c.atSecond, wake.atSecond);
    if (c.atSecond) {
        EXPECT_EQ(wall.tv_sec + 1, wake.second);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TickWakeAt, testing::ValuesIn(kWakeCases),
                         [](const testing::TestParamInfo<WakeCase> &info) { return info.param.name; });

// A wall clock against the monotonic one: running from kWallStart plus
// offsetMs, stepped by stepMs at stepAtMs into the run, or standing still at
// kWallStart plus offsetMs.
struct WallClock {
    const char *name;
    double offsetMs;
    double stepAtMs;  // 0 for no step
    double stepMs;
    bool frozen;

    int64_t At(int64_t monotonic) const
    {
        if (frozen)
            return kWallStart + (int64_t)(offsetMs * kMs);
        int64_t wall = kWallStart + monotonic + (int64_t)(offsetMs * kMs);
        if (stepAtMs > 0 && monotonic >= (int64_t)(stepAtMs * kMs))
            wall += (int64_t)(stepMs * kMs);
        return wall;
    }
};

void PrintTo(const WallClock &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const WallClock kWallClocks[] = {
    {"Running",                     3.3,    0,          0, false},
    {"SteppedBackAnHour",           3.3, 4100, -3600000.7, false},
    {"SteppedForwardAnHour",        3.3, 4100,  3600000.7, false},
    {"SteppedBackHalfASecond",      3.3, 4100,     -500.0, false},
    {"StandingAtAWholeSecond",        0,    0,          0, true},
    {"StandingJustBeforeOne",  999.9999,    0,          0, true},
};
// clang-format on

// The ticks of ten seconds of the schedule, each pushed as soon as it is due.
std::vector<int64_t> PlaySchedule(const WallClock &clock)
{
    std::vector<int64_t> ticks;
    int64_t now = 0;
    TickSchedule schedule = {16 * kMs, 0, 0};
    while (now < 10 * kSecond) {
        const struct timespec wall = Timespec(clock.At(now));
        const TickWake wake = TickScheduleNextWake(&schedule, &wall, now);
        now = wake.at > now ? wake.at : now;
        ticks.push_back(now);
        TickScheduleAdvance(&schedule, &wake, now);
    }
    return ticks;
}

class TickScheduleWith : public testing::TestWithParam<WallClock> {};

// Ticks 8 to 24 ms apart whatever the wall clock does, and no more than the
// 16 ms ones and one a second: never stopped, never a flood.
TEST_P(TickScheduleWith, TicksEvenly)
{
    const std::vector<int64_t> ticks = PlaySchedule(GetParam());
    EXPECT_LE(ticks.size(), 10u * 64);
    for (size_t i = 1; i < ticks.size(); i++) {
        const int64_t gap = ticks[i] - ticks[i - 1];
        ASSERT_GE(gap, 8 * kMs) << "tick " << i << " at " << ticks[i] / 1e6 << " ms";
        ASSERT_LE(gap, 24 * kMs) << "tick " << i << " at " << ticks[i] / 1e6 << " ms";
    }
}

// On a running clock every whole second of it has a tick of its own, at the
// very instant, and a whole interval after the tick before, so that the frame
// of that one is done by then. A step makes a new second of its own, off the boundary; one
// back by less than a second also makes the clock read again a second that
// had its tick already, and that one waits for a 16 ms tick.
TEST_P(TickScheduleWith, TicksAtEachWholeSecond)
{
    const WallClock &clock = GetParam();
    if (clock.frozen)
        return;
    const std::vector<int64_t> ticks = PlaySchedule(clock);
    int onTheSecond = 0, seconds = 0;
    for (size_t i = 1; i < ticks.size(); i++) {
        const int64_t before = clock.At(ticks[i - 1]), at = clock.At(ticks[i]);
        if (before / kSecond == at / kSecond)
            continue;  // no new second
        seconds++;
        onTheSecond += at % kSecond == 0 && ticks[i] - ticks[i - 1] >= 16 * kMs;
    }
    EXPECT_GE(seconds, 9);
    EXPECT_GE(onTheSecond, seconds - (clock.stepAtMs > 0 ? 2 : 0));
}

INSTANTIATE_TEST_SUITE_P(Clocks, TickScheduleWith, testing::ValuesIn(kWallClocks),
                         [](const testing::TestParamInfo<WallClock> &info) { return info.param.name; });

}  // namespace
