// The shell of the real binary under Xvfb: the window it opens, the ways it
// quits and the start-up failures it reports.
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Child;
using harness::Image;
using harness::WindowInfo;

// A white background is drawn at a quarter brightness; the empty meshes draw
// nothing and the small countdown line stays at the bottom centre.
constexpr int kBackgroundGrey = 64;

struct Program {
    harness::TempDir dir;
    std::string display;
    Child child;
    WindowInfo window;
};

harness::RunOptions Options(const Program &p, std::vector<std::string> args, int swapDelayMs = 0)
{
    harness::RunOptions options;
    options.swapDelayMs = swapDelayMs;
    options.frameFile = p.dir.File("frames");
    args.insert(args.end(), {"-z", "20", "1500", "%s"});
    options.args = args;
    options.cwd = p.dir.path;
    options.display = p.display;
    options.fakeTime = "2026-12-18 12:00:00";
    options.env = {"TZ=UTC"};
    return options;
}

// The four corners and the centre show the background: the picture fills
// the window.
bool ShowsBackground(const Image &image)
{
    const int w = image.width - 3, h = image.height - 3;
    const int points[][2] = {{2, 2}, {w, 2}, {2, h}, {w, h}, {image.width / 2, image.height / 3}};
    for (const auto &p : points)
        for (int c = 0; c < 3; c++)
            if (abs(image.At(p[0], p[1])[c] - kBackgroundGrey) > 4)
                return false;
    return true;
}

// Starts the program with args and waits until it has drawn its picture.
::testing::AssertionResult StartDrawing(Program *p, const std::vector<std::string> &args, int swapDelayMs = 0)
{
    if (!harness::WriteSceneFixture(p->dir, Image(64, 64, 255, 255, 255)))
        return ::testing::AssertionFailure() << "cannot write the fixture";
    return harness::LaunchShowing(Options(*p, args, swapDelayMs), &p->child, &p->window,
                                  harness::Showing(ShowsBackground, "background all over the window"),
                                  "window");
}

// ------------------------------------------------------------ window size

struct SizeCase {
    const char *name;
    std::vector<std::string> args;
    int screenWidth, screenHeight;  // a private Xvfb of this size; 0: the shared one
    int width, height;              // the window expected
};

void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << c.name;
}

const SizeCase kSizeCases[] = {
    {"FullScreenTakesTheDesktopSize", {}, 800, 600, 800, 600},
    {"WindowedDefault", {"-w"}, 0, 0, 1024, 768},
    {"WindowedGivenSize", {"-w", "-s", "640x480"}, 0, 0, 640, 480},
    {"FullScreenGivenSize", {"--size=640x480"}, 0, 0, 640, 480},
};

class WindowSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(WindowSize, OpensAndFillsTheWindow)
{
    const SizeCase &c = GetParam();
    harness::XServer own;
    if (c.screenWidth) {
        ASSERT_TRUE(harness::StartXvfb(&own, c.screenWidth, c.screenHeight));
    }
    Program p;
    p.display = c.screenWidth ? own.display : harness::SharedXServer().display;
    ASSERT_TRUE(StartDrawing(&p, c.args));
    EXPECT_EQ(c.width, p.window.width);
    EXPECT_EQ(c.height, p.window.height);
    EXPECT_TRUE(harness::QuitWithEscape(p.display, p.window, &p.child));
    harness::StopXvfb(&own);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowSize, ::testing::ValuesIn(kSizeCases),
                         [](const ::testing::TestParamInfo<SizeCase> &info) { return info.param.name; });

// ------------------------------------------------------------------ quit

struct QuitCase {
    const char *name;
    std::function<bool(const Program &)> quit;
};

void PrintTo(const QuitCase &c, std::ostream *os)
{
    *os << c.name;
}

bool Key(const Program &p, const char *keys)
{
    return harness::SendKey(p.display, p.window, keys);
}
bool Signal(const Program &p, int sig)
{
    return kill(p.child.pid, sig) == 0;
}

const QuitCase kQuitCases[] = {
    {"Escape", [](const Program &p) { return Key(p, "Escape"); }},
    {"CtrlC", [](const Program &p) { return Key(p, "ctrl+c"); }},
    {"WindowClose", [](const Program &p) { return harness::CloseWindow(p.display, p.window); }},
    {"Sigint", [](const Program &p) { return Signal(p, SIGINT); }},
    {"Sigterm", [](const Program &p) { return Signal(p, SIGTERM); }},
};

class Quit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(Quit, EndsWithStatusZero)
{
    Program p;
    p.display = harness::SharedXServer().display;
    ASSERT_TRUE(StartDrawing(&p, {"-w"}));
    ASSERT_TRUE(GetParam().quit(p));
    std::string out, err;
    EXPECT_EQ(0, harness::Wait(&p.child, harness::kStepBudget, &out, &err)) << err;
    EXPECT_TRUE(harness::NoErrorReports(err));
}

INSTANTIATE_TEST_SUITE_P(Cases, Quit, ::testing::ValuesIn(kQuitCases),
                         [](const ::testing::TestParamInfo<QuitCase> &info) { return info.param.name; });

// Every frame 60 ms slower than it would be, so frames outlast the 16 ms tick
// for 50 frames (some 200 ticks) before the user quits: the quit must still
// get through, within a few frames. A quit queued behind the ticks that came
// meanwhile would wait for as many frames as there are ticks.
constexpr uint64_t kQuitFrames = 10;

class QuitWithSlowFrames : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitWithSlowFrames, EndsWithinAFewFrames)
{
    Program p;
    p.display = harness::SharedXServer().display;
    ASSERT_TRUE(StartDrawing(&p, {"-w", "-s", "640x480"}, 60));
    const std::string frames = p.dir.File("frames");
    ASSERT_TRUE(harness::WaitForFrames(&p.child, frames, harness::FramesSwapped(frames) + 50));
    const uint64_t before = harness::FramesSwapped(frames);
    ASSERT_TRUE(GetParam().quit(p));
    std::string out, err;
    EXPECT_EQ(0, harness::Wait(&p.child, harness::kStepBudget, &out, &err)) << err;
    const uint64_t after = harness::FramesSwapped(frames) - before;
    printf("quit after %llu frames\n", (unsigned long long)after);
    EXPECT_LE(after, kQuitFrames);
    EXPECT_TRUE(harness::NoErrorReports(err));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitWithSlowFrames, ::testing::ValuesIn(kQuitCases),
                         [](const ::testing::TestParamInfo<QuitCase> &info) { return info.param.name; });

// Escape pressed as soon as the window shows, while the scene still loads (a
// large background takes a moment): the key waits in the queue and quits.
TEST(QuitKey, EscapeWhileStartingUp)
{
    Program p;
    p.display = harness::SharedXServer().display;
    ASSERT_TRUE(harness::WriteSceneFixture(p.dir, Image(4096, 4096, 255, 255, 255)));
    ASSERT_TRUE(harness::Launch(Options(p, {"-w"}), &p.child, &p.window));
    EXPECT_TRUE(harness::QuitWithEscape(p.display, p.window, &p.child));
}

TEST(QuitKey, CAloneKeepsRunning)
{
    Program p;
    p.display = harness::SharedXServer().display;
    ASSERT_TRUE(StartDrawing(&p, {"-w"}));
    ASSERT_TRUE(harness::SendKey(p.display, p.window, "c"));
    const std::string frames = p.dir.File("frames");
    EXPECT_TRUE(harness::WaitForFrames(&p.child, frames, harness::FramesSwapped(frames) + 50));
    EXPECT_TRUE(harness::QuitWithEscape(p.display, p.window, &p.child));
}

// ------------------------------------------------------ start-up failures

struct FailureCase {
    const char *name;
    std::vector<std::string> args;
    std::function<bool(const harness::TempDir &)> spoil;  // breaks the fixture
    std::string stderrStart;                              // "": nothing printed at all
};

void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

bool Remove(const harness::TempDir &dir, const char *name)
{
    return unlink(dir.File(name).c_str()) == 0;
}

// clang-format off
const FailureCase kFailureCases[] = {
    {"MissingFont", {"-f", "/nonexistent.ttf"}, [](const harness::TempDir &) { return true; }, "TTF_OpenFont: "},
    {"MissingBackground", {}, [](const harness::TempDir &d) { return Remove(d, "julia-1024-gray.png"); },
     "TextureCreatePNG: julia-1024-gray.png: No such file or directory\n"},
    {"MissingBinMesh", {}, [](const harness::TempDir &d) { return Remove(d, "vylogobin.obj"); }, ""},
    {"BinMeshIsADirectory", {},
     [](const harness::TempDir &d) { return Remove(d, "vylogobin.obj") && mkdir(d.File("vylogobin.obj").c_str(), 0700) == 0; },
     ""},
    {"MalformedBoxMesh", {},
     [](const harness::TempDir &d) { return harness::WriteFile(d.File("vylogobox.obj"), "v 0 0 0\nvn 0 0 1\nf 1//1 1//1 1//1\n"); },
     ""},
};
// clang-format on

class StartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailure, ReportsAndExitsWithStatusOne)
{
    const FailureCase &c = GetParam();
    Program p;
    p.display = harness::SharedXServer().display;
    ASSERT_TRUE(harness::WriteSceneFixture(p.dir, Image(64, 64, 255, 255, 255)));
    ASSERT_TRUE(c.spoil(p.dir));
    std::vector<std::string> args = c.args;
    args.push_back("-w");
    std::string out, err;
    EXPECT_EQ(1, harness::Run(Options(p, args), harness::kStepBudget, &out, &err)) << err;
    EXPECT_TRUE(harness::NoErrorReports(err));
    if (c.stderrStart.empty())
        EXPECT_EQ("", err);
    else
        EXPECT_EQ(c.stderrStart, err.substr(0, c.stderrStart.size())) << err;
    EXPECT_EQ("", out);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupFailure, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

// ------------------------------------------------------------ no display

// True when the SDL 1.2 this process runs on (and so the program, which
// inherits LD_LIBRARY_PATH) is sdl12-compat, which runs on SDL 2 and reports
// 1.2.50 or later; the classic library is 1.2.15.
bool OnSdl12Compat()
{
    const SDL_version *v = SDL_Linked_Version();
    return SDL_VERSIONNUM(v->major, v->minor, v->patch) >= SDL_VERSIONNUM(1, 2, 50);
}

// A display number with no X server: no lock file and no socket.
std::string DeadDisplay()
{
    for (int n = 2000;; n++) {
        const std::string number = std::to_string(n);
        if (access(("/tmp/.X" + number + "-lock").c_str(), F_OK) != 0 &&
            access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) != 0)
            return ":" + number;
    }
}

struct NoDisplayCase {
    const char *name;
    std::function<std::string()> display;  // DISPLAY for the run; "" unset
    bool askedForOffscreen;                // SDL_VIDEODRIVER=offscreen
    std::vector<std::string> args;         // the options of the run
};

void PrintTo(const NoDisplayCase &c, std::ostream *os)
{
    *os << c.name;
}

const NoDisplayCase kNoDisplayCases[] = {
    {"DisplayUnset", [] { return std::string(); }, false, {"-w"}},
    {"DeadDisplay", DeadDisplay, false, {"-w"}},
    {"NoSuchScreen", [] { return harness::SharedXServer().display + ".7"; }, false, {"-w"}},
    {"OffscreenAskedFor", [] { return std::string(); }, true, {"-w"}},
    // Full screen at a given size looks at the monitor's size first.
    {"FullScreenGivenSize", [] { return std::string(); }, false, {"-s", "800x600"}},
    {"FullScreen", [] { return std::string(); }, false, {}},
};

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

// Where no display can be opened, SDL 2 falls back to a driver that shows
// nothing: the program says so and fails, unless the user asked for that
// driver. Classic SDL 1.2 fails to open OpenGL there by itself, and has no
// offscreen driver to ask for.
TEST_P(NoDisplay, FailsUnlessTheUserAskedForNoDisplay)
{
    const NoDisplayCase &c = GetParam();
    Program p;
    ASSERT_TRUE(harness::WriteSceneFixture(p.dir, Image(64, 64, 255, 255, 255)));
    harness::TempDir runtime;  // no Wayland socket here either
    harness::RunOptions options = Options(p, c.args);
    options.display = c.display();
    options.env.push_back("XDG_RUNTIME_DIR=" + runtime.path);
    if (c.askedForOffscreen)
        options.env.push_back("SDL_VIDEODRIVER=offscreen");
    const bool compat = OnSdl12Compat();
    std::string out, err;

    if (c.askedForOffscreen && compat) {
        p.child = harness::Spawn(options);
        ASSERT_GT(p.child.pid, 0) << p.child.err;
        // The first frame comes once the scene has loaded (the program holds
        // none of its files open then: it read them into memory).
        ASSERT_TRUE(harness::WaitForFrames(&p.child, options.frameFile, 1))
            << "the scene never loaded; status " << p.child.status << "\n"
            << p.child.err;
        // It goes on drawing where nobody can see it.
        EXPECT_TRUE(harness::WaitForFrames(&p.child, options.frameFile,
                                           harness::FramesSwapped(options.frameFile) + 50));
        ASSERT_EQ(0, kill(p.child.pid, SIGTERM));
        EXPECT_EQ(0, harness::Wait(&p.child, harness::kStepBudget, &out, &err)) << err;
        EXPECT_TRUE(harness::NoErrorReports(err));
        EXPECT_EQ("", err);
        return;
    }

    EXPECT_EQ(1, harness::Run(options, harness::kStepBudget, &out, &err)) << err;
    EXPECT_TRUE(harness::NoErrorReports(err));
    if (compat) {
        EXPECT_EQ("SDL_SetVideoMode: no display could be opened (video driver \"offscreen\")\n", err);
        EXPECT_EQ("", out);
        return;
    }
    // Classic SDL finds no video device, or a text-terminal driver (which may
    // write to standard output) that has no OpenGL; either way the program's
    // report is one line. It has no offscreen driver to give the user.
    const bool init = err.compare(0, 10, "SDL_Init: ") == 0;
    EXPECT_TRUE(init || (!c.askedForOffscreen && err.compare(0, 18, "SDL_SetVideoMode: ") == 0)) << err;
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_EQ('\n', err.empty() ? 0 : err.back()) << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, NoDisplay, ::testing::ValuesIn(kNoDisplayCases),
                         [](const ::testing::TestParamInfo<NoDisplayCase> &info) { return info.param.name; });

}  // namespace
