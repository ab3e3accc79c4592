// The rotating background on the real binary. The fixture image is a 4 x 4
// grid of distinct colours, so position, scale, orientation and mirroring all
// show. The image covers a square whose side is the window's diagonal,
// centred on the window, and is drawn at a quarter brightness; it turns
// clockwise at 5 degrees per second of wall-clock time. The clock is frozen
// and then moved on through libfaketime's timestamp file: the tick that sees
// the jump turns the picture, which then stands still again.
#include <math.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Image;

constexpr int kWidth = 1024, kHeight = 768;  // -w
constexpr int kImageSize = 256, kCells = 4;
constexpr double kHalfSize = 640;            // half the window's diagonal
constexpr int kLineTop = 700;                // the countdown line lies below

struct Rgb {
    int r, g, b;
};

// No cell is black, so an uncovered corner shows.
Rgb CellColour(int col, int row) { return {60 + 60 * col, 60 + 60 * row, 240 - 25 * (col + row)}; }

Image GridImage() {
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

// Where on the square a window offset lands: returns false near a cell edge,
// where texture filtering mixes two colours.
bool CellAt(double dx, double dy, int *col, int *row) {
    const double cell = 2 * kHalfSize / kCells, margin = 16;
    double u = dx + kHalfSize, v = dy + kHalfSize;
    if (u < margin || v < margin || u > 2 * kHalfSize - margin || v > 2 * kHalfSize - margin) return false;
    if (fabs(u - cell * round(u / cell)) < margin || fabs(v - cell * round(v / cell)) < margin) return false;
    *col = (int)(u / cell);
    *row = (int)(v / cell);
    return true;
}

// Empty when every sample point away from cell edges and the countdown line
// shows its cell's colour at a quarter brightness, with the image turned
// clockwise by degrees (y grows downwards on the screen).
std::string CheckPicture(const Image &shot, double degrees) {
    const double a = degrees * M_PI / 180, cx = kWidth / 2.0, cy = kHeight / 2.0;
    std::ostringstream report;
    int bad = 0, checked = 0;
    for (int py = 2; py < kLineTop; py += 23)
        for (int px = 2; px < kWidth - 2; px += 23) {
            const double qx = px + 0.5 - cx, qy = py + 0.5 - cy;
            int col, row;
            if (!CellAt(qx * cos(a) + qy * sin(a), -qx * sin(a) + qy * cos(a), &col, &row)) continue;
            checked++;
            const Rgb c = CellColour(col, row);
            const int want[3] = {(c.r + 2) / 4, (c.g + 2) / 4, (c.b + 2) / 4};
            const uint8_t *got = shot.At(px, py);
            bool ok = true;
            for (int i = 0; i < 3; i++) ok = ok && abs(got[i] - want[i]) <= 4;
            if (!ok && bad++ == 0)
                report << "at (" << px << "," << py << ") (" << +got[0] << "," << +got[1] << ","
                       << +got[2] << ") expected cell " << col << "," << row << " at a quarter: ("
                       << want[0] << "," << want[1] << "," << want[2] << ")";
        }
    const int corners[][2] = {{0, 0}, {kWidth - 1, 0}, {0, kHeight - 1}, {kWidth - 1, kHeight - 1}};
    for (const auto &c : corners) {
        const uint8_t *p = shot.At(c[0], c[1]);
        if (p[0] + p[1] + p[2] < 12) bad++, report << "; corner (" << c[0] << "," << c[1] << ") uncovered";
    }
    if (bad == 0) return "";
    return std::to_string(bad) + " of " + std::to_string(checked + 4) + " points wrong; first " + report.str();
}

TEST(Background, TurnsClockwiseFiveDegreesPerSecond) {
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, GridImage()));
    const std::string clock = dir.File("clock");
    ASSERT_TRUE(harness::WriteFile(clock, "2026-12-18 12:00:00\n"));
    harness::RunOptions options = harness::OnSharedDisplay({"-w", "-z", "20", "1500", "%s"}, dir.path);
    options.fakeTimeFile = clock;
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));
    ASSERT_EQ(kWidth, window.width);
    ASSERT_EQ(kHeight, window.height);

    const struct {
        const char *clock;
        double degrees;
    } kSteps[] = {{"12:00:00", 0}, {"12:00:09", 45}, {"12:00:18", 90}};
    for (const auto &step : kSteps) {
        SCOPED_TRACE(step.clock);
        ASSERT_TRUE(harness::WriteFile(clock, std::string("2026-12-18 ") + step.clock + "\n"));
        Image last;
        std::string mismatch;
        const bool matched = harness::PollScreenshot(options.display, &window, harness::kStepBudget, [&](const Image &shot) {
            return (mismatch = CheckPicture(shot, step.degrees)).empty();
        }, &last);
        EXPECT_TRUE(matched) << "at " << step.degrees << " degrees: " << mismatch << "\nscreenshot "
                             << harness::SaveForInspection(last, std::to_string((int)step.degrees));
    }
    ASSERT_TRUE(harness::SendKey(options.display, window, "Escape"));
    std::string out, err;
    EXPECT_EQ(0, harness::Wait(&child, harness::kStepBudget, &out, &err)) << err;
    EXPECT_TRUE(harness::NoErrorReports(err));
}

}  // namespace
