// The real binary allocates nothing on the heap from its own code once it is
// running: the frame probe counts the calls to malloc, calloc, realloc and
// operator new made straight from the program's code, and marks taken
// between frames show no new ones. The whole scene is drawn from the staged
// data files; the frozen clock is moved on through libfaketime's timestamp
// file, so the frames between the marks take each path of the scene: the
// line with hours, a fresh logo appearance, the end fade, and black.
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "probe.h"

namespace {

TEST(SteadyFrames, AllocateNothingFromTheProgramsOwnCode)
{
    harness::TempDir dir;
    const std::string clock = dir.File("clock");
    ASSERT_TRUE(harness::WriteFile(clock, "2026-12-18 13:59:50\n"));
    harness::RunOptions options = harness::OnSharedDisplay({"-w", "1500", "%s"}, harness::DataDir());
    options.fakeTimeFile = clock;
    const std::string ticks = dir.File("ticks");
    options.tickFile = ticks;
    const std::string report = dir.File("probe");
    probe::Attach(&options, report, probe::Counting::kFramesAndAllocations);

    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));
    probe::Report start;
    ASSERT_TRUE(probe::WaitForFirstFrame(&child, report, harness::kStepBudget, &start)) << child.err;
    // The count does see the program: loading the scene allocates.
    EXPECT_GT(start.startupAllocations, 0u);

    // Warm-up: a few frames, then the first mark.
    probe::Mark warm;
    ASSERT_TRUE(probe::TakeMark(&child, report, harness::kStepBudget, &warm)) << child.err;
    ASSERT_TRUE(probe::TakeMark(&child, report, harness::kStepBudget, &warm)) << child.err;

    // "1:00:04" with the logo past its five seconds; "00:01" fading; black,
    // where the ticks after the first black frame draw nothing, so that no
    // mark can be taken there; then the clock set back before the end, whose
    // mark also counts those resting ticks and the return of the line.
    struct Step {
        const char *instant;
        bool rests;  // the picture goes black and stays so
    };
    // clang-format off
    const Step kSteps[] = {
        {"2026-12-18 13:59:56", false},
        {"2026-12-18 14:59:59", false},
        {"2026-12-18 15:00:01", true},
        {"2026-12-18 14:59:58", false},
    };
    // clang-format on
    const uint64_t kRestingTicks = 30;
    probe::Mark last = warm;
    for (const Step &step : kSteps) {
        ASSERT_TRUE(harness::WriteFile(clock, std::string(step.instant) + "\n"));
        if (step.rests) {
            ASSERT_TRUE(harness::WaitForTicks(&child, ticks, harness::TicksTaken(ticks) + kRestingTicks));
            continue;
        }
        ASSERT_TRUE(probe::TakeMark(&child, report, harness::kStepBudget, &last)) << child.err;
        EXPECT_EQ(warm.allocations, last.allocations) << "by " << step.instant;
    }
    EXPECT_GE(last.frames, warm.frames + 3);

    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

}  // namespace
