// On the real clock each new second is drawn by the first frame after its
// boundary: the frame probe reports the first frame drawn for each second,
// with the clock reading it was drawn for and the reading of the frame
// before it. What is claimed is a count that holds at any load: every
// second of the run has such a frame, in order, none skipped or shown
// twice, drawn for a reading in that second, and the frame before it was
// drawn for the second before: no frame shows a second early or late. How
// soon after the boundary the new second reaches the screen is a figure of
// scripts/bench (printed here too); that the tick thread has a tick at each
// boundary is checked on made-up clocks, and that the tick wakes the main
// loop at once without any clock, in test_tick.
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "probe.h"

namespace {

constexpr size_t kBoundaries = 16;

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

TEST(NewSecond, IsDrawnByTheFirstFrameAfterItsBoundary)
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
    // The step budget only stops a program that has stopped drawing: each
    // new second must come within it.
    probe::Report seen;
    size_t shown = 0;
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         (seen = probe::Read(report)).seconds.size() < kBoundaries + 1;) {
        ASSERT_TRUE(harness::StillRunning(&child, 0.2)) << child.err;
        if (seen.seconds.size() > shown) {
            shown = seen.seconds.size();
            deadline = harness::Seconds() + harness::kStepBudget;
        }
        ASSERT_LT(harness::Seconds(), deadline) << "no new second after " << shown << " seconds";
    }

    std::ostringstream lags;
    for (size_t i = 1; i <= kBoundaries; i++) {
        const probe::SecondFrame &f = seen.seconds[i];
        const uint64_t boundaryUs = (uint64_t)f.second * 1000000u;
        EXPECT_EQ(f.second, seen.seconds[i - 1].second + 1)
            << "seconds shown: " << seen.seconds[i - 1].second << ", then " << f.second;
        EXPECT_GE(f.readUs, boundaryUs)
            << "second " << f.second << " drawn early, for the reading " << f.readUs;
        EXPECT_LT(f.readUs, boundaryUs + 1000000u)
            << "second " << f.second << " drawn for the reading " << f.readUs;
        EXPECT_LT(f.beforeUs, boundaryUs)
            << "a frame drawn after the boundary of " << f.second << " (for the reading " << f.beforeUs
            << ") showed the second before";
        EXPECT_GE(f.beforeUs, boundaryUs - 1000000u)
            << "the frame before second " << f.second << " was drawn for the reading " << f.beforeUs;
        lags << " " << (double)(f.swapUs - boundaryUs) / 1e3;
    }
    printf("ms from each boundary to the swap that first showed its second:%s\n", lags.str().c_str());
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

}  // namespace
