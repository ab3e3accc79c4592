// The program on Wayland: SDL (sdl12-compat's SDL 2) with its wayland video
// driver, under weston. The compositor runs nested in a private Xvfb with
// its X11 backend, which works with the weston of every Debian release we
// build on (weston 10's headless backend has no input seat, which SDL 2.26
// cannot start without), and which lets the test see the output and type
// into it through the Xvfb. The program gets no X display of its own.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using harness::Image;

constexpr int kWidth = 1024, kHeight = 768;  // the Xvfb, and weston's output in it
const char kSocket[] = "countdown-test";

// The background fixture's colour, and the colour it is drawn in (a quarter).
const uint8_t kImage[3] = {240, 120, 40};
const int kDrawn[3] = {60, 30, 10};

bool IsBackground(const uint8_t *p)
{
    for (int i = 0; i < 3; i++)
        if (abs(p[i] - kDrawn[i]) > 3)
            return false;
    return true;
}

// Pixels of the background's colour, and of the white line (the text).
void Count(const Image &shot, int *background, int *text)
{
    *background = *text = 0;
    for (int y = 0; y < shot.height; y++)
        for (int x = 0; x < shot.width; x++) {
            const uint8_t *p = shot.At(x, y);
            *background += IsBackground(p);
            *text += p[0] > 200 && p[1] > 200 && p[2] > 200;
        }
}

// A click in the middle of weston's window, which makes its shell give the
// window below the pointer the keyboard focus.
bool Click(const std::string &display, const harness::WindowInfo &output)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    XTestFakeMotionEvent(d, DefaultScreen(d), output.x + output.width / 2, output.y + output.height / 2,
                         CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

// The pointer moved to (x, y) on the Xvfb, over weston's window.
bool MovePointer(const std::string &display, int x, int y)
{
    Display *d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    XTestFakeMotionEvent(d, DefaultScreen(d), x, y, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return true;
}

constexpr int kCursorSize = 32;  // weston's pointer image at most, pixels

// A frozen clock, for a picture that stays the same from frame to frame.
const char kFrozenClock[] = "2026-12-18 14:00:00";

// All of it the background but for the line.
bool Covered(const Image &shot)
{
    int background = 0, text = 0;
    Count(shot, &background, &text);
    return background + text > shot.width * shot.height * 9 / 10 && text > 100;
}

class Wayland : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness::StartXvfb(&xvfb, kWidth, kHeight)) << "Xvfb did not start";
        ASSERT_EQ(chmod(runtime.path.c_str(), 0700), 0);  // Wayland wants it private
        harness::RunOptions options;
        options.program = "/usr/bin/weston";
        options.args = {"--backend=x11-backend.so",
                        "--use-pixman",
                        std::string("--socket=") + kSocket,
                        "--width=" + std::to_string(kWidth),
                        "--height=" + std::to_string(kHeight),
                        "--idle-time=0"};
        options.display = xvfb.display;
        options.env = {"XDG_RUNTIME_DIR=" + runtime.path};
        weston = harness::Spawn(options);
        ASSERT_GT(weston.pid, 0) << weston.err;
        bool listening = false;
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             !listening && harness::Seconds() < deadline;) {
            ASSERT_TRUE(harness::StillRunning(&weston, 0.1)) << "weston ended:\n" << weston.err;
            listening = access(runtime.File(kSocket).c_str(), F_OK) == 0;
        }
        ASSERT_TRUE(listening) << "weston never made its socket:\n" << weston.err;
        ASSERT_TRUE(harness::WaitForWindow(xvfb.display, harness::kStepBudget, &output))
            << "weston's window never showed:\n"
            << weston.err;
        // The desktop shell, which gives a new window the keyboard focus,
        // runs once it has drawn its background.
        Image desktop;
        ASSERT_TRUE(
            harness::PollScreenshot(xvfb.display, &output, harness::kStepBudget, harness::Drawn, &desktop))
            << "weston's shell never drew:\n"
            << weston.err;
        ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, kImage[0], kImage[1], kImage[2])));
    }
    void TearDown() override
    {
        if (weston.pid > 0 && !weston.ended)
            kill(weston.pid, SIGTERM);
        std::string out, err;
        harness::Wait(&weston, harness::kStepBudget, &out, &err);
        harness::StopXvfb(&xvfb);
    }

    // Starts the program full screen on weston and waits until weston's
    // output shows its picture: all of it the background but for the line.
    // With protocolLog, the run logs its Wayland requests and events on
    // standard error (WAYLAND_DEBUG).
    void StartProgram(harness::Child *child, const char *fakeClock = nullptr, bool protocolLog = false)
    {
        harness::RunOptions options;
        options.args = {"-z", "30", "1500", "Doors open in %s"};
        options.cwd = scene.path;
        if (fakeClock)
            options.fakeTime = fakeClock;
        options.env = {"TZ=UTC", "SDL_VIDEODRIVER=wayland", std::string("WAYLAND_DISPLAY=") + kSocket,
                       "XDG_RUNTIME_DIR=" + runtime.path};
        if (protocolLog)
            options.env.push_back("WAYLAND_DEBUG=client");
        *child = harness::Spawn(options);
        ASSERT_GT(child->pid, 0) << child->err;
        Image shot;
        int background = 0, text = 0;
        bool shown = false;
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             !shown && harness::Seconds() < deadline;) {
            ASSERT_TRUE(harness::StillRunning(child, 0.2))
                << "the program ended with " << child->status << ":\n"
                << child->err;
            ASSERT_TRUE(harness::Screenshot(xvfb.display, output, &shot));
            Count(shot, &background, &text);
            shown = background + text > kWidth * kHeight * 9 / 10 && text > 100;
        }
        ASSERT_TRUE(shown) << background << " pixels of the background and " << text << " of text, of "
                           << kWidth * kHeight << "; screenshot "
                           << harness::SaveForInspection(shot, "output") << "\n"
                           << child->err;
    }

    harness::XServer xvfb;
    harness::TempDir runtime;  // XDG_RUNTIME_DIR: weston's socket
    harness::TempDir scene;
    harness::Child weston;
    harness::WindowInfo output;  // weston's window on the Xvfb
};

TEST_F(Wayland, DrawsFullScreenAndEndsOnSigterm)
{
    harness::Child child;
    ASSERT_NO_FATAL_FAILURE(StartProgram(&child));
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    std::string out, err;
    EXPECT_EQ(harness::Wait(&child, harness::kStepBudget, &out, &err), 0) << err;
    EXPECT_TRUE(harness::NoErrorReports(err));
}

// The pointer moved over the full-screen window, as a presenter does: the
// program never asks to confine or lock the pointer (its requests are
// logged), and the compositor stays up (weston 14 aborted on the confinement
// SDL used to ask for). Then the key
// goes to weston's window on the Xvfb, and weston hands it on to the program
// once its shell has given it the keyboard focus. The shell gives a new
// window the focus as it shows it, but with every core busy not always (it
// may still be starting up itself), so the test clicks on the window, as a
// user would, and presses the key again until the program ends.
TEST_F(Wayland, PointerMovesFreelyAndEscapeEnds)
{
    harness::Child child;
    ASSERT_NO_FATAL_FAILURE(StartProgram(&child, nullptr, true));
    for (int i = 0; i < 200; i++) {
        const int x = output.x + (i * 37) % output.width, y = output.y + (i * 53) % output.height;
        ASSERT_TRUE(MovePointer(xvfb.display, x, y));
        if (i % 50 == 0) {
            ASSERT_TRUE(Click(xvfb.display, output));
        }
        ASSERT_TRUE(harness::StillRunning(&child, 0.01)) << child.err;
    }
    ASSERT_TRUE(harness::StillRunning(&weston, 0)) << "weston ended:\n" << weston.err;
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         harness::Seconds() < deadline && harness::StillRunning(&child, 0);) {
        ASSERT_TRUE(Click(xvfb.display, output));
        ASSERT_TRUE(harness::SendKey(xvfb.display, output, "Escape"));
        harness::StillRunning(&child, 1);
    }
    std::string out, err;
    EXPECT_EQ(harness::Wait(&child, 0, &out, &err), 0)
        << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
    EXPECT_TRUE(harness::NoErrorReports(err));
    for (const char *request : {".confine_pointer(", ".lock_pointer("})
        EXPECT_EQ(err.find(request), std::string::npos) << "the program asked to " << request;
    EXPECT_TRUE(harness::StillRunning(&weston, 0)) << "weston ended:\n" << weston.err;
}

// Native Wayland draws what X11 draws at the same size: the same frozen
// frame, pixel for pixel, from the program full screen on an Xvfb of
// weston's output size.
TEST_F(Wayland, DrawsWhereX11Draws)
{
    harness::Child child;
    ASSERT_NO_FATAL_FAILURE(StartProgram(&child, kFrozenClock));
    Image onWayland;
    std::string wrong;
    harness::XServer x11;
    ASSERT_TRUE(harness::StartXvfb(&x11, kWidth, kHeight));
    harness::RunOptions options;
    options.args = {"-z", "30", "1500", "Doors open in %s"};
    options.cwd = scene.path;
    options.display = x11.display;
    options.fakeTime = kFrozenClock;
    options.env = {"TZ=UTC"};
    harness::Child onX11;
    harness::WindowInfo window;
    Image expected;
    ASSERT_TRUE(harness::LaunchShowing(options, &onX11, &window, harness::Showing(Covered, "picture"), "x11",
                                       &expected));
    EXPECT_TRUE(harness::QuitWithEscape(x11.display, window, &onX11));
    harness::StopXvfb(&x11);
    // The output shows the same frame once the program has drawn it. Weston
    // draws its pointer over it, which is kept in the top-left corner: all
    // the rest of the frame is compared pixel for pixel.
    ASSERT_TRUE(MovePointer(xvfb.display, output.x, output.y));
    auto sameBesidesCorner = [&](const Image &shot) {
        Image masked = shot;
        for (int y = 0; y < kCursorSize; y++)
            for (int x = 0; x < kCursorSize; x++)
                memcpy(masked.At(x, y), expected.At(x, y), 3);
        return (wrong = harness::CompareImages(masked, expected, 2)).empty();
    };
    const bool same =
        harness::PollScreenshot(xvfb.display, &output, harness::kStepBudget, sameBesidesCorner, &onWayland);
    EXPECT_TRUE(same) << wrong << "\nscreenshots " << harness::SaveForInspection(onWayland, "wayland")
                      << " and " << harness::SaveForInspection(expected, "x11");
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    EXPECT_EQ(harness::Wait(&child, harness::kStepBudget, nullptr, nullptr), 0);
}

// The compositor going away ends the program with one line and status 1.
TEST_F(Wayland, CompositorGoneIsOneLineAndStatusOne)
{
    harness::Child child;
    ASSERT_NO_FATAL_FAILURE(StartProgram(&child));
    ASSERT_TRUE(harness::StillRunning(&child, 0.2));
    const size_t before = child.err.size();  // SDL's decorations may say things at start-up
    ASSERT_EQ(kill(weston.pid, SIGKILL), 0);
    std::string out, err;
    EXPECT_EQ(harness::Wait(&child, harness::kStepBudget, &out, &err), 1) << err;
    const std::string said = err.substr(before);
    EXPECT_EQ(said, "ExitIfDisplayLost: lost the connection to the Wayland compositor\n");
}

}  // namespace
