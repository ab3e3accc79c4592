// The monotonic clock, sleeping, libfaketime's timestamp text and the
// clock step.
#include "harness/clocks.h"

#include <errno.h>
#include <signal.h>
#include <time.h>

#include <algorithm>

#include "harness/fixtures.h"
#include "harness/pictures.h"
#include "harness/processes.h"
#include "harness/progress.h"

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

// ------------------------------------------------------ the machine factor

namespace {

// The seconds from spawn to first frame of the run MachineFactor makes, on
// an idle machine of the kind the tests' figures come from (15 cores,
// llvmpipe): 0.1 to 0.2 s, a little more in the sanitizer build.
constexpr double kReferenceStartupSeconds = COUNTDOWN_SANITIZED ? 0.3 : 0.2;

// A small windowed run on the shared server to its first frame; the seconds
// that took, or -1 when it did not get there.
double MeasureStartup()
{
    TempDir dir;
    if (!WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)))
        return -1;
    RunOptions options = OnSharedDisplay({"-w", "-s", "320x240", "-z", "20", "1500", "%s"}, dir.path);
    options.frameFile = dir.File("frames");
    const double start = Seconds();
    Child child = Spawn(options);
    if (child.pid < 0 || !WaitForFrames(&child, options.frameFile, 1))
        return -1;
    return Seconds() - start;
}

}  // namespace

double MachineStartupSeconds()
{
    static const double seconds = MeasureStartup();
    return seconds;
}

double MachineFactor()
{
    const double seconds = MachineStartupSeconds();
    if (seconds <= 0) {
        ADD_FAILURE() << "the machine factor could not be measured: the program did not start";
        return 1;
    }
    return std::max(1.0, seconds / kReferenceStartupSeconds);
}

double Scaled(double seconds)
{
    return seconds * MachineFactor();
}

}  // namespace harness
