// The program on Wayland: SDL (sdl12-compat's SDL 2) with its wayland video
// driver, under weston, and under sway for outputs that change. Weston runs
// nested in a private Xvfb with its X11 backend, which works with the weston
// of every Debian release we build on (weston 10's headless backend has no
// input seat, which SDL 2.26 cannot start without), and which lets the test
// see the output and type into it through the Xvfb. The program gets no X
// display of its own.
#include <ctype.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <sstream>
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

// The scene's run through X11 on display, with the clock frozen as in the
// native runs: the picture native Wayland must draw.
harness::RunOptions FrozenOnX11(const harness::TempDir &scene, const std::string &display)
{
    harness::RunOptions options;
    options.args = {"-z", "30", "1500", "Doors open in %s"};
    options.cwd = scene.path;
    options.display = display;
    options.fakeTime = kFrozenClock;
    options.env = {"TZ=UTC"};
    return options;
}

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
        options.server = true;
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

// The program makes one window and keeps it: a surface opened again at the
// start (the window gone and another in its place, a flash on the screen)
// would show as a second toplevel among its requests, which are logged. The
// picture shows once the scene is drawn on the window the program settled
// on; it runs a second more before it is ended.
TEST_F(Wayland, MakesOneWindowAndKeepsIt)
{
    harness::Child child;
    ASSERT_NO_FATAL_FAILURE(StartProgram(&child, nullptr, true));
    ASSERT_TRUE(harness::StillRunning(&child, 1)) << child.err;
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    std::string out, err;
    EXPECT_EQ(harness::Wait(&child, harness::kStepBudget, &out, &err), 0);
    std::istringstream lines(err);
    int toplevels = 0;
    for (std::string line; std::getline(lines, line);)
        toplevels +=
            line.find(" -> ") != std::string::npos && line.find(".get_toplevel(") != std::string::npos;
    EXPECT_EQ(1, toplevels) << "toplevel windows asked for";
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
    harness::RunOptions options = FrozenOnX11(scene, x11.display);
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

// After the end native Wayland rests as X11 does: the output black and no
// frame drawn over some two seconds of ticks; the clock set back before the
// target brings the picture back within a few ticks. The clock stands still
// apart from the step.
TEST_F(Wayland, NoFramesAfterTheEnd)
{
    constexpr time_t kTarget = 1797606000;  // 2026-12-18 15:00:00 UTC, TIME 1500
    constexpr uint64_t kRestTicks = 120, kChangeTicks = 3;
    harness::TempDir dir;
    const std::string clock = dir.File("clock");
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kTarget + 5, false)));
    harness::RunOptions options;
    options.args = {"-z", "30", "1500", "Doors open in %s"};
    options.cwd = scene.path;
    options.fakeTimeFile = clock;
    options.frameFile = dir.File("frames");
    options.tickFile = dir.File("ticks");
    options.env = {"TZ=UTC", "SDL_VIDEODRIVER=wayland", std::string("WAYLAND_DISPLAY=") + kSocket,
                   "XDG_RUNTIME_DIR=" + runtime.path};
    harness::Child child = harness::Spawn(options);
    ASSERT_GT(child.pid, 0) << child.err;
    ASSERT_TRUE(harness::WaitForFrames(&child, options.frameFile, 1));
    // Weston's pointer, kept in the top-left corner, is all that is not black.
    ASSERT_TRUE(MovePointer(xvfb.display, output.x, output.y));
    auto black = [](const Image &shot) {
        for (int y = 0; y < shot.height; y++)
            for (int x = y < kCursorSize ? kCursorSize : 0; x < shot.width; x++)
                if (shot.At(x, y)[0] || shot.At(x, y)[1] || shot.At(x, y)[2])
                    return false;
        return true;
    };
    Image shot;
    ASSERT_TRUE(harness::PollScreenshot(xvfb.display, &output, harness::kStepBudget, black, &shot))
        << "screenshot " << harness::SaveForInspection(shot, "ended");
    const uint64_t frames = harness::FramesSwapped(options.frameFile);
    ASSERT_TRUE(
        harness::WaitForTicks(&child, options.tickFile, harness::TicksTaken(options.tickFile) + kRestTicks));
    EXPECT_EQ(harness::FramesSwapped(options.frameFile), frames)
        << "frames drawn over " << kRestTicks << " ticks";

    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kTarget - 30, false)));
    ASSERT_TRUE(harness::HoldAfterTicks(&child, options.tickFile, kChangeTicks + 1));
    EXPECT_TRUE(harness::PollScreenshot(xvfb.display, &output, harness::kStepBudget, Covered, &shot))
        << "screenshot " << harness::SaveForInspection(shot, "set-back");
    ASSERT_TRUE(harness::Resume(&child));
    ASSERT_EQ(kill(child.pid, SIGTERM), 0);
    std::string out, err;
    EXPECT_EQ(harness::Wait(&child, harness::kStepBudget, &out, &err), 0) << err;
    EXPECT_TRUE(harness::NoErrorReports(err));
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

// ---------------------------------------------------------------------------
// Outputs that go, come back and change their modes: sway

// Sway can add an output and change an output's mode at run time, but the
// headless outputs of Debian 12's sway (wlroots 0.15) cannot be turned off.
// So the test's sway draws its outputs as windows of another sway (its
// wayland backend), which runs headless: closing such a window unplugs that
// output, create_output plugs in a new one. Both draw with pixman, the
// program with Mesa's software OpenGL; grim takes an output's picture, wtype
// types into the focused window. Sway refuses to run as root, so as root
// both run as nobody; the test, as root, still reaches their sockets.
constexpr int kLaptopWidth = 1024, kLaptopHeight = 768;        // WL-2
constexpr int kProjectorWidth = 1280, kProjectorHeight = 720;  // WL-3, and those plugged in later
constexpr int kProjectorX = 1300;  // where the outer sway places the projector's window

struct Size {
    int width, height;
};

std::ostream &operator<<(std::ostream &os, const Size &size)
{
    return os << size.width << "x" << size.height;
}

// A sway of the test's own, and what reaches it.
struct Sway {
    harness::Child child;
    std::string runtime;  // its XDG_RUNTIME_DIR
    std::string socket;   // its Wayland socket, a full path
    std::string ipc;      // its IPC socket
};

class WaylandOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The compositors' user must reach their directories and configs.
        ASSERT_EQ(chmod(dir.path.c_str(), 0711), 0);
        // A floating window keeps the size the inner sway gives it, its
        // output's mode; the laptop's and the projector's side by side, where
        // Grab finds them.
        const std::string outerConf =
            "xwayland disable\n"
            "default_border none\n"
            "default_floating_border none\n"
            "for_window [title=\"- WL-[12]$\"] floating enable, move absolute position 0 0\n"
            "for_window [title=\"- WL-([3-9]|[1-9][0-9])$\"] floating enable, "
            "move absolute position " +
            std::to_string(kProjectorX) + " 0\noutput HEADLESS-1 mode 3000x1200\n";
        ASSERT_TRUE(harness::WriteFile(dir.File("outer.conf"), outerConf));
        const std::string inner = "xwayland disable\n"
                                  "default_border none\n"
                                  "output WL-2 mode " +
                                  std::to_string(kLaptopWidth) + "x" + std::to_string(kLaptopHeight) +
                                  "\noutput WL-3 mode " + std::to_string(kProjectorWidth) + "x" +
                                  std::to_string(kProjectorHeight) + "\n";
        ASSERT_TRUE(harness::WriteFile(dir.File("inner.conf"), inner));
        for (const char *conf : {"outer.conf", "inner.conf"})
            ASSERT_EQ(chmod(dir.File(conf).c_str(), 0644), 0);
        ASSERT_NO_FATAL_FAILURE(
            StartSway(&outer, "outer", {"WLR_BACKENDS=headless", "WLR_HEADLESS_OUTPUTS=1"}));
        ASSERT_NO_FATAL_FAILURE(
            StartSway(&this->inner, "inner",
                      {"WLR_BACKENDS=wayland", "WLR_WL_OUTPUTS=1", "WAYLAND_DISPLAY=" + outer.socket}));
        // The outputs plugged in one by one, so that SDL, which counts them in
        // the order the compositor announces them, finds the laptop's first
        // (Debian 13's sway announces two made at once last first); and the
        // one made at start-up unplugged, since the sway of Debian 13 draws
        // no frame on it until something else on the outer sway changes.
        std::string outputs;
        auto has = [&](const char *name) {
            outputs = Outputs();
            return outputs.find(std::string(name) + " ") != std::string::npos;
        };
        for (const char *name : {"WL-1", "WL-2", "WL-3"}) {
            if (strcmp(name, "WL-1") != 0) {
                ASSERT_TRUE(SwayMsg(this->inner, {"create_output"}));
            }
            for (double deadline = harness::Seconds() + harness::kStepBudget;
                 !has(name) && harness::Seconds() < deadline;)
                ASSERT_TRUE(harness::StillRunning(&this->inner.child, 0.1)) << this->inner.child.err;
            ASSERT_TRUE(has(name)) << outputs << "\n" << this->inner.child.err;
        }
        ASSERT_TRUE(Unplug("WL-1"));
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             has("WL-1") && harness::Seconds() < deadline;)
            ASSERT_TRUE(harness::StillRunning(&this->inner.child, 0.1)) << this->inner.child.err;
        ASSERT_FALSE(has("WL-1")) << outputs << "\n" << this->inner.child.err;
        // Without SDL_VIDEO_FULLSCREEN_DISPLAY, SDL 2.32 leaves the output to
        // the compositor, which takes the focused one: the laptop's, as
        // SDL 2.26 would choose it.
        ASSERT_TRUE(SwayMsg(this->inner, {"focus", "output", "WL-2"}));
        ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, kImage[0], kImage[1], kImage[2])));
    }
    void TearDown() override
    {
        for (Sway *sway : {&inner, &outer}) {
            if (sway->child.pid > 0 && !sway->child.ended)
                kill(sway->child.pid, SIGTERM);
            harness::Wait(&sway->child, harness::kStepBudget, nullptr, nullptr);
        }
    }

    // Starts sway with dir's NAME.conf and the environment given, in a
    // runtime directory of its own, and waits for its sockets.
    void StartSway(Sway *sway, const std::string &name, std::vector<std::string> env)
    {
        sway->runtime = dir.File(name);
        ASSERT_EQ(mkdir(sway->runtime.c_str(), 0700), 0);
        harness::RunOptions options;
        options.program = "/usr/bin/sway";
        options.args = {"-c", dir.File(name + ".conf")};
        if (geteuid() == 0) {
            const struct passwd *nobody = getpwnam("nobody");
            ASSERT_NE(nobody, nullptr);
            ASSERT_EQ(chown(sway->runtime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            options.args.insert(options.args.begin(), {"--reuid=" + std::to_string(nobody->pw_uid),
                                                       "--regid=" + std::to_string(nobody->pw_gid),
                                                       "--clear-groups", "/usr/bin/sway"});
            options.program = "/usr/bin/setpriv";
        }
        env.insert(env.end(), {"XDG_RUNTIME_DIR=" + sway->runtime, "WLR_RENDERER=pixman",
                               "WLR_LIBINPUT_NO_DEVICES=1", "HOME=" + sway->runtime});
        options.env = env;
        options.server = true;
        sway->child = harness::Spawn(options);
        ASSERT_GT(sway->child.pid, 0) << sway->child.err;
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             (sway->socket.empty() || sway->ipc.empty()) && harness::Seconds() < deadline;) {
            ASSERT_TRUE(harness::StillRunning(&sway->child, 0.1)) << name << " sway ended:\n"
                                                                  << sway->child.err;
            sway->socket = harness::FindSocket(sway->runtime, "wayland-");
            sway->ipc = harness::FindSocket(sway->runtime, "sway-ipc.");
        }
        ASSERT_FALSE(sway->socket.empty() || sway->ipc.empty()) << name << " sway made no sockets:\n"
                                                                << sway->child.err;
    }

    // Runs swaymsg on the sway given; a failure says the command, its status
    // and its output. *out (when not null) becomes what it printed.
    // swaymsg waits 3 s for sway's reply and then fails ("Unable to receive
    // IPC response"); a sway that a loaded machine holds up for longer has
    // still taken the message and acts on it. So a query is asked again, and
    // a command counts as given: the steps after it wait for what it does.
    ::testing::AssertionResult SwayMsg(const Sway &sway, const std::vector<std::string> &args,
                                       std::string *out = nullptr)
    {
        harness::RunOptions options;
        options.program = "/usr/bin/swaymsg";
        options.args = {"-s", sway.ipc};
        options.args.insert(options.args.end(), args.begin(), args.end());
        const bool query = std::find(args.begin(), args.end(), "-t") != args.end();
        for (double deadline = harness::Seconds() + harness::kStepBudget;;) {
            std::string said, err;
            ::testing::AssertionResult ran = harness::Succeeds(options, &said, &err);
            if (out)
                *out = said + err;
            const bool unanswered = err.find("Unable to receive IPC response") != std::string::npos;
            if (ran || !unanswered || harness::Seconds() >= deadline)
                return ran;
            if (!query)
                return ::testing::AssertionSuccess();
        }
    }

    // The inner sway's outputs by name, each followed by a space.
    std::string Outputs()
    {
        std::string json, names;
        if (!SwayMsg(inner, {"-t", "get_outputs", "-p"}, &json))
            return "";
        for (size_t at = json.find("Output "); at != std::string::npos; at = json.find("\nOutput ", at + 1)) {
            const size_t start = json.find("Output ", at) + 7;
            names += json.substr(start, json.find(' ', start) - start) + " ";
        }
        return names;
    }

    // The inner sway's outputs that hold a window of the program, one name
    // for each such window, in the order of its tree.
    std::vector<std::string> OutputsWithTheProgram()
    {
        std::string json, text;
        std::vector<std::string> names;
        ::testing::AssertionResult tree = SwayMsg(inner, {"-t", "get_tree", "-r"}, &json);
        if (!tree)
            return {std::string("(no tree: ") + tree.message() + ")"};
        for (char ch : json)
            if (!isspace((unsigned char)ch))
                text += ch;
        for (size_t at = text.find("\"app_id\":\"countdown\""); at != std::string::npos;
             at = text.find("\"app_id\":\"countdown\"", at + 1)) {
            // An output's own keys come before the nodes under it.
            const size_t output = text.rfind("\"type\":\"output\"", at);
            const size_t name = output == std::string::npos ? output : text.find("\"name\":\"", output);
            if (name == std::string::npos || name > at) {
                names.push_back("(no output)");
                continue;
            }
            const size_t start = name + 8;
            names.push_back(text.substr(start, text.find('"', start) - start));
        }
        return names;
    }

    // The environment of a client of the inner sway.
    std::vector<std::string> ClientEnv()
    {
        return {"XDG_RUNTIME_DIR=" + inner.runtime, "WAYLAND_DISPLAY=" + inner.socket};
    }

    // The mode of the inner sway's output name; a failure says why there is none.
    ::testing::AssertionResult OutputMode(const std::string &name, Size *mode)
    {
        std::string text;
        ::testing::AssertionResult asked = SwayMsg(inner, {"-t", "get_outputs", "-p"}, &text);
        if (!asked)
            return asked;
        const size_t block = text.find("Output " + name + " ");
        const size_t at = block == std::string::npos ? block : text.find("Current mode: ", block);
        if (at == std::string::npos ||
            sscanf(text.c_str() + at, "Current mode: %dx%d", &mode->width, &mode->height) != 2)
            return ::testing::AssertionFailure() << "no output " << name << " with a mode in:\n" << text;
        return ::testing::AssertionSuccess();
    }

    // The picture of the inner sway's output name; false, with what went
    // wrong in *said when it is not null, when there is none. Taken from the
    // outer sway, where the output's window is placed by name: the sway of
    // Debian 13 draws an output again only when its own output draws a new
    // frame, which it does only for something new, so grim could wait for
    // good on the inner sway's output that shows nothing new.
    bool Grab(const std::string &name, Image *shot, std::string *said = nullptr)
    {
        Size mode = {0, 0};
        ::testing::AssertionResult known = OutputMode(name, &mode);
        if (!known) {
            if (said)
                *said = known.message();
            return false;
        }
        std::ostringstream geometry;
        geometry << (name == "WL-2" ? 0 : kProjectorX) << ",0 " << mode;
        harness::RunOptions options;
        options.program = "/usr/bin/grim";
        options.args = {"-t", "ppm", "-g", geometry.str(), "-"};
        options.env = {"XDG_RUNTIME_DIR=" + outer.runtime, "WAYLAND_DISPLAY=" + outer.socket};
        std::string ppm;
        ::testing::AssertionResult grabbed = harness::Succeeds(options, &ppm);
        if (!grabbed) {
            if (said)
                *said = grabbed.message();
            return false;
        }
        // The header, then one white space after the maximum, then the pixels.
        int width = 0, height = 0, max = 0, header = 0;
        if (sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &max, &header) != 3 || max != 255 ||
            ppm.size() != (size_t)header + 1 + (size_t)width * height * 3) {
            if (said)
                *said = "grim printed no whole 8-bit PPM (" + std::to_string(ppm.size()) + " bytes)";
            return false;
        }
        header++;
        *shot = Image(width, height);
        memcpy(shot->rgb.data(), ppm.data() + header, shot->rgb.size());
        return true;
    }

    // Unplugs output name: closes its window on the outer sway.
    ::testing::AssertionResult Unplug(const std::string &name)
    {
        return SwayMsg(outer, {"[title=\"- " + name + "$\"]", "kill"});
    }

    // Plugs in a new output (the next WL-n), whose mode is size.
    ::testing::AssertionResult Plug(const std::string &name, Size size)
    {
        std::ostringstream mode;
        mode << size;
        ::testing::AssertionResult set = SwayMsg(inner, {"output", name, "mode", mode.str()});
        return set ? SwayMsg(inner, {"create_output"}) : set;
    }

    // The frozen run full screen on the inner sway, on display chosen.
    harness::RunOptions FrozenRun(const char *chosen)
    {
        harness::RunOptions options;
        options.args = {"-z", "30", "1500", "Doors open in %s"};
        options.cwd = scene.path;
        options.fakeTime = kFrozenClock;
        options.env = ClientEnv();
        options.env.insert(options.env.end(), {"TZ=UTC", "SDL_VIDEODRIVER=wayland"});
        unsetenv("SDL_VIDEO_FULLSCREEN_DISPLAY");  // the runs inherit this process's environment
        if (chosen)
            options.env.push_back(std::string("SDL_VIDEO_FULLSCREEN_DISPLAY=") + chosen);
        return options;
    }

    // Takes output's picture until check accepts it; false when the program
    // ends first or the step budget runs out. *shotAt becomes when the
    // accepted picture was asked for.
    bool Shows(harness::Child *child, const std::string &output, const harness::PictureCheck &check,
               Image *shot, std::string *problems, double *shotAt = nullptr)
    {
        problems->clear();
        for (double deadline = harness::Seconds() + harness::kStepBudget; harness::Seconds() < deadline;) {
            if (!harness::StillRunning(child, 0)) {
                *problems = "the program ended with status " + std::to_string(child->status) +
                            (problems->empty() ? "" : " (the picture before: " + *problems + ")");
                return false;
            }
            const double at = harness::Seconds();
            std::string said;
            if (!Grab(output, shot, &said)) {
                *problems = "grim took no picture of " + output + ": " + said;
                harness::StillRunning(child, 0.05);
                continue;
            }
            if ((*problems = check(*shot)).empty()) {
                if (shotAt)
                    *shotAt = at;
                return true;
            }
        }
        return false;
    }

    // Takes output's picture until check accepts it and the compositor's
    // tree has the program's window on that output alone; false when the
    // program ends first or the step budget runs out. Not the other outputs'
    // pictures: under load Debian 13's sway once never drew the output the
    // program had left again (its old picture stayed there for the whole
    // step budget while the tree had nothing on it).
    bool Fills(harness::Child *child, const std::string &output, const harness::PictureCheck &check,
               Image *shot, std::string *problems, double *shotAt = nullptr)
    {
        for (double deadline = harness::Seconds() + harness::kStepBudget; harness::Seconds() < deadline;) {
            if (!Shows(child, output, check, shot, problems, shotAt))
                return false;
            const std::vector<std::string> holding = OutputsWithTheProgram();
            if (holding.size() == 1 && holding[0] == output)
                return true;
            *problems = "windows of the program on:";
            for (const std::string &name : holding)
                *problems += " " + name;
            if (!harness::StillRunning(child, 0.05))
                return false;
        }
        return false;
    }

    // Focuses the program's window, as a click on it would, and types Escape
    // until the program ends; true when it ends with 0 and no error reports.
    // (Sway gives the keyboard to a new window only on the output that has
    // it, and a full-screen window of the program on another output, as after
    // a reopening, has it only once the user clicks there.)
    ::testing::AssertionResult QuitWithEscape(harness::Child *child)
    {
        harness::RunOptions wtype;
        wtype.program = "/usr/bin/wtype";
        // The key comes from a new virtual keyboard, which the program has to
        // learn of before a key from it reaches it: the key waits a moment.
        wtype.args = {"-s", "300", "-k", "Escape"};
        wtype.env = ClientEnv();
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             harness::Seconds() < deadline && harness::StillRunning(child, 0);) {
            SwayMsg(inner, {"[app_id=\"countdown\"]", "focus"});
            std::string out, err;
            harness::Run(wtype, harness::kStepBudget, &out, &err);
            harness::StillRunning(child, 0.5);
        }
        std::string out, err;
        const int status = harness::Wait(child, 0, &out, &err);
        if (status != 0)
            return ::testing::AssertionFailure() << "ended with " << status << ":\n" << err;
        return harness::NoErrorReports(err);
    }

    harness::TempDir dir;  // the compositors' configs and runtime directories
    harness::TempDir scene;
    Sway outer, inner;
};

// What a fresh start draws full screen at size: the frozen frame on an Xvfb
// of that size (native Wayland draws what X11 draws, see above).
::testing::AssertionResult FreshPicture(const harness::TempDir &scene, Size size, Image *picture)
{
    harness::XServer x11;
    if (!harness::StartXvfb(&x11, size.width, size.height))
        return ::testing::AssertionFailure() << "Xvfb did not start";
    harness::RunOptions options = FrozenOnX11(scene, x11.display);
    harness::Child child;
    harness::WindowInfo window;
    std::ostringstream suffix;
    suffix << "fresh" << size;
    ::testing::AssertionResult shown = harness::LaunchShowing(
        options, &child, &window, harness::Showing(Covered, "picture"), suffix.str(), picture);
    if (shown)
        shown = harness::QuitWithEscape(x11.display, window, &child);
    harness::StopXvfb(&x11);
    return shown;
}

// The program all over output name at size, as a fresh start draws it.
harness::PictureCheck FillsLike(const Image &picture)
{
    return [&picture](const Image &shot) { return harness::CompareImages(shot, picture, 2); };
}

enum class Change { Unplug, Plug, Mode };

struct OutputStep {
    Change change;
    const char *output;  // the output unplugged, plugged in or given a mode
    Size mode;           // Plug, Mode: its mode
    const char *fills;   // the output the program must fill afterwards
    Size size;           // at the size
};

struct OutputCase {
    const char *name;
    const char *chosen;  // SDL_VIDEO_FULLSCREEN_DISPLAY; null: unset
    const char *starts;  // the output filled at the start
    Size size;
    std::vector<OutputStep> steps;
};

void PrintTo(const OutputCase &c, std::ostream *os)
{
    *os << c.name;
}

const Size kLaptop = {kLaptopWidth, kLaptopHeight}, kProjector = {kProjectorWidth, kProjectorHeight};
// A mode neither has at the start, of another width and height than both: on
// the uniform background of the scene a line laid out for the old size in a
// window of the new one differs from a fresh start only in where it is.
const Size kOther = {1152, 864};

// clang-format off
const OutputCase kOutputCases[] = {
    {"ProjectorOffAndBack", "1", "WL-3", kProjector, {{Change::Unplug, "WL-3", {}, "WL-2", kLaptop}, {Change::Plug, "WL-4", kProjector, "WL-4", kProjector}}},
    {"ProjectorBackInAnotherMode", "1", "WL-3", kProjector, {{Change::Unplug, "WL-3", {}, "WL-2", kLaptop}, {Change::Plug, "WL-4", kOther, "WL-4", kOther}}},
    {"LaptopsModeChanged", nullptr, "WL-2", kLaptop, {{Change::Mode, "WL-2", kOther, "WL-2", kOther}}},
    // The last output: no other display moves, only the window's size tells.
    {"ProjectorsModeChanged", "1", "WL-3", kProjector, {{Change::Mode, "WL-3", kOther, "WL-3", kOther}}},
    {"TheOthersModeChanged", "1", "WL-3", kProjector, {{Change::Mode, "WL-2", kOther, "WL-3", kProjector}}},
};
// clang-format on

class OutputChanges : public WaylandOutputs, public ::testing::WithParamInterface<OutputCase> {};

// Frames the program swaps after a change before its picture must have
// settled: it sees the change at its next tick, and a reopening happens
// before any further frame.
constexpr uint64_t kSettleFrames = 30;

// After each change the program fills the output it goes to, drawn as a fresh
// start at that size draws it, and shows nowhere else, and still does once it
// has drawn kSettleFrames more frames (a picture that was right before the
// change is not yet an answer to it); the time each took is printed. Then
// Escape ends it with status 0.
TEST_P(OutputChanges, FullScreenFollowsItsOutput)
{
    const OutputCase &c = GetParam();
    std::vector<Size> sizes = {c.size};
    for (const OutputStep &step : c.steps)
        sizes.push_back(step.size);
    std::vector<Image> pictures(sizes.size());
    for (size_t i = 0; i < sizes.size(); i++)
        ASSERT_TRUE(FreshPicture(scene, sizes[i], &pictures[i]));

    harness::RunOptions options = FrozenRun(c.chosen);
    options.frameFile = scene.File("frames");
    harness::Child child = harness::Spawn(options);
    ASSERT_GT(child.pid, 0) << child.err;
    Image shot;
    std::string problems;
    auto followed = [&](const char *output, const Image &picture, double *shotAt) {
        return Fills(&child, output, FillsLike(picture), &shot, &problems, shotAt);
    };
    double shotAt = 0;
    ASSERT_TRUE(followed(c.starts, pictures[0], &shotAt))
        << problems << "\nscreenshot " << harness::SaveForInspection(shot, "start") << "\n"
        << child.err;
    for (size_t i = 0; i < c.steps.size(); i++) {
        const OutputStep &step = c.steps[i];
        const ::testing::AssertionResult done =
            step.change == Change::Unplug ? Unplug(step.output)
            : step.change == Change::Plug
                ? Plug(step.output, step.mode)
                : SwayMsg(inner, {"output", step.output, "mode",
                                  std::to_string(step.mode.width) + "x" + std::to_string(step.mode.height)});
        ASSERT_TRUE(done) << "step " << i << " (" << step.output << ")";
        const double changed = harness::Seconds();
        ASSERT_TRUE(followed(step.fills, pictures[i + 1], &shotAt))
            << "after step " << i << ": " << problems << "\nscreenshot "
            << harness::SaveForInspection(shot, "step" + std::to_string(i)) << "\n"
            << child.err;
        const double filled = shotAt;
        ASSERT_TRUE(harness::WaitForFrames(&child, options.frameFile,
                                           harness::FramesSwapped(options.frameFile) + kSettleFrames));
        ASSERT_TRUE(followed(step.fills, pictures[i + 1], &shotAt))
            << "settled after step " << i << ": " << problems << "\nscreenshot "
            << harness::SaveForInspection(shot, "settled" + std::to_string(i)) << "\n"
            << child.err;
        shotAt = filled;
        std::cout << "step " << i << ": filled " << step.fills << " at " << step.size << " by "
                  << shotAt - changed << " s after the change (a picture was then asked for)\n";
    }
    EXPECT_TRUE(QuitWithEscape(&child));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputChanges, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase> &info) { return info.param.name; });

// Ten times the projector unplugged and a new one plugged in: each reopening
// gives back all it took (memory, threads, connections).
TEST_F(WaylandOutputs, RepeatedChangesLeaveTheProcessFlat)
{
    harness::Child child = harness::Spawn(FrozenRun("1"));
    ASSERT_GT(child.pid, 0) << child.err;
    Image shot;
    std::string problems;
    int projector = 3;  // WL-projector
    auto covers = [&](const std::string &output) {
        return Shows(&child, output, harness::Showing(Covered, "picture"), &shot, &problems);
    };
    // Each of its steps, on failure, says which and why.
    auto cycle = [&]() -> ::testing::AssertionResult {
        const std::string gone = "WL-" + std::to_string(projector),
                          back = "WL-" + std::to_string(projector + 1);
        projector++;
        ::testing::AssertionResult done = Unplug(gone);
        if (!done)
            return ::testing::AssertionFailure() << "unplugging " << gone << ": " << done.message();
        if (!covers("WL-2"))
            return ::testing::AssertionFailure() << "WL-2 after unplugging " << gone << ": " << problems;
        if (!(done = Plug(back, kProjector)))
            return ::testing::AssertionFailure() << "plugging in " << back << ": " << done.message();
        if (!covers(back))
            return ::testing::AssertionFailure() << back << " once plugged in: " << problems;
        return ::testing::AssertionSuccess();
    };
    ASSERT_TRUE(covers("WL-3")) << problems << "\n" << child.err;
    for (int i = 0; i < 2; i++)
        ASSERT_TRUE(cycle()) << "warm-up cycle " << i << "\n" << child.err;
    harness::Holdings before, after;
    ASSERT_TRUE(harness::ReadHoldings(child.pid, &before));
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(cycle()) << "cycle " << i << "\n" << child.err;
    ASSERT_TRUE(harness::ReadHoldings(child.pid, &after));
    printf(
        "after 4 changes: %ld KiB, %d threads, %d descriptors; after 24: %ld KiB, %d threads, %d descriptors\n",
        before.rssKb, before.threads, before.fds, after.rssKb, after.threads, after.fds);
    // The scene's textures alone are over 4 MiB, so twenty reopenings that
    // kept them would show over 80 MiB; what the libraries keep of each
    // start of SDL's video (Mesa's threads' heaps, most of all with every
    // core busy) has reached 9 MiB.
    EXPECT_TRUE(harness::HoldsAsBefore(before, after, 24 * 1024));
    EXPECT_TRUE(QuitWithEscape(&child));
}

// The only output unplugged for a while: the program keeps running, and
// fills the output plugged in next as a fresh start would; Escape ends it.
TEST_F(WaylandOutputs, OnlyOutputGoneAndBack)
{
    Image picture;
    ASSERT_TRUE(FreshPicture(scene, kProjector, &picture));
    ASSERT_TRUE(Unplug("WL-2"));
    harness::Child child = harness::Spawn(FrozenRun(nullptr));
    ASSERT_GT(child.pid, 0) << child.err;
    Image shot;
    std::string problems;
    ASSERT_TRUE(Shows(&child, "WL-3", FillsLike(picture), &shot, &problems))
        << problems << "\nscreenshot " << harness::SaveForInspection(shot, "start") << "\n"
        << child.err;
    ASSERT_TRUE(Unplug("WL-3"));
    ASSERT_TRUE(harness::StillRunning(&child, 2)) << "ended with " << child.status << ": " << child.err;
    ASSERT_TRUE(Plug("WL-4", kProjector));
    ASSERT_TRUE(Shows(&child, "WL-4", FillsLike(picture), &shot, &problems))
        << problems << "\nscreenshot " << harness::SaveForInspection(shot, "back") << "\n"
        << child.err;
    EXPECT_TRUE(QuitWithEscape(&child));
}

// Twenty modes set on the projector back to back, as a projector stepped
// through its modes does: the program reopens while the modes still change
// (its new window then often shows at a mode already gone), and must end
// full screen at the last one, drawn as a fresh start at it draws it, and
// still so once it has drawn kSettleFrames more frames.
TEST_F(WaylandOutputs, BurstOfModesEndsAtTheLast)
{
    const Size kModes[] = {kOther, {1280, 800}, kProjector, {1024, 600}};
    const size_t kModeCount = sizeof kModes / sizeof kModes[0], kChanges = 20;
    const Size last = kModes[(kChanges - 1) % kModeCount];
    Image picture;
    ASSERT_TRUE(FreshPicture(scene, last, &picture));
    harness::RunOptions options = FrozenRun("1");
    options.frameFile = scene.File("frames");
    harness::Child child = harness::Spawn(options);
    ASSERT_GT(child.pid, 0) << child.err;
    Image shot;
    std::string problems;
    ASSERT_TRUE(Fills(&child, "WL-3", harness::Showing(Covered, "picture"), &shot, &problems))
        << problems << "\n"
        << child.err;
    for (size_t i = 0; i < kChanges; i++) {
        std::ostringstream mode;
        mode << kModes[i % kModeCount];
        ASSERT_TRUE(SwayMsg(inner, {"output", "WL-3", "mode", mode.str()})) << "change " << i;
    }
    ASSERT_TRUE(Fills(&child, "WL-3", FillsLike(picture), &shot, &problems))
        << problems << "\nscreenshot " << harness::SaveForInspection(shot, "burst") << "\n"
        << child.err;
    ASSERT_TRUE(harness::WaitForFrames(&child, options.frameFile,
                                       harness::FramesSwapped(options.frameFile) + kSettleFrames));
    ASSERT_TRUE(Fills(&child, "WL-3", FillsLike(picture), &shot, &problems))
        << "settled: " << problems << "\nscreenshot " << harness::SaveForInspection(shot, "settled") << "\n"
        << child.err;
    EXPECT_TRUE(QuitWithEscape(&child));
}

}  // namespace
