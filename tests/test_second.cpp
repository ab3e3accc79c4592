// On the real clock the new second reaches the screen right after the wall
// clock's boundary: the frame probe stamps the first frame drawn for each
// second with the clock reading it was drawn for, the wall clock when its
// swap returned and when the swap before it returned. A program that ticks every 16 ms on a phase of its own reads
// the new second late by some p below 8 ms and by p + 8 ms in turn (a second
// is 62.5 ticks); one whose loop looks for events every 10 ms, 0 to 10 ms late.
#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "probe.h"

namespace {

constexpr size_t kBoundaries = 16;
// Of those, the boundaries whose frame must be on time: three in four, so
// that either late program above fails, and a loaded machine may hold up the
// others.
constexpr size_t kOnTime = 12;
// On time is a clock reading within this many ms of the boundary, or of the
// end of the frame before, which a loaded machine can draw past the boundary
// (a frame cannot begin before the last has been swapped): the slack of the
// tick thread's and then the main loop's wake-ups, each of which can wait a
// millisecond or more for a core on a loaded machine. The drawing and swap
// after the reading grow with the load, and are not counted.
constexpr double kSlackMs = 4;

// TIME twelve hours from now in UTC, the run's zone: the countdown runs on
// throughout, and draws every tick (after its end it would draw nothing).
std::string TimeTwelveHoursAhead()
{
    const time_t t = time(nullptr) + 12 * 3600;
    struct tm fields;
    gmtime_r(&t, &fields);
    char text[8];
    strftime(text, sizeof text, "%H%M", &fields);
    return text;
}

TEST(NewSecond, IsSwappedRightAfterTheBoundary)
{
    harness::TempDir dir;
    harness::RunOptions options = harness::OnSharedDisplay(
        {"-w", "-s", "400x300", TimeTwelveHoursAhead(), "Doors open in %s"}, harness::DataDir());
    const std::string report = dir.File("probe");
    probe::Attach(&options, report);
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));

    // The first second shown is the one the program started in: no boundary.
    // The deadline only stops a program that has stopped drawing.
    probe::Report seen;
    const double deadline = harness::Seconds() + harness::kStepBudget + kBoundaries;
    while ((seen = probe::Read(report)).seconds.size() < kBoundaries + 1) {
        ASSERT_TRUE(harness::StillRunning(&child, 0.5)) << child.err;
        ASSERT_LT(harness::Seconds(), deadline) << "the program drew " << seen.seconds.size() << " seconds";
    }

    size_t onTime = 0;
    std::ostringstream frames;
    for (size_t i = 1; i <= kBoundaries; i++) {
        const probe::SecondFrame &f = seen.seconds[i];
        const double boundaryUs = (double)f.second * 1e6;
        const double freeUs = std::max(boundaryUs, (double)f.afterUs);  // the program free to draw it
        const double lateMs = ((double)f.swapUs - boundaryUs) / 1e3;
        const double drawingMs = ((double)f.swapUs - (double)f.readUs) / 1e3;
        const double busyMs = (freeUs - boundaryUs) / 1e3;
        onTime += ((double)f.readUs - freeUs) / 1e3 <= kSlackMs;
        frames << " " << lateMs << " (drawing " << drawingMs << ", the frame before " << busyMs << " past)";
    }
    EXPECT_GE(onTime, kOnTime) << "ms from each boundary to the swap that first showed its second:"
                               << frames.str();
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

}  // namespace
