// The whole scene with the real data files: the lit, coloured logo over the
// grey background. The clock is frozen (so the logo's random placement, seeded
// from it, is fixed) and then moved on 3 seconds through libfaketime's
// timestamp file: the tick that sees the jump carries the logo 3 seconds into
// its appearance, fully opaque with its boxes at rest.
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Image;

// Pixels only the lit orange and red boxes (3 to 5) can give: the background
// and the text are grey, the other boxes and the bin are greyish or brown.
int OrangePixels(const Image &shot) {
    int count = 0;
    for (int y = 0; y < shot.height; y++)
        for (int x = 0; x < shot.width; x++) {
            const uint8_t *p = shot.At(x, y);
            count += p[0] >= 50 && p[0] >= 2 * p[1] + 10 && p[2] * 4 <= p[0];
        }
    return count;
}

bool ShowsBackground(const Image &shot) {
    const uint8_t *p = shot.At(shot.width / 2, shot.height / 3);
    return p[0] + p[1] + p[2] > 0;
}

TEST(Scene, LogoShowsUpLitAndColoured) {
    harness::TempDir dir;
    const std::string clock = dir.File("clock");
    ASSERT_TRUE(harness::WriteFile(clock, "2026-12-18 12:00:00\n"));
    harness::RunOptions options = harness::OnSharedDisplay({"-w", "1500", "%s"}, harness::DataDir());
    options.fakeTimeFile = clock;
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));

    // Standing still at the start of its appearance the logo is transparent.
    Image last;
    ASSERT_TRUE(harness::PollScreenshot(options.display, &window, harness::kStepBudget, ShowsBackground, &last))
        << harness::SaveForInspection(last, "start");
    EXPECT_EQ(0, OrangePixels(last)) << harness::SaveForInspection(last, "start");

    ASSERT_TRUE(harness::WriteFile(clock, "2026-12-18 12:00:03\n"));
    const bool shown = harness::PollScreenshot(options.display, &window, harness::kStepBudget, [](const Image &shot) {
        return OrangePixels(shot) >= 50;
    }, &last);
    EXPECT_TRUE(shown) << OrangePixels(last) << " orange pixels; screenshot "
                       << harness::SaveForInspection(last, "opaque");

    ASSERT_TRUE(harness::SendKey(options.display, window, "Escape"));
    std::string out, err;
    EXPECT_EQ(0, harness::Wait(&child, harness::kStepBudget, &out, &err)) << err;
    EXPECT_TRUE(harness::NoErrorReports(err));
}

}  // namespace
