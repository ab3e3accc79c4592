// Pictures: the window's contents grabbed from the X server and checked
// until they show what a test expects, compared, saved when a check fails,
// and written as PNG fixtures.
#ifndef COUNTDOWN_HARNESS_PICTURES_H
#define COUNTDOWN_HARNESS_PICTURES_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "png_writer.h"

#include "harness/clocks.h"
#include "harness/processes.h"
#include "harness/windows.h"

namespace harness {

// An 8-bit RGB picture.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3, top row first
    Image() = default;
    Image(int w, int h, uint8_t r = 0, uint8_t g = 0, uint8_t b = 0);
    const uint8_t *At(int x, int y) const
    {
        return &rgb[((size_t)y * width + x) * 3];
    }
    uint8_t *At(int x, int y)
    {
        return &rgb[((size_t)y * width + x) * 3];
    }
};

// True when anything at all is drawn: not every pixel is black.
bool Drawn(const Image &image);

// Empty when every channel of every pixel is within tolerance; otherwise a
// description of the mismatch (count, first and worst pixel).
std::string CompareImages(const Image &actual, const Image &expected, int tolerance);

// Writes the image under the failure directory, named after the running test
// and the suffix; returns the path (for the failure message).
std::string SaveForInspection(const Image &image, const std::string &suffix);

// Grabs the window's area from the root window.
bool Screenshot(const std::string &display, const WindowInfo &info, Image *image);

// Takes screenshots until match accepts one or timeoutSeconds pass; the last
// screenshot is left in *last and the window's latest geometry in *info.
// True when one matched.
bool PollScreenshot(const std::string &display, WindowInfo *info, double timeoutSeconds,
                    const std::function<bool(const Image &)> &match, Image *last);

// What a test expects to see: empty when the picture shows it, otherwise
// what is wrong with the picture.
using PictureCheck = std::function<std::string(const Image &)>;

// The check that shows accepts the picture; what names what it looks for.
PictureCheck Showing(const std::function<bool(const Image &)> &shows, const std::string &what);

// Takes screenshots until check accepts one or timeoutSeconds pass. A failure
// says what check found wrong with the last one and where that was saved
// (SaveForInspection with suffix). The last screenshot is left in *last
// when last is not null, and the window's latest geometry in *info.
::testing::AssertionResult ExpectPicture(const std::string &display, WindowInfo *info,
                                         const PictureCheck &check, const std::string &suffix,
                                         double timeoutSeconds = kStepBudget, Image *last = nullptr);

// Launch, then ExpectPicture on options.display within the step budget.
::testing::AssertionResult LaunchShowing(const RunOptions &options, Child *child, WindowInfo *info,
                                         const PictureCheck &check, const std::string &suffix,
                                         Image *last = nullptr);

// A run's picture with the logo in it at a standing clock, the same on every
// run with the same Mesa and FreeType. The run's clock (options.fakeTimeFile)
// stands at start, then moves on one second at a time: a frame takes at most
// a quarter of a second of animation from a jump of the clock, so each step,
// seen by one frame, carries the logo a quarter of a second on. The frame
// probe (frameProbe, the build of the program's processor; empty: this
// build's) tells when a step's frame is shown. Escape then ends the run,
// which must end with 0.
::testing::AssertionResult TakeSteppedPicture(RunOptions options, const std::string &frameProbe, time_t start,
                                              int steps, Image *picture);

// Writes an image as PNG (for looking at failures, and 8-bit RGB fixtures).
bool WritePNG(const std::string &path, const Image &image);

// What a fixture PNG carries besides its rows (tools/png_writer.h).
using ::PNGExtras;

// Writes a PNG of any libpng colour type and bit depth from raw rows, for
// fixtures. rows holds the packed bytes libpng expects, one row after another.
bool WriteRawPNG(const std::string &path, int width, int height, int bitDepth, int colorType,
                 const std::vector<uint8_t> &rows, const PNGExtras &extras = {});

}  // namespace harness

#endif
