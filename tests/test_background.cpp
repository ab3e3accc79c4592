// The rotating background on the real binary. The fixture image is a 4 x 4
// grid of distinct colours, so position, scale, orientation and mirroring all
// show. The image covers a square whose side is the window's diagonal,
// centred on the window, and is drawn at a quarter brightness; it turns
// clockwise at 5 degrees per second of elapsed time. The clock is frozen at
// first (the picture stands at 0 degrees), then set running through
// libfaketime's timestamp file and, in some cases, stepped half an hour: the
// turn follows the seconds that really passed, whatever the clock says. The
// frame probe's marks tell when the frames in the screenshots were drawn.
#include <math.h>
#include <time.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "harness.h"
#include "probe.h"

namespace {

using harness::Image;

constexpr int kWidth = 1024, kHeight = 768;  // -w
constexpr int kImageSize = 256, kCells = 4;
constexpr double kHalfSize = 640;  // half the window's diagonal
constexpr int kLineTop = 700;      // the countdown line lies below

struct Rgb {
    int r, g, b;
};

// No cell is black, so an uncovered corner shows.
Rgb CellColour(int col, int row)
{
    return {60 + 60 * col, 60 + 60 * row, 240 - 25 * (col + row)};
}

Image GridImage()
{
    Image image(kImageSize, kImageSize);
    const int cell = kImageSize / kCells;
    for (int y = 0; y < kImageSize; y++)
        for (int x = 0; x < kImageSize; x++) {
            const Rgb c = CellColour(x / cell, y / cell);
            uint8_t *p = image.At(x, y);
            p[0] = (uint8_t)c.r, p[1] = (uint8_t)c.g, p[2] = (uint8_t)c.b;
        }
    return image;
}

// Where on the square a window offset lands: returns false within margin
// pixels of a cell edge, where texture filtering mixes two colours.
bool CellAt(double dx, double dy, double margin, int *col, int *row)
{
    const double cell = 2 * kHalfSize / kCells;
    double u = dx + kHalfSize, v = dy + kHalfSize;
    if (u < margin || v < margin || u > 2 * kHalfSize - margin || v > 2 * kHalfSize - margin)
        return false;
    if (fabs(u - cell * round(u / cell)) < margin || fabs(v - cell * round(v / cell)) < margin)
        return false;
    *col = (int)(u / cell);
    *row = (int)(v / cell);
    return true;
}

// The sample points, away from the countdown line, that do not show their
// cell's colour at a quarter brightness with the image turned clockwise by
// degrees (y grows downwards on the screen); points within margin pixels of
// a cell edge are skipped. The first wrong point is described in *report.
int WrongPoints(const Image &shot, double degrees, double margin, int *checked, std::ostringstream *report)
{
    const double a = degrees * M_PI / 180, cx = kWidth / 2.0, cy = kHeight / 2.0;
    const double c0 = cos(a), s0 = sin(a);
    int bad = 0;
    for (int py = 2; py < kLineTop; py += 23)
        for (int px = 2; px < kWidth - 2; px += 23) {
            const double qx = px + 0.5 - cx, qy = py + 0.5 - cy;
            int col, row;
            if (!CellAt(qx * c0 + qy * s0, -qx * s0 + qy * c0, margin, &col, &row))
                continue;
            ++*checked;
            const Rgb c = CellColour(col, row);
            const int want[3] = {(c.r + 2) / 4, (c.g + 2) / 4, (c.b + 2) / 4};
            const uint8_t *got = shot.At(px, py);
            bool ok = true;
            for (int i = 0; i < 3; i++)
                ok = ok && abs(got[i] - want[i]) <= 4;
            if (!ok && bad++ == 0 && report)
                *report << "at (" << px << "," << py << ") (" << +got[0] << "," << +got[1] << "," << +got[2]
                        << ") expected cell " << col << "," << row << " at a quarter: (" << want[0] << ","
                        << want[1] << "," << want[2] << ")";
        }
    return bad;
}

// Empty when every sample point away from cell edges and the countdown line
// shows its cell's colour at a quarter brightness, with the image turned
// clockwise by degrees, and the window's corners are covered.
std::string CheckPicture(const Image &shot, double degrees)
{
    std::ostringstream report;
    int checked = 0;
    int bad = WrongPoints(shot, degrees, 16, &checked, &report);
    const int corners[][2] = {{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}};
    for (const auto &c : corners) {
        const uint8_t *p = shot.At(c[0], c[1]);
        if (p[0] + p[1] + p[2] < 12)
            bad++, report << "; corner (" << c[0] << "," << c[1] << ") uncovered";
    }
    if (bad == 0)
        return "";
    return std::to_string(bad) + " of " + std::to_string(checked + 4) + " points wrong; first " +
           report.str();
}

// The turn the picture shows, in degrees from 0 to 360: the middle of the
// longest run of angles, in tenths of a degree, at which the fewest sample
// points are wrong, counted with a narrow margin at cell edges. *halfWidth
// (when not null) becomes half that run's width: the turn lies in the run,
// so no further than that from the middle.
double MeasureAngle(const Image &shot, double *halfWidth = nullptr)
{
    constexpr int kSteps = 3600;
    std::vector<int> wrong(kSteps);
    for (int i = 0; i < kSteps; i++) {
        int checked = 0;
        wrong[i] = WrongPoints(shot, i / 10.0, 6, &checked, nullptr);
    }
    const int fewest = *std::min_element(wrong.begin(), wrong.end());
    // Start the walk round the circle at an angle outside every run.
    int origin = 0;
    while (origin < kSteps && wrong[origin] == fewest)
        origin++;
    if (origin == kSteps)
        return -1;
    int bestStart = 0, bestLength = 0;
    for (int i = 1, length = 0; i <= kSteps; i++) {
        length = wrong[(origin + i) % kSteps] == fewest ? length + 1 : 0;
        if (length > bestLength)
            bestLength = length, bestStart = origin + i - length + 1;
    }
    if (halfWidth)
        *halfWidth = (bestLength - 1) / 20.0 + 0.05;
    return fmod((bestStart + (bestLength - 1) / 2.0) / 10.0, 360);
}

constexpr time_t kNoon = 1797595200;  // 2026-12-18 12:00:00 UTC

struct StepCase {
    const char *name;
    int step;  // seconds the clock is stepped while it runs; 0 for none
};

void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.name;
}

// Half an hour and 7 s: with 5 degrees a second, a step of exactly half an
// hour would turn the picture by whole turns and hide a jump.
const StepCase kStepCases[] = {
    {"SteadyClock", 0},
    {"ClockStepsForward", 1807},
    {"ClockStepsBack", -1807},
};

class Background : public ::testing::TestWithParam<StepCase> {};

// The turn a screenshot shows, and when the frame it shows read the clock:
// at the earliest when the frame before the last one swapped by the mark
// taken before the screenshot did, at the latest when the last one swapped
// by the mark after it did.
struct Turn {
    double degrees = 0;
    double halfWidth = 0;                  // degrees: how far the turn may lie from degrees
    double earliest = 0, latest = 0;       // seconds on the monotonic clock
    uint64_t frames = 0;                   // swapped between the two marks
    double slowBefore = 0, slowAfter = 0;  // the probe's slow time at the two marks, seconds
};

// One screenshot of the window between two of the probe's marks.
::testing::AssertionResult MeasureTurn(harness::Child *child, const std::string &report,
                                       const std::string &display, harness::WindowInfo *window,
                                       const std::string &suffix, Turn *turn)
{
    probe::Mark before, after;
    if (!probe::TakeMark(child, report, harness::kStepBudget, &before))
        return ::testing::AssertionFailure() << "no mark before the screenshot";
    harness::WindowInfo current;
    if (harness::WaitForWindow(display, 0, &current))
        *window = current;
    Image shot;
    if (!harness::Screenshot(display, *window, &shot))
        return ::testing::AssertionFailure() << "no screenshot";
    if (!probe::TakeMark(child, report, harness::kStepBudget, &after))
        return ::testing::AssertionFailure() << "no mark after the screenshot";
    turn->earliest = before.previousReadUs / 1e6;
    turn->latest = after.readUs / 1e6;
    turn->frames = after.frames - before.frames;
    turn->slowBefore = before.slowUs / 1e6;
    turn->slowAfter = after.slowUs / 1e6;
    turn->degrees = MeasureAngle(shot, &turn->halfWidth);
    const std::string mismatch = CheckPicture(shot, turn->degrees);
    if (!mismatch.empty())
        return ::testing::AssertionFailure() << "at " << turn->degrees << " degrees: " << mismatch
                                             << "\nscreenshot " << harness::SaveForInspection(shot, suffix);
    return ::testing::AssertionSuccess();
}

TEST_P(Background, TurnsClockwiseFiveDegreesPerSecond)
{
    const StepCase &c = GetParam();
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, GridImage()));
    const std::string clock = dir.File("clock");
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kNoon, false)));
    harness::RunOptions options = harness::OnSharedDisplay({"-w", "-z", "20", "1500", "%s"}, dir.path);
    options.fakeTimeFile = clock;
    const std::string report = dir.File("probe");
    probe::Attach(&options, report);
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));
    ASSERT_EQ(kWidth, window.width);
    ASSERT_EQ(kHeight, window.height);

    // Standing still at the start.
    ASSERT_TRUE(harness::ExpectPicture(
        options.display, &window, [](const Image &shot) { return CheckPicture(shot, 0); }, "0"))
        << "at 0 degrees";

    // Running: libfaketime starts the clock at the given time when it reads
    // the new text, on the next tick.
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kNoon, true)));
    const double running = harness::Seconds();
    ASSERT_TRUE(harness::StillRunning(&child, 1));
    Turn before, after;
    ASSERT_TRUE(MeasureTurn(&child, report, options.display, &window, "before", &before));
    if (c.step != 0) {
        const time_t now = kNoon + lround(harness::Seconds() - running);
        ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(now + c.step, true)));
    }
    // Long enough that a turn 1 degree a second off goes beyond the spans.
    ASSERT_TRUE(harness::StillRunning(&child, 8));
    ASSERT_TRUE(MeasureTurn(&child, report, options.display, &window, "after", &after));

    // The time between the two frames' clock readings, at the least and at
    // the most, as the program's own frames bracket them: each frame shows
    // the clock as read when its tick began, however long a loaded machine
    // then takes to draw and swap it. A tick longer than a quarter second (on
    // a busy machine) turns the picture by a quarter second's worth only, so
    // the time that slow frames took beyond that does not count. The tick
    // that sees a step forward adds a quarter second's turn at most; one that
    // sees a step back adds none.
    const double slow = after.slowAfter - before.slowBefore;
    const double shortest = after.earliest - before.latest - slow - (c.step < 0 ? 0.25 : 0);
    const double longest = after.latest - before.earliest + (c.step > 0 ? 0.25 : 0);
    // Each screenshot's turn is known to within its half width.
    const double turned = remainder(after.degrees - before.degrees, 360);
    const double measured = before.halfWidth + after.halfWidth;
    std::ostringstream turn;
    turn << "from " << before.degrees << " to " << after.degrees << " degrees, each to within "
         << before.halfWidth << " and " << after.halfWidth << "; the readings that bracket the shots lay "
         << before.latest - before.earliest << " s (" << before.frames << " frames) and "
         << after.latest - after.earliest << " s (" << after.frames << " frames) apart, with " << slow
         << " s of slow frames: " << shortest << " to " << longest << " s";
    EXPECT_GE(turned + measured, 5 * shortest) << turn.str();
    EXPECT_LE(turned - measured, 5 * longest) << turn.str();

    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

INSTANTIATE_TEST_SUITE_P(Steps, Background, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase> &info) { return info.param.name; });

// The grid as 8-bit RGBA: alpha by column (cell columns 0 to 3), top row first.
std::vector<uint8_t> GridRGBA(const int alphas[kCells])
{
    const Image grid = GridImage();
    const int cell = kImageSize / kCells;
    std::vector<uint8_t> rows;
    for (int y = 0; y < kImageSize; y++)
        for (int x = 0; x < kImageSize; x++) {
            const uint8_t *p = grid.At(x, y);
            rows.insert(rows.end(), {p[0], p[1], p[2], (uint8_t)alphas[x / cell]});
        }
    return rows;
}

// The first frame of a run on a frozen clock with the given background file,
// standing at 0 degrees.
::testing::AssertionResult FrozenFrame(const std::string &png, const std::string &suffix, Image *shot)
{
    harness::TempDir dir;
    if (!harness::WriteSceneFixture(dir, GridImage()) ||
        !harness::CopyFile(png, dir.File("julia-1024-gray.png")))
        return ::testing::AssertionFailure() << "cannot write the fixture";
    harness::RunOptions options = harness::OnSharedDisplay({"-w", "-z", "20", "1500", "%s"}, dir.path);
    options.fakeTime = "2026-12-18 12:00:00";
    harness::Child child;
    harness::WindowInfo window;
    ::testing::AssertionResult launched = harness::Launch(options, &child, &window);
    if (!launched)
        return launched;
    // The first frames may still come while the window is mapped: take the
    // picture once two screenshots in a row agree.
    Image previous;
    const bool settled = harness::PollScreenshot(
        options.display, &window, harness::kStepBudget,
        [&](const Image &s) {
            const bool same = harness::Drawn(s) && s.rgb == previous.rgb;
            previous = s;
            return same;
        },
        shot);
    if (!settled)
        return ::testing::AssertionFailure()
               << "the picture never stood still; " << harness::SaveForInspection(*shot, suffix);
    return harness::QuitWithEscape(options.display, window, &child);
}

// An image without alpha is drawn over what is below it, an image with alpha
// blends with it: an opaque RGBA copy of an RGB image gives the same picture
// pixel for pixel, and transparent texels let the cleared black through.
TEST(BackgroundBlending, OpaqueImagesAlikeWithOrWithoutAlphaChannel)
{
    harness::TempDir dir;
    const int opaque[kCells] = {255, 255, 255, 255};
    ASSERT_TRUE(harness::WritePNG(dir.File("rgb.png"), GridImage()));
    ASSERT_TRUE(harness::WriteRawPNG(dir.File("rgba.png"), kImageSize, kImageSize, 8, PNG_COLOR_TYPE_RGBA,
                                     GridRGBA(opaque)));
    Image rgb, rgba;
    ASSERT_TRUE(FrozenFrame(dir.File("rgb.png"), "rgb", &rgb));
    ASSERT_TRUE(FrozenFrame(dir.File("rgba.png"), "rgba", &rgba));
    ASSERT_EQ(CheckPicture(rgb, 0), "") << harness::SaveForInspection(rgb, "rgb");
    const std::string mismatch = harness::CompareImages(rgba, rgb, 0);
    EXPECT_EQ(mismatch, "") << harness::SaveForInspection(rgb, "rgb") << " "
                            << harness::SaveForInspection(rgba, "rgba");
}

TEST(BackgroundBlending, AlphaBlendsOverTheClearedScreen)
{
    harness::TempDir dir;
    const int alphas[kCells] = {255, 128, 0, 64};
    ASSERT_TRUE(harness::WriteRawPNG(dir.File("rgba.png"), kImageSize, kImageSize, 8, PNG_COLOR_TYPE_RGBA,
                                     GridRGBA(alphas)));
    Image shot;
    ASSERT_TRUE(FrozenFrame(dir.File("rgba.png"), "rgba", &shot));
    // At 0 degrees the square's cells are 320 pixels wide, the first one's
    // left edge 128 pixels left of the window: cell centres at x = 32 + 320 * col.
    int bad = 0;
    for (int row = 1; row <= 2; row++)
        for (int col = 0; col < kCells; col++) {
            const int x = 32 + 320 * col, y = -96 + 320 * row;
            const Rgb c = CellColour(col, row);
            const int quarter[3] = {(c.r + 2) / 4, (c.g + 2) / 4, (c.b + 2) / 4};
            const uint8_t *got = shot.At(x, y);
            for (int i = 0; i < 3; i++) {
                const int want = (quarter[i] * alphas[col] + 127) / 255;
                if (abs(got[i] - want) > 2 && bad++ == 0)
                    ADD_FAILURE() << "cell " << col << "," << row << " at (" << x << "," << y << ") channel "
                                  << i << ": " << +got[i] << ", expected " << want << " (alpha "
                                  << alphas[col] << ")";
            }
        }
    EXPECT_EQ(bad, 0) << harness::SaveForInspection(shot, "rgba");
}

}  // namespace
