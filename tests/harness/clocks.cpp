// The monotonic clock, sleeping, libfaketime's timestamp text and the
// clock step.
#include "harness/clocks.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include "harness/processes.h"

#include "harness/internal.h"

namespace harness {

double Seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

namespace detail {

void SleepSeconds(double seconds)
{
    struct timespec ts;
    ts.tv_sec = (time_t)seconds;
    ts.tv_nsec = (long)((seconds - ts.tv_sec) * 1e9);
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

}  // namespace detail

std::string FakeClockText(time_t t, bool running)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S\n", &tm);
    return (running ? "@" : "") + std::string(text);
}

std::string ClockStepPreload()
{
    return COUNTDOWN_CLOCKSTEP_PRELOAD;
}

bool StepClockBack(const Child &child)
{
    return child.pid > 0 && kill(child.pid, SIGUSR2) == 0;
}

}  // namespace harness
