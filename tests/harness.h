// Test harness: private X servers, the real countdown binary run as a child
// process, screenshots, keys and window close. Everything a test needs to
// drive the program the way a user does.
#ifndef COUNTDOWN_HARNESS_H
#define COUNTDOWN_HARNESS_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "png_writer.h"

namespace harness {

// How long one step of a run may take: the program starting and showing its
// window, a picture showing up, the program ending after a quit. Generous, so
// that it holds with every core busy and in the sanitizer build, which runs
// several times slower; a step that works takes a second or two.
constexpr double kStepBudget = 90;

// Seconds on the monotonic clock, for measuring how long something took.
double Seconds();

// A private Xvfb on a free display number (-displayfd).
struct XServer {
    pid_t pid = -1;
    std::string display;  // ":N"
    int width = 0;        // screen size in pixels
    int height = 0;
};

// Starts Xvfb with one screen of width x height x 24; false on failure.
// The server dies with the test process.
bool StartXvfb(XServer *server, int width, int height);
// Starts Xorg (needs root) with the config file config, no other config
// files (configDir an empty directory) and its log in log; false on failure.
// With the dummy driver it needs no graphics card, console or input device.
bool StartXorg(XServer *server, const std::string &config, const std::string &configDir,
               const std::string &log);
// Stops a server of either kind.
void StopXvfb(XServer *server);

// One Xvfb of 1600x1200 for the whole test process, started on first use;
// also exported as DISPLAY for this process and its children.
const XServer &SharedXServer();

// A run of the countdown binary (or any program).
struct RunOptions {
    std::vector<std::string> args;  // arguments after argv[0]
    std::vector<std::string> env;   // "NAME=VALUE" added to the environment
    std::string cwd;                // working directory; empty: the staged data dir
    std::string display;            // DISPLAY for the child; empty: unset
    std::string fakeTime;           // FAKETIME value with libfaketime preloaded; empty: real clock
    std::string fakeTimeFile;       // or a timestamp file libfaketime re-reads
    std::string program;            // empty: the countdown binary under test
    int swapDelayMs = 0;            // makes every buffer swap this much slower
    std::string frameFile;          // counts the frames swapped into this file; empty: not counted
    std::string preload;            // a further library to preload; empty: none
    bool defaultSignals = true;     // reset SIGINT/SIGTERM to default in the child
};

// A run on the shared X server in the UTC time zone, from the directory cwd:
// the usual start of a test of the drawn picture.
RunOptions OnSharedDisplay(std::vector<std::string> args, const std::string &cwd);

// A running child. Owns the process: one still running when the record goes
// away is killed, so a failed assertion never leaves a program behind.
struct Child {
    pid_t pid = -1;
    int outFd = -1;   // the child's stdout, read while waiting
    int errFd = -1;   // the child's stderr
    std::string out;  // what has been read so far
    std::string err;
    int status = -1;     // exit status (128 + signal) once it has ended
    long peakRssKb = 0;  // peak resident memory in KiB once it has ended (getrusage);
                         // never below the test process's own when it was started
    bool ended = false;

    Child() = default;
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();
};

// Starts the program; pid -1 on failure (the reason is in err).
Child Spawn(const RunOptions &options);

// Waits up to timeoutSeconds for the child to end (then kills it and returns
// -1); collects its output. Returns the exit status, or 128 + signal.
int Wait(Child *child, double timeoutSeconds, std::string *out, std::string *err);

// Collects output for seconds; true when the child is still running then.
bool StillRunning(Child *child, double seconds);

// The library that acts out a clock step back, for RunOptions::preload.
std::string ClockStepPreload();
// In a run with that library preloaded: the next wall-clock deadline wait in
// the program waits as if the clock had been set back one hour while it waited.
bool StepClockBack(const Child &child);

// Runs the program to completion; the exit status as Wait gives it.
int Run(const RunOptions &options, double timeoutSeconds, std::string *out, std::string *err);

// Fails when stderr reports an OpenGL error or a sanitizer finding.
::testing::AssertionResult NoErrorReports(const std::string &err);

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

// The window the program draws into (SDL's inner window) on the X server.
struct WindowInfo {
    unsigned long window = 0;  // X window id
    int x = 0, y = 0;          // position on the root window
    int width = 0, height = 0;
};

// Waits up to timeoutSeconds for a viewable top-level window to appear.
bool WaitForWindow(const std::string &display, double timeoutSeconds, WindowInfo *info);

// Spawns the program on options.display and waits for its window; fails
// with the child's output when it ends first or no window shows up.
::testing::AssertionResult Launch(const RunOptions &options, Child *child, WindowInfo *info,
                                  double timeoutSeconds = kStepBudget);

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

// ------------------------------------------------- the program's progress

// Frames the run has swapped so far, as counted into its
// RunOptions::frameFile; 0 before the first.
uint64_t FramesSwapped(const std::string &frameFile);

// Waits until the run has swapped at least frames frames in all; fails when
// it ends first or the step budget runs out.
::testing::AssertionResult WaitForFrames(Child *child, const std::string &frameFile, uint64_t frames);

// Waits until the run has swapped more frames after those swapped so far,
// then stops it (SIGSTOP) and waits until it has stopped. Its window then
// holds one of the last frames swapped: the one counted, or one on either
// side of it. *requested and *stopped (when not null) become the times of
// the call and of the stop, in Seconds().
::testing::AssertionResult HoldAfterFrames(Child *child, const std::string &frameFile, uint64_t more,
                                           double *requested = nullptr, double *stopped = nullptr);

// Lets a run stopped by HoldAfterFrames go on.
bool Resume(Child *child);

// ExpectPicture with a bound in the run's frames instead of seconds: fails
// once the run has swapped more than frames frames after the call without a
// screenshot taken before then passing the check.
::testing::AssertionResult ExpectPictureWithinFrames(const std::string &display, WindowInfo *info,
                                                     const PictureCheck &check, const std::string &suffix,
                                                     Child *child, const std::string &frameFile,
                                                     uint64_t frames);

// ------------------------------------------------------ the machine factor

// How many times slower this machine runs the program now than the machine
// the figures in the tests were taken on: the seconds from the spawn of a
// small windowed run to its first frame, over kReferenceStartupSeconds, and
// at least 1. Measured once per test program, on first use; a run that does
// not get that far fails the test that asked.
double MachineFactor();
// The seconds that measurement took.
double MachineStartupSeconds();
// seconds scaled by the machine factor: for the few bounds that only make
// sense in seconds.
double Scaled(double seconds);

// Launch, then ExpectPicture on options.display within the step budget.
::testing::AssertionResult LaunchShowing(const RunOptions &options, Child *child, WindowInfo *info,
                                         const PictureCheck &check, const std::string &suffix,
                                         Image *last = nullptr);

// Key presses through XTest, to the given window (focus is set first).
// keys like "Escape", "c", "ctrl+c".
bool SendKey(const std::string &display, const WindowInfo &info, const std::string &keys);

// Presses Escape in the window and waits for the program to end: success
// when it ends within the step budget with status 0 and no error reports.
::testing::AssertionResult QuitWithEscape(const std::string &display, const WindowInfo &info, Child *child);

// Sends WM_DELETE_WINDOW, as a window manager does when the user closes it.
bool CloseWindow(const std::string &display, const WindowInfo &info);

// Writes an image as PNG (for looking at failures, and 8-bit RGB fixtures).
bool WritePNG(const std::string &path, const Image &image);

// What a fixture PNG carries besides its rows (tools/png_writer.h).
using ::PNGExtras;

// Writes a PNG of any libpng colour type and bit depth from raw rows, for
// fixtures. rows holds the packed bytes libpng expects, one row after another.
bool WriteRawPNG(const std::string &path, int width, int height, int bitDepth, int colorType,
                 const std::vector<uint8_t> &rows, const PNGExtras &extras = {});

// A fresh temporary directory removed by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string File(const std::string &name) const
    {
        return path + "/" + name;
    }
};

// The text of a libfaketime timestamp file for the instant t (in a child with
// TZ=UTC): the clock stands at t or, with running, runs on from t, counted
// from when libfaketime first reads the text. Rewriting the file steps it.
std::string FakeClockText(time_t t, bool running);

// Writes text to a file, atomically (a reader sees the old or the new
// contents, never a mix); false on failure.
bool WriteFile(const std::string &path, const std::string &contents);
bool CopyFile(const std::string &from, const std::string &to);

// Fills dir with the program's data files: the default font, the given
// background as "julia-1024-gray.png" and two empty logo meshes (which draw
// nothing). False on failure.
bool WriteSceneFixture(const TempDir &dir, const Image &background);

// Path of the staged data directory and the default font in it.
std::string DataDir();
std::string DefaultFont();

}  // namespace harness

#endif
