// Screenshots decoded from the server's pixel format, the checks polled on
// them, and images compared and written.
#include "harness/pictures.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sstream>

#include "harness/fixtures.h"
#include "probe.h"

#include "harness/internal.h"

namespace harness {

using detail::Connect;
using detail::SleepSeconds;
using detail::XConnection;

namespace {

// Counts the zero bits below the mask's lowest set bit: 0xff00 gives 8. An empty mask gives 0
// instead of looping forever.
int ShiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1))
        mask >>= 1, shift++;
    return shift;
}

// Stretches a channel of any width to 0..255. With mask 0xf800, pixel 0x8000 becomes 16 of at most
// 31, and 16 * 255 / 31 gives 131. An empty mask yields 0, with the divisor held at 1.
uint8_t Channel(unsigned long pixel, unsigned long mask)
{
    unsigned long bits = mask >> ShiftOf(mask);
    return (uint8_t)(((pixel & mask) >> ShiftOf(mask)) * 255 / (bits ? bits : 1));
}

std::string CurrentTestName()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "harness";
    // Parameterized tests have slashes in their names, which would otherwise be read as
    // directories in the file name built from this.
    for (char &c : name)
        if (c == '/')
            c = '_';
    return name;
}

}  // namespace

Image::Image(int w, int h, uint8_t r, uint8_t g, uint8_t b) : width(w), height(h)
{
    // The cast comes first so that the whole product is computed in size_t and cannot overflow
    // int.
    rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
}

bool Drawn(const Image &image)
{
    for (uint8_t value : image.rgb)
        if (value)
            return true;
    return false;
}

std::string CompareImages(const Image &actual, const Image &expected, int tolerance)
{
    std::ostringstream report;
    if (actual.width != expected.width || actual.height != expected.height) {
        report << "size " << actual.width << "x" << actual.height << ", expected " << expected.width << "x"
               << expected.height;
        return report.str();
    }
    // Counts channels, not pixels: a pixel wrong in red, green and blue adds 3.
    long count = 0;
    // worst starts below any possible difference, so the first one over the tolerance always sets
    // its position.
    int worst = -1, worstX = 0, worstY = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < actual.height; y++)
        for (int x = 0; x < actual.width; x++)
            for (int c = 0; c < 3; c++) {
                int diff = abs(actual.At(x, y)[c] - expected.At(x, y)[c]);
                if (diff <= tolerance)
                    continue;
                // The scan goes row by row from the top, so the first hit is the topmost one, and
                // the leftmost within its row.
                if (count++ == 0)
                    firstX = x, firstY = y;
                if (diff > worst)
                    worst = diff, worstX = x, worstY = y;
            }
    if (count == 0)
        return "";
    auto pixel = [](const Image &image, int x, int y) {
        const uint8_t *p = image.At(x, y);
        return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
    };
    report << count << " channel values differ by more than " << tolerance << "; first at (" << firstX << ","
           << firstY << ") " << pixel(actual, firstX, firstY) << " expected "
           << pixel(expected, firstX, firstY) << "; worst " << worst << " at (" << worstX << "," << worstY
           << ") " << pixel(actual, worstX, worstY) << " expected " << pixel(expected, worstX, worstY);
    return report.str();
}

std::string SaveForInspection(const Image &image, const std::string &suffix)
{
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/countdown-test-failures";
    // The result is ignored because the directory usually exists already; if it cannot be made,
    // WritePNG fails and the caller gets "(not saved)".
    mkdir(dir.c_str(), 0777);
    std::string path = dir + "/" + CurrentTestName() + "-" + suffix + ".png";
    return WritePNG(path, image) ? path : "(not saved)";
}

// Opens a connection for each shot, closed again on every return. *image is only replaced once the
// grab has succeeded, so a failed shot leaves the earlier picture there.
bool Screenshot(const std::string &display, const WindowInfo &info, Image *image)
{
    XConnection d = Connect(display);
    if (!d)
        return false;
    // The rectangle must lie wholly on the screen, or the server answers with a BadMatch error.
    XImage *x = XGetImage(d.get(), DefaultRootWindow(d.get()), info.x, info.y, (unsigned)info.width,
                          (unsigned)info.height, AllPlanes, ZPixmap);
    if (!x)
        return false;
    *image = Image(info.width, info.height);
    for (int row = 0; row < info.height; row++)
        for (int col = 0; col < info.width; col++) {
            // XGetPixel hides the server's byte order and bits per pixel; the masks then pick out
            // the channels.
            unsigned long pixel = XGetPixel(x, col, row);
            uint8_t *p = image->At(col, row);
            p[0] = Channel(pixel, x->red_mask);
            p[1] = Channel(pixel, x->green_mask);
            p[2] = Channel(pixel, x->blue_mask);
        }
    XDestroyImage(x);
    return true;
}

// The deadline is checked after the attempt, so even a timeout of 0 tries one shot. last must not
// be null here, unlike in ExpectPicture.
bool PollScreenshot(const std::string &display, WindowInfo *info, double timeoutSeconds,
                    const std::function<bool(const Image &)> &match, Image *last)
{
    for (double deadline = Seconds() + timeoutSeconds;; SleepSeconds(0.1)) {
        // SDL may still move or replace its window after first mapping one
        // (full screen with a given size ends up centred in a screen-sized
        // window), so the window is looked up afresh for every shot.
        WindowInfo current;
        // When no window is found, *info keeps its previous geometry and the shot is taken there.
        if (WaitForWindow(display, 0, &current))
            *info = current;
        if (Screenshot(display, *info, last) && match(*last))
            return true;
        if (Seconds() >= deadline)
            return false;
    }
}

// The lambda holds copies of both arguments, so the check may outlive the temporaries it was made
// from.
PictureCheck Showing(const std::function<bool(const Image &)> &shows, const std::string &what)
{
    return [shows, what](const Image &shot) { return shows(shot) ? std::string() : "no " + what; };
}

::testing::AssertionResult ExpectPicture(const std::string &display, WindowInfo *info,
                                         const PictureCheck &check, const std::string &suffix,
                                         double timeoutSeconds, Image *last)
{
    Image shot;
    std::string wrong = "no screenshot";
    // Each shot overwrites wrong, so after a timeout it describes the latest picture checked; it
    // still reads "no screenshot" if none could be taken.
    const bool shown = PollScreenshot(
        display, info, timeoutSeconds, [&](const Image &picture) { return (wrong = check(picture)).empty(); },
        &shot);
    if (last)
        *last = shot;
    if (shown)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << "\nscreenshot " << SaveForInspection(shot, suffix);
}

::testing::AssertionResult LaunchShowing(const RunOptions &options, Child *child, WindowInfo *info,
                                         const PictureCheck &check, const std::string &suffix, Image *last)
{
    ::testing::AssertionResult launched = Launch(options, child, info);
    // A failed launch returns its own message, and *last is left untouched.
    if (!launched)
        return launched;
    // An open window may not have drawn its picture yet, so this polls, with a full step budget of
    // its own on top of the launch's.
    return ExpectPicture(options.display, info, check, suffix, kStepBudget, last);
}

namespace {

// Takes screenshots until two in a row show the same drawn picture at the
// same place: a window still being placed shows as a change between them.
bool PollSettled(const std::string &display, WindowInfo *window, Image *picture)
{
    Image last;
    WindowInfo lastAt;
    return PollScreenshot(
        display, window, kStepBudget,
        [&](const Image &shot) {
            const bool settled = shot.width == last.width && shot.height == last.height &&
                                 shot.rgb == last.rgb && window->x == lastAt.x && window->y == lastAt.y &&
                                 window->window == lastAt.window && Drawn(shot);
            last = shot;
            lastAt = *window;
            return settled;
        },
        picture);
}

}  // namespace

namespace {

// Whether the frames read the clock exactly as it was stepped: each second
// from start on shown once, in order, at its whole second. libfaketime
// (0.9.10) now and then hands a frame the clock as if running on from start
// instead of the instant in its file (seen once in some 40 runs at a load of
// about 130), and that frame's jump moves the animation on.
bool SteppedAsWritten(const probe::Report &report, time_t start, int steps)
{
    if (report.seconds.size() != (size_t)steps + 1)
        return false;
    for (int i = 0; i <= steps; i++)
        if (report.seconds[i].second != start + i ||
            report.seconds[i].readUs != (uint64_t)(start + i) * 1000000)
            return false;
    return true;
}

// One run of TakeSteppedPicture; *clean tells whether its frames read the
// clock as stepped.
::testing::AssertionResult TakeSteppedPictureOnce(const RunOptions &options, const std::string &report,
                                                  time_t start, int steps, Image *picture, bool *clean)
{
    if (!WriteFile(options.fakeTimeFile, FakeClockText(start, false)))
        return ::testing::AssertionFailure() << "cannot write " << options.fakeTimeFile;
    Child child;
    WindowInfo window;
    ::testing::AssertionResult launched = Launch(options, &child, &window);
    if (!launched)
        return launched;
    // A step is written once the frame of the one before has been shown, so
    // that each is seen by a frame of its own; then, once one more frame has
    // been drawn (a mark), the picture.
    int step = 0;
    bool ok = probe::WaitForSecond(&child, report, start, kStepBudget);
    while (ok && step < steps) {
        step++;
        ok = WriteFile(options.fakeTimeFile, FakeClockText(start + step, false)) &&
             probe::WaitForSecond(&child, report, start + step, kStepBudget);
    }
    probe::Mark mark;
    const bool taken = ok && probe::TakeMark(&child, report, kStepBudget, &mark) &&
                       PollSettled(options.display, &window, picture);
    *clean = SteppedAsWritten(probe::Read(report), start, steps);
    SendKey(options.display, window, "Escape");
    std::string out, err;
    const int status = Wait(&child, kStepBudget, &out, &err);
    if (!ok)
        return ::testing::AssertionFailure()
               << "step " << step << " of " << steps << " was not shown; the program's output:\n"
               << err;
    if (!taken)
        return ::testing::AssertionFailure() << "no settled picture; the program's output:\n" << err;
    if (status != 0)
        return ::testing::AssertionFailure() << "the program ended with " << status << ":\n" << err;
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult TakeSteppedPicture(RunOptions options, const std::string &frameProbe, time_t start,
                                              int steps, Image *picture)
{
    const std::string report = options.fakeTimeFile + ".probe";
    probe::Attach(&options, report);
    if (!frameProbe.empty())
        options.preload = frameProbe;
    const int kRuns = 3;  // a clock misread twice running has not been seen
    for (int run = 1;; run++) {
        unlink(report.c_str());
        bool clean = false;
        ::testing::AssertionResult taken =
            TakeSteppedPictureOnce(options, report, start, steps, picture, &clean);
        if (!taken || clean)
            return taken;
        if (run < kRuns)
            continue;
        std::ostringstream read;
        for (const probe::SecondFrame &shown : probe::Read(report).seconds)
            read << " " << shown.readUs;
        return ::testing::AssertionFailure() << "in " << kRuns << " runs the frames never read the clock as "
                                             << "stepped; the last run's readings (us):" << read.str();
    }
}

// -------------------------------------------------------------------- PNG

bool WriteRawPNG(const std::string &path, int width, int height, int bitDepth, int colorType,
                 const std::vector<uint8_t> &rows, const PNGExtras &extras)
{
    return PNGWriteFile(path, width, height, bitDepth, colorType, rows, extras);
}

bool WritePNG(const std::string &path, const Image &image)
{
    // Image already stores packed 8-bit RGB rows from the top, the layout these arguments
    // describe, so its bytes go out unconverted.
    return PNGWriteFile(path, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, image.rgb);
}

}  // namespace harness
