// The whole scene with the real data files: the lit, coloured logo over the
// grey background. The clock starts at a fixed instant (so the logo's random
// placement, seeded from it, is fixed), standing still or running, through
// libfaketime's timestamp file, which is rewritten to start or step it.
#include <math.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Image;

// Pixels only the lit orange and red boxes (3 to 5) can give: the background
// and the text are grey, the other boxes and the bin are greyish or brown.
int OrangePixels(const Image &shot)
{
    int count = 0;
    for (int y = 0; y < shot.height; y++)
        for (int x = 0; x < shot.width; x++) {
            const uint8_t *p = shot.At(x, y);
            count += p[0] >= 50 && p[0] >= 2 * p[1] + 10 && p[2] * 4 <= p[0];
        }
    return count;
}

// Empty when the lit logo shows.
std::string LogoShown(const Image &shot)
{
    const int orange = OrangePixels(shot);
    return orange >= 50 ? "" : std::to_string(orange) + " orange pixels";
}

constexpr time_t kNoon = 1797595200;  // 2026-12-18 12:00:00 UTC

bool ShowsBackground(const Image &shot)
{
    const uint8_t *p = shot.At(shot.width / 2, shot.height / 3);
    return p[0] + p[1] + p[2] > 0;
}

TEST(Scene, LogoShowsUpLitAndColoured)
{
    harness::TempDir dir;
    const std::string clock = dir.File("clock");
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kNoon, false)));
    harness::RunOptions options = harness::OnSharedDisplay({"-w", "1500", "%s"}, harness::DataDir());
    options.fakeTimeFile = clock;
    harness::Child child;
    harness::WindowInfo window;

    // Standing still at the start of its appearance the logo is transparent.
    Image last;
    ASSERT_TRUE(harness::LaunchShowing(options, &child, &window,
                                       harness::Showing(ShowsBackground, "background"), "start", &last));
    EXPECT_EQ(0, OrangePixels(last)) << harness::SaveForInspection(last, "start");

    // With the clock running it fades in and its boxes swing up.
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kNoon, true)));
    EXPECT_TRUE(harness::ExpectPicture(options.display, &window, LogoShown, "opaque"));

    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

// A clock set back an hour while the logo shows: the animation follows the
// time that passed, not the clock, so the logo carries on.
TEST(Scene, LogoCarriesOnWhenTheClockIsSetBack)
{
    harness::TempDir dir;
    const std::string clock = dir.File("clock");
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kNoon, true)));
    const double started = harness::Seconds();
    harness::RunOptions options = harness::OnSharedDisplay({"-w", "1500", "%s"}, harness::DataDir());
    options.fakeTimeFile = clock;
    options.frameFile = dir.File("frames");
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::LaunchShowing(options, &child, &window, LogoShown, "before")) << "before the step";
    const time_t now = kNoon + lround(harness::Seconds() - started);
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(now - 3600, true)));
    // The second frame from here on reads the stepped clock.
    ASSERT_TRUE(
        harness::WaitForFrames(&child, options.frameFile, harness::FramesSwapped(options.frameFile) + 2));
    // Within one appearance and a bit, the logo shows again if it was fading
    // out at the step: 5 s of the animation take no more than some 310
    // frames, one a tick of 16 ms.
    EXPECT_TRUE(harness::ExpectPictureWithinFrames(options.display, &window, LogoShown, "after", &child,
                                                   options.frameFile, 400))
        << "after the step";

    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

}  // namespace
