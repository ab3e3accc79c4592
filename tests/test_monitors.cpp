// Full screen on a laptop beside a projector: an X server with two monitors
// of different sizes side by side (Xorg's dummy driver; a 1280x800 primary
// and a 1920x1080 monitor to its right, one 3200x1080 screen). Full screen
// fills exactly one of them, the primary unless SDL_VIDEO_FULLSCREEN_DISPLAY
// names another, with the line centred on it, and leaves the other as it
// was; it draws straight into the window whenever the size is that
// monitor's own. Xorg needs root, which the test machines give; a server that
// does not start fails the test.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "probe.h"

// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

using harness::Image;

struct Monitor {
    int x, y, width, height;
};

const Monitor kMonitors[] = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
constexpr int kScreenWidth = 3200, kScreenHeight = 1080;
constexpr int kFontSize = 40;

const char kXorgConfig[] = R"(Section "ServerFlags"
    Option "AutoAddDevices" "false"
    Option "AutoEnableDevices" "false"
    Option "DontVTSwitch" "true"
EndSection
Section "Device"
    Identifier "dummy"
    Driver "dummy"
    VideoRam 256000
EndSection
Section "Monitor"
    Identifier "monitor"
    HorizSync 5.0 - 1000.0
    VertRefresh 5.0 - 200.0
    Modeline "1280x800" 83.50 1280 1352 1480 1680 800 803 809 831
    Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125
EndSection
Section "Screen"
    Identifier "screen"
    Device "dummy"
    Monitor "monitor"
    DefaultDepth 24
    SubSection "Display"
        Depth 24
        Modes "1280x800"
        Virtual 3200 1080
    EndSubSection
EndSection
)";

// Runs xrandr on the display; false, with what it said in *out, when it fails.
bool Xrandr(const std::string &display, std::vector<std::string> args, std::string *out)
{
    harness::RunOptions options;
    options.program = "/usr/bin/xrandr";
    options.args = std::move(args);
    options.display = display;
    std::string err;
    const int status = harness::Run(options, harness::kStepBudget, out, &err);
    *out += err;
    return status == 0;
}

// The server of this test: the two monitors, DUMMY0 the primary.
class TwoMonitors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_TRUE(harness::WriteFile(dir.File("xorg.conf"), kXorgConfig));
        ASSERT_EQ(mkdir(dir.File("conf.d").c_str(), 0700), 0);
        ASSERT_TRUE(
            harness::StartXorg(&server, dir.File("xorg.conf"), dir.File("conf.d"), dir.File("xorg.log")))
            << "Xorg with the dummy driver did not start (it needs root and the packages xserver-xorg-core "
               "and xserver-xorg-video-dummy); its log is "
            << dir.File("xorg.log");
        std::string said;
        ASSERT_TRUE(Xrandr(server.display, {"--addmode", "DUMMY1", "1920x1080"}, &said)) << said;
        ASSERT_TRUE(Xrandr(server.display,
                           {"--output", "DUMMY0", "--primary", "--output", "DUMMY1", "--mode", "1920x1080",
                            "--right-of", "DUMMY0"},
                           &said))
            << said;
        // A full query, as a desktop makes one: until some client asks the
        // server to probe its outputs, those who only read its current
        // state (SDL among them) still see one monitor.
        ASSERT_TRUE(Xrandr(server.display, {"--query"}, &said)) << said;
        ASSERT_NE(said.find("DUMMY1 connected 1920x1080+1280+0"), std::string::npos) << said;
        harness::WindowInfo root;
        root.width = kScreenWidth;
        root.height = kScreenHeight;
        ASSERT_TRUE(harness::Screenshot(server.display, root, &before)) << "the screen is not 3200x1080";
    }
    void TearDown() override
    {
        harness::StopXvfb(&server);
    }

    harness::TempDir dir;
    harness::XServer server;
    Image before;  // the whole screen before the program starts
};

struct MonitorCase {
    const char *name;
    const char *chosen;             // SDL_VIDEO_FULLSCREEN_DISPLAY; null: unset
    std::vector<std::string> args;  // before -z, TIME and DISPLAY-STRING
    int monitor;                    // the one expected to be filled
    const char *scaling;            // SDL12COMPAT_OPENGL_SCALING as SDL_Init found it
    bool fills;                     // the window is the monitor; else a window of the size
                                    // given, inside that monitor
};

void PrintTo(const MonitorCase &c, std::ostream *os)
{
    *os << c.name;
}

const MonitorCase kCases[] = {
    {"PrimaryByDefault", nullptr, {}, 0, "0", true},
    {"FirstNamed", "0", {}, 0, "0", true},
    {"OtherNamed", "1", {}, 1, "0", true},
    {"OtherAtItsOwnSize", "1", {"-s", "1920x1080"}, 1, "0", true},
    // The primary's size is not the chosen monitor's: the copy stays. (With
    // no window manager to make it full screen, SDL leaves such a window at
    // its own size, centred on the monitor, and the scaled picture does not
    // fit it.)
    {"OtherAtThePrimarysSize", "1", {"-s", "1280x800"}, 1, "(unset)", false},
};

class Monitors : public TwoMonitors, public ::testing::WithParamInterface<MonitorCase> {};

// Where the picture differs from what was on the screen before: "" when the
// area m shows the line (whose ink's bounds go to *ink) and the rest of the
// screen is as it was; with covered, the area must also be covered (the grey
// of the background everywhere but for the line).
std::string CheckScreen(const Image &shot, const Image &before, const Monitor &m, bool covered, Monitor *ink)
{
    int uncovered = 0, changed = 0, minX = kScreenWidth, maxX = -1, minY = kScreenHeight, maxY = -1;
    for (int y = 0; y < kScreenHeight; y++)
        for (int x = 0; x < kScreenWidth; x++) {
            const uint8_t *p = shot.At(x, y);
            const bool inside = x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height;
            if (!inside) {
                changed += memcmp(p, before.At(x, y), 3) != 0;
                continue;
            }
            uncovered += p[0] < 30;  // the background is drawn at 50
            if (p[0] > 150) {
                minX = std::min(minX, x), maxX = std::max(maxX, x);
                minY = std::min(minY, y), maxY = std::max(maxY, y);
            }
        }
    *ink = {minX, minY, maxX - minX + 1, maxY - minY + 1};
    std::string problems;
    if (covered && uncovered)
        problems += std::to_string(uncovered) + " pixels of the monitor not covered; ";
    if (changed)
        problems += std::to_string(changed) + " pixels outside it changed; ";
    if (maxX < 0)
        problems += "no line; ";
    return problems;
}

TEST_P(Monitors, FullScreenFillsOneMonitor)
{
    const MonitorCase &c = GetParam();
    const Monitor &m = kMonitors[c.monitor];
    harness::TempDir scene;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-z", std::to_string(kFontSize), "1500", "Doors open in %s"});
    harness::RunOptions options;
    options.args = args;
    options.cwd = scene.path;
    options.display = server.display;
    options.env = {"TZ=UTC"};
    unsetenv("SDL_VIDEO_FULLSCREEN_DISPLAY");  // the runs inherit this process's environment
    unsetenv("SDL12COMPAT_OPENGL_SCALING");
    if (c.chosen)
        options.env.push_back(std::string("SDL_VIDEO_FULLSCREEN_DISPLAY=") + c.chosen);
    // The probe's tests run in the normal build only (see CMakeLists.txt).
    const std::string report = scene.File("probe");
    if (!COUNTDOWN_SANITIZED)
        probe::Attach(&options, report);

    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));
    Image shot;
    Monitor ink = {};
    std::string problems;
    harness::WindowInfo whole;
    whole.width = kScreenWidth;
    whole.height = kScreenHeight;
    bool drawn = false;
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         !drawn && harness::Seconds() < deadline;) {
        ASSERT_TRUE(harness::StillRunning(&child, 0.2)) << "the program ended: " << child.err;
        ASSERT_TRUE(harness::WaitForWindow(server.display, 0, &window));
        const Monitor area = c.fills ? m : Monitor{window.x, window.y, window.width, window.height};
        drawn = harness::Screenshot(server.display, whole, &shot) &&
                (problems = CheckScreen(shot, before, area, c.fills, &ink)).empty();
    }
    if (c.fills) {
        EXPECT_EQ(window.x, m.x);
        EXPECT_EQ(window.y, m.y);
        EXPECT_EQ(window.width, m.width);
        EXPECT_EQ(window.height, m.height);
    } else {
        EXPECT_GE(window.x, m.x);
        EXPECT_GE(window.y, m.y);
        EXPECT_LE(window.x + window.width, m.x + m.width);
        EXPECT_LE(window.y + window.height, m.y + m.height);
    }
    ASSERT_TRUE(drawn) << problems << "screenshot " << harness::SaveForInspection(shot, "screen");

    // Centred across the monitor, the bottom of the text one font size above
    // its bottom edge.
    if (c.fills) {
        EXPECT_NEAR(ink.x + ink.width / 2.0, m.x + m.width / 2.0, 2)
            << harness::SaveForInspection(shot, "screen");
        EXPECT_LT(ink.y + ink.height, m.y + m.height - kFontSize);
        EXPECT_GT(ink.y, m.y + m.height - 3 * kFontSize);
    }
    if (!COUNTDOWN_SANITIZED) {
        probe::Report seen;
        ASSERT_TRUE(probe::WaitForFirstFrame(&child, report, harness::kStepBudget, &seen)) << child.err;
        EXPECT_EQ(c.scaling, seen.scaling);
    }
    EXPECT_TRUE(harness::QuitWithEscape(server.display, window, &child));
}

INSTANTIATE_TEST_SUITE_P(Cases, Monitors, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MonitorCase> &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The pointer, a window manager, and monitors that change

// One X connection for a test's own requests.
struct XDisplay {
    Display *d;
    explicit XDisplay(const std::string &name) : d(XOpenDisplay(name.c_str())) {}
    ~XDisplay()
    {
        if (d)
            XCloseDisplay(d);
    }
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;
};

// Moves the pointer as a mouse does (XTest) and says where it landed.
bool MovePointer(const std::string &display, int x, int y, int *atX, int *atY)
{
    XDisplay x11(display);
    if (!x11.d)
        return false;
    XTestFakeMotionEvent(x11.d, DefaultScreen(x11.d), x, y, CurrentTime);
    XSync(x11.d, False);
    Window root, child;
    int winX, winY;
    unsigned int mask;
    return XQueryPointer(x11.d, DefaultRootWindow(x11.d), &root, &child, atX, atY, &winX, &winY, &mask);
}

// A click of the first button at (x, y).
bool Click(const std::string &display, int x, int y)
{
    XDisplay x11(display);
    if (!x11.d)
        return false;
    XTestFakeMotionEvent(x11.d, DefaultScreen(x11.d), x, y, CurrentTime);
    XTestFakeButtonEvent(x11.d, 1, True, CurrentTime);
    XTestFakeButtonEvent(x11.d, 1, False, CurrentTime);
    XSync(x11.d, False);
    return true;
}

// Where the window w is on the root window now; false when it is gone.
bool WindowGeometry(const std::string &display, unsigned long w, Monitor *at)
{
    XDisplay x11(display);
    XWindowAttributes a;
    Window ignored;
    if (!x11.d || !XGetWindowAttributes(x11.d, w, &a) || a.map_state != IsViewable)
        return false;
    at->width = a.width, at->height = a.height;
    return XTranslateCoordinates(x11.d, w, DefaultRootWindow(x11.d), 0, 0, &at->x, &at->y, &ignored);
}

bool SameArea(const Monitor &a, const Monitor &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::ostream &operator<<(std::ostream &os, const Monitor &m)
{
    return os << m.width << "x" << m.height << "+" << m.x << "+" << m.y;
}

// The countdown's window, wherever a window manager put it.
bool FindCountdownWindow(const std::string &display, harness::WindowInfo *info)
{
    return harness::FindProgramWindow(display, info);
}

// Ends a run with Escape as a user would where one press may go astray: the
// window looked for afresh and Escape pressed again every half second while
// the program runs. A key sent to a window that a reopening is replacing goes
// with it, and under openbox on a loaded machine a key sent right after the
// test moved the focus was now and then lost. Fails when none has ended it
// within the step budget, or it ends otherwise than with status 0 and a
// quiet stderr.
::testing::AssertionResult QuitWithEscapePressedAgain(const std::string &display, harness::Child *child)
{
    int presses = 0;
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         harness::Seconds() < deadline && harness::StillRunning(child, 0);) {
        harness::WindowInfo window;
        if (FindCountdownWindow(display, &window) && harness::SendKey(display, window, "Escape"))
            presses++;
        harness::StillRunning(child, 0.5);
    }
    std::string out, err;
    const int status = harness::Wait(child, 0, &out, &err);
    if (status != 0)
        return ::testing::AssertionFailure() << "the program ended with status " << status << " after "
                                             << presses << " presses of Escape; stderr:\n"
                                             << err;
    if (presses > 1)
        printf("Escape pressed %d times before the program ended\n", presses);
    return harness::NoErrorReports(err);
}

// Starts the program and waits for its window.
::testing::AssertionResult LaunchCountdown(const harness::RunOptions &options, harness::Child *child,
                                           harness::WindowInfo *info)
{
    *child = harness::Spawn(options);
    for (double deadline = harness::Seconds() + harness::kStepBudget; harness::Seconds() < deadline;) {
        if (!harness::StillRunning(child, 0.05))
            return ::testing::AssertionFailure()
                   << "the program ended with " << child->status << ": " << child->err;
        if (FindCountdownWindow(options.display, info))
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no window: " << child->err;
}

// The frozen clock of these runs: the line always reads one hour to go.
const char kFrozenClock[] = "2026-12-18 14:00:00";
// Their line, in English and Turkish. SDL_ttf 2.0 keeps the glyphs it
// rendered in 257 slots by code point, and the dotless i (U+0131, 305) shares
// the slot of the digit 0 (48), drawn after it: each new surface has the
// letter read from the font again.
const char kFrozenLine[] = "Doors open in %s / Kap\u0131lar a\u00e7\u0131l\u0131yor";

harness::RunOptions FrozenRun(const harness::TempDir &scene, const std::string &display, const char *chosen,
                              std::vector<std::string> args = {})
{
    harness::RunOptions options;
    args.insert(args.end(), {"-z", std::to_string(kFontSize), "1500", kFrozenLine});
    options.args = args;
    options.cwd = scene.path;
    options.display = display;
    options.fakeTime = kFrozenClock;
    options.env = {"TZ=UTC"};
    unsetenv("SDL_VIDEO_FULLSCREEN_DISPLAY");
    unsetenv("SDL12COMPAT_OPENGL_SCALING");
    if (chosen)
        options.env.push_back(std::string("SDL_VIDEO_FULLSCREEN_DISPLAY=") + chosen);
    return options;
}

// What a fresh start draws at width x height: a window of that size at the
// top-left corner of the screen (the same layout as full screen at that
// size), with the same frozen clock.
::testing::AssertionResult FreshPicture(const harness::TempDir &scene, const std::string &display, int width,
                                        int height, Image *picture)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    harness::RunOptions options = FrozenRun(scene, display, nullptr, {"-w", "-s", size});
    options.env.push_back("SDL_VIDEO_WINDOW_POS=0,0");
    harness::Child child;
    harness::WindowInfo window;
    // The whole window the background's grey but for the line.
    auto covered = [](const Image &shot) {
        int text = 0;
        for (int y = 0; y < shot.height; y++)
            for (int x = 0; x < shot.width; x++) {
                const uint8_t v = shot.At(x, y)[0];
                if (v < 30)
                    return false;
                text += v > 150;
            }
        return text > 100;
    };
    ::testing::AssertionResult shown =
        harness::LaunchShowing(options, &child, &window, harness::Showing(covered, "picture"), size, picture);
    if (!shown)
        return shown;
    if (window.width != width || window.height != height)
        return ::testing::AssertionFailure() << "the window is " << window.width << "x" << window.height;
    return harness::QuitWithEscape(display, window, &child);
}

// The whole screen as it is now (its size changes with the monitors).
bool ScreenNow(const std::string &display, Image *shot)
{
    XDisplay x11(display);
    if (!x11.d)
        return false;
    harness::WindowInfo root;
    root.width = DisplayWidth(x11.d, DefaultScreen(x11.d));
    root.height = DisplayHeight(x11.d, DefaultScreen(x11.d));
    return harness::Screenshot(display, root, shot);
}

// "" when the area m of the screen shows picture and, alone, the rest of the
// screen is black (nothing of the countdown outside m); else what is wrong.
std::string CheckFollowed(const Image &shot, const Monitor &m, const Image &picture, bool alone = true)
{
    if (shot.width < m.x + m.width || shot.height < m.y + m.height)
        return "the screen is " + std::to_string(shot.width) + "x" + std::to_string(shot.height);
    Image area(m.width, m.height);
    long outside = 0;
    for (int y = 0; y < shot.height; y++)
        for (int x = 0; x < shot.width; x++) {
            const uint8_t *p = shot.At(x, y);
            if (x >= m.x && x < m.x + m.width && y >= m.y && y < m.y + m.height)
                memcpy(area.At(x - m.x, y - m.y), p, 3);
            else
                outside += alone && (p[0] > 8 || p[1] > 8 || p[2] > 8);
        }
    std::string problems = CompareImages(area, picture, 2);
    if (outside)
        problems += "; " + std::to_string(outside) + " pixels drawn outside the monitor";
    return problems;
}

bool RunXrandr(const std::string &display, const std::vector<std::string> &args, std::string *said)
{
    // A full query after each change, as a desktop makes one: SDL reads
    // only the server's current state.
    return Xrandr(display, args, said) && Xrandr(display, {"--query"}, said);
}

const std::vector<std::string> kProjectorOff = {"--output", "DUMMY1", "--off"};
const std::vector<std::string> kProjectorBack = {"--output",  "DUMMY1",     "--mode",
                                                 "1920x1080", "--right-of", "DUMMY0"};
const std::vector<std::string> kProjectorBackAt1280 = {"--output", "DUMMY1",     "--mode",
                                                       "1280x800", "--right-of", "DUMMY0"};
const std::vector<std::string> kPrimaryAt1920 = {"--output", "DUMMY1",   "--mode", "1280x800", "--right-of",
                                                 "DUMMY0",   "--output", "DUMMY0", "--mode",   "1920x1080"};

const std::vector<std::string> kPrimaryBackAt1280 = {"--output",   "DUMMY0", "--mode", "1280x800",
                                                     "--output",   "DUMMY1", "--mode", "1920x1080",
                                                     "--right-of", "DUMMY0"};

struct ChangeStep {
    std::vector<std::string> xrandr;
    Monitor fills;  // the monitor the countdown must fill afterwards
};

// changes back to back: the primary's mode set to 1920x1080 and back, and
// last the projector off, the primary left at 1920x1080 alone.
std::vector<ChangeStep> PrimaryModeBurst(int changes)
{
    std::vector<ChangeStep> steps;
    for (int i = 1; i < changes; i++)
        steps.push_back(i % 2 ? ChangeStep{kPrimaryAt1920, {0, 0, 1920, 1080}}
                              : ChangeStep{kPrimaryBackAt1280, {0, 0, 1280, 800}});
    steps.push_back({kProjectorOff, {0, 0, 1920, 1080}});
    return steps;
}

// What becomes of the scene's files in the working folder once the countdown
// shows, before the first change.
enum class Files {
    kKept,
    kRemoved,      // all four unlinked: the show's USB stick pulled, its folder cleared
    kOverwritten,  // each written over in place: the same files, read through a
                   // descriptor kept open, hold other contents
};

struct ChangeCase {
    const char *name;
    const char *chosen;  // SDL_VIDEO_FULLSCREEN_DISPLAY; null: unset
    Monitor starts;
    std::vector<ChangeStep> steps;
    Files files = Files::kKept;
    bool burst = false;  // the steps given back to back, the last one's monitor filled in the end
};

const Monitor kPrimary = kMonitors[0], kProjector = kMonitors[1];

void PrintTo(const ChangeCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const ChangeCase kChangeCases[] = {
    {"ProjectorOffAndBack", "1", kProjector, {{kProjectorOff, kPrimary}, {kProjectorBack, kProjector}}},
    {"ProjectorBackInAnotherMode", "1", kProjector, {{kProjectorOff, kPrimary}, {kProjectorBackAt1280, {1280, 0, 1280, 800}}}},
    {"PrimarysModeChanged", nullptr, kPrimary, {{kPrimaryAt1920, {0, 0, 1920, 1080}}}},
    {"PrimarysModeChangedWithTheFilesRemoved", nullptr, kPrimary, {{kPrimaryAt1920, {0, 0, 1920, 1080}}}, Files::kRemoved},
    {"ProjectorOffAndBackWithTheFilesOverwritten", "1", kProjector, {{kProjectorOff, kPrimary}, {kProjectorBack, kProjector}}, Files::kOverwritten},
    {"PrimarysModeInABurstOf20", nullptr, kPrimary, PrimaryModeBurst(20), Files::kKept, true},
};
// clang-format on

const char *const kSceneFiles[] = {"tevrin_-_SMonohand.ttf", "julia-1024-gray.png", "vylogobin.obj",
                                   "vylogobox.obj"};

// Writes contents over the file at path, truncated first: the same file, so
// that a descriptor open on it reads them.
bool Overwrite(const std::string &path, const std::string &contents)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return file && file << contents && file.flush();
}

// Does to the scene's files what files says: removed, or each written over
// with what no load takes or shows as it was (a font of bytes that are no
// font, a white background, meshes with a malformed statement).
bool ChangeSceneFiles(const harness::TempDir &scene, Files files)
{
    if (files == Files::kRemoved)
        return std::all_of(std::begin(kSceneFiles), std::end(kSceneFiles),
                           [&](const char *name) { return unlink(scene.File(name).c_str()) == 0; });
    if (files != Files::kOverwritten)
        return true;
    harness::TempDir other;
    const std::string png = other.File("white.png");
    if (!harness::WritePNG(png, Image(32, 32, 255, 255, 255)))
        return false;
    std::ifstream in(png, std::ios::binary);
    const std::string white((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat font;
    return stat(scene.File(kSceneFiles[0]).c_str(), &font) == 0 &&
           Overwrite(scene.File(kSceneFiles[0]), std::string((size_t)font.st_size, 'U')) &&
           Overwrite(scene.File(kSceneFiles[1]), white) && Overwrite(scene.File(kSceneFiles[2]), "v 1 2\n") &&
           Overwrite(scene.File(kSceneFiles[3]), "v 1 2\n");
}

class MonitorChanges : public TwoMonitors,
                       public ::testing::WithParamInterface<std::tuple<ChangeCase, bool>> {};

// After each change the countdown fills the monitor it goes to, drawn as a
// fresh start at that size draws it, and nothing of it is left elsewhere,
// also when its files have gone or changed since it started (it read them
// once); the time each took is printed. Then Escape ends it with status 0.
TEST_P(MonitorChanges, FullScreenFollowsItsMonitor)
{
    const ChangeCase &c = std::get<0>(GetParam());
    const bool windowManager = std::get<1>(GetParam());
    harness::TempDir scene;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    std::vector<Monitor> sizes = {c.starts};
    for (const ChangeStep &step : c.steps)
        if (!c.burst || &step == &c.steps.back())
            sizes.push_back(step.fills);
    std::vector<Image> pictures(sizes.size());
    for (size_t i = 0; i < sizes.size(); i++)
        ASSERT_TRUE(FreshPicture(scene, server.display, sizes[i].width, sizes[i].height, &pictures[i]));
    harness::Child wm;
    if (windowManager) {
        ASSERT_TRUE(harness::StartWindowManager(server.display, &wm));
    }

    harness::Child child;
    harness::WindowInfo window;
    harness::RunOptions options = FrozenRun(scene, server.display, c.chosen);
    options.frameFile = scene.File("frames");
    ASSERT_TRUE(LaunchCountdown(options, &child, &window));
    Image shot;
    std::string problems;
    double shotAt = 0;  // when the latest screenshot began
    auto follows = [&](const Monitor &m, const Image &picture) {
        for (double deadline = harness::Seconds() + harness::kStepBudget; harness::Seconds() < deadline;) {
            if (!harness::StillRunning(&child, 0))
                return false;
            shotAt = harness::Seconds();
            if (ScreenNow(server.display, &shot) && (problems = CheckFollowed(shot, m, picture)).empty())
                return true;
        }
        return false;
    };
    ASSERT_TRUE(follows(c.starts, pictures[0]))
        << problems << "\nscreenshot " << harness::SaveForInspection(shot, "start") << "\n"
        << child.err;
    ASSERT_TRUE(ChangeSceneFiles(scene, c.files));
    for (size_t i = 0; i < c.steps.size(); i++) {
        std::string said;
        ASSERT_TRUE(RunXrandr(server.display, c.steps[i].xrandr, &said)) << said;
        const double changed = harness::Seconds();
        if (c.burst && i + 1 < c.steps.size())
            continue;
        ASSERT_TRUE(follows(c.steps[i].fills, pictures[c.burst ? 1 : i + 1]))
            << "after step " << i << ": " << problems << "\nscreenshot "
            << harness::SaveForInspection(shot, "step" + std::to_string(i)) << "\n"
            << child.err;
        // And stays so: no change left over to follow.
        ASSERT_TRUE(!c.burst || (harness::WaitForFrames(&child, options.frameFile,
                                                        harness::FramesSwapped(options.frameFile) + 30) &&
                                 follows(c.steps[i].fills, pictures[1])))
            << "after the burst: " << problems << "\nscreenshot " << harness::SaveForInspection(shot, "burst")
            << "\n"
            << child.err;
        printf("step %zu (%s): filled %dx%d+%d+%d by %.3f s after the change (a screenshot then began)\n", i,
               windowManager ? "openbox" : "no WM", c.steps[i].fills.width, c.steps[i].fills.height,
               c.steps[i].fills.x, c.steps[i].fills.y, shotAt - changed);
    }
    EXPECT_TRUE(QuitWithEscapePressedAgain(server.display, &child));
}

INSTANTIATE_TEST_SUITE_P(Cases, MonitorChanges,
                         ::testing::Combine(::testing::ValuesIn(kChangeCases),
                                            ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<std::tuple<ChangeCase, bool>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "WithOpenbox" : "WithoutWindowManager");
                         });

class FreePointer : public TwoMonitors, public ::testing::WithParamInterface<bool> {};

// Full screen on the projector, the pointer still reaches the laptop's
// screen; under a window manager also after another window there took the
// focus and the countdown took it back, and the countdown stays on the
// projector meanwhile.
TEST_P(FreePointer, ReachesEveryMonitor)
{
    const bool windowManager = GetParam();
    harness::TempDir scene;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    harness::Child wm;
    if (windowManager) {
        ASSERT_TRUE(harness::StartWindowManager(server.display, &wm));
    }
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(LaunchCountdown(FrozenRun(scene, server.display, "1"), &child, &window));
    Monitor at = {};
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         !SameArea(at, kProjector) && harness::Seconds() < deadline;) {
        ASSERT_TRUE(harness::StillRunning(&child, 0.1)) << child.err;
        if (FindCountdownWindow(server.display, &window))
            at = {window.x, window.y, window.width, window.height};
    }
    ASSERT_TRUE(SameArea(at, kProjector)) << at;
    ASSERT_TRUE(harness::StillRunning(&child, 0.5));  // the surface has settled

    int x = 0, y = 0;
    ASSERT_TRUE(MovePointer(server.display, 300, 300, &x, &y));
    EXPECT_EQ(x, 300);
    EXPECT_EQ(y, 300);

    if (windowManager) {
        // A window on the laptop takes the focus, then the countdown again.
        XDisplay x11(server.display);
        ASSERT_TRUE(x11.d);
        Window other = XCreateSimpleWindow(x11.d, DefaultRootWindow(x11.d), 100, 100, 400, 300, 0, 0, 0);
        XMapWindow(x11.d, other);
        XSync(x11.d, False);
        bool focused = false;
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             !focused && harness::Seconds() < deadline;) {
            Monitor placed = {};  // where the window manager put it
            if (WindowGeometry(server.display, other, &placed)) {
                ASSERT_TRUE(Click(server.display, placed.x + placed.width / 2, placed.y + placed.height / 2));
            }
            harness::StillRunning(&child, 0.2);
            Window focus;
            int revert;
            XGetInputFocus(x11.d, &focus, &revert);
            focused = focus == other;
        }
        ASSERT_TRUE(focused) << "the other window never took the focus";
        ASSERT_TRUE(MovePointer(server.display, 1500, 500, &x, &y));
        ASSERT_TRUE(MovePointer(server.display, 300, 300, &x, &y));
        EXPECT_EQ(x, 300);
        ASSERT_TRUE(WindowGeometry(server.display, window.window, &at));
        EXPECT_TRUE(SameArea(at, kProjector)) << at;
        ASSERT_TRUE(Click(server.display, 1500, 500));
        harness::StillRunning(&child, 0.2);
        ASSERT_TRUE(MovePointer(server.display, 300, 300, &x, &y));
        EXPECT_EQ(x, 300);
        ASSERT_TRUE(WindowGeometry(server.display, window.window, &at));
        EXPECT_TRUE(SameArea(at, kProjector)) << at;
    }
    EXPECT_TRUE(QuitWithEscapePressedAgain(server.display, &child));
}

INSTANTIATE_TEST_SUITE_P(Cases, FreePointer, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "WithOpenbox" : "WithoutWindowManager";
                         });

// Ten times the projector away and back: each reopening gives back all it
// took (memory, threads, connections).
TEST_F(TwoMonitors, RepeatedChangesLeaveTheProcessFlat)
{
    harness::TempDir scene;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    harness::Child child;
    harness::WindowInfo window;
    harness::RunOptions options = FrozenRun(scene, server.display, "1");
    options.frameFile = scene.File("frames");
    ASSERT_TRUE(LaunchCountdown(options, &child, &window));
    auto cycle = [&]() {
        for (const ChangeStep &step :
             {ChangeStep{kProjectorOff, kPrimary}, ChangeStep{kProjectorBack, kProjector}}) {
            std::string said;
            if (!RunXrandr(server.display, step.xrandr, &said))
                return false;
            Monitor at = {};
            for (double deadline = harness::Seconds() + harness::kStepBudget; !SameArea(at, step.fills);) {
                if (harness::Seconds() > deadline || !harness::StillRunning(&child, 0.05))
                    return false;
                if (FindCountdownWindow(server.display, &window))
                    at = {window.x, window.y, window.width, window.height};
            }
            // The new window shows before its scene has loaded; the frames
            // swapped on it come after.
            if (!harness::WaitForFrames(&child, options.frameFile,
                                        harness::FramesSwapped(options.frameFile) + 3))
                return false;
        }
        return true;
    };
    ASSERT_TRUE(cycle() && cycle()) << child.err;
    harness::Holdings before, after;
    ASSERT_TRUE(harness::ReadHoldings(child.pid, &before));
    for (int i = 0; i < 10; i++)
        ASSERT_TRUE(cycle()) << "cycle " << i << ": " << child.err;
    ASSERT_TRUE(harness::ReadHoldings(child.pid, &after));
    printf(
        "after 2 changes: %ld KiB, %d threads, %d descriptors; after 12: %ld KiB, %d threads, %d descriptors\n",
        before.rssKb, before.threads, before.fds, after.rssKb, after.threads, after.fds);
    // The scene's textures alone are over 4 MiB; a reopening that kept them
    // would show several times that.
    EXPECT_TRUE(harness::HoldsAsBefore(before, after, 8 * 1024));
    EXPECT_TRUE(QuitWithEscapePressedAgain(server.display, &child));
}

// ---------------------------------------------------------------------------
// The logo through a change

// The clock of the runs below: it stands at kStepStart, then the test steps
// it on a whole second at a time. The random placement of the logo is seeded
// from the clock, so it is the same in every run started at kStepStart.
constexpr time_t kStepStart = 1797602400;  // 2026-12-18 14:00:00 UTC, one hour to go

// The run of FrozenRun on a clock the test steps, counting its frames.
harness::RunOptions SteppedRun(const harness::TempDir &scene, const std::string &display,
                               std::vector<std::string> args = {})
{
    harness::RunOptions options = FrozenRun(scene, display, nullptr, std::move(args));
    options.fakeTime.clear();
    options.fakeTimeFile = scene.File("clock");
    options.frameFile = scene.File("frames");
    return options;
}

// Steps the run's clock from kStepStart on by one second, steps times, each
// step once a frame has read the one before (the second frame swapped after
// a step reads the clock after it; the first may have read it before). A
// step longer than the longest tick the animation follows moves the
// background and the logo by a quarter second exactly, however the frames
// fall, so any two runs stepped alike draw the same scene.
::testing::AssertionResult StepClock(harness::Child *child, const harness::RunOptions &options, int steps)
{
    for (int i = 1; i <= steps; i++) {
        if (!harness::WriteFile(options.fakeTimeFile, harness::FakeClockText(kStepStart + i, false)))
            return ::testing::AssertionFailure() << "cannot write " << options.fakeTimeFile;
        ::testing::AssertionResult seen =
            harness::WaitForFrames(child, options.frameFile, harness::FramesSwapped(options.frameFile) + 2);
        if (!seen)
            return seen << " (clock step " << i << ")";
    }
    return ::testing::AssertionSuccess();
}

// Three seconds of the animation: the logo at rest, opaque.
constexpr int kLogoSteps = 12;

// Pixels of the logo's orange and red boxes, which nothing else of the
// scene (the grey background, the white line) draws.
int LogoPixels(const Image &shot)
{
    int count = 0;
    for (int y = 0; y < shot.height; y++)
        for (int x = 0; x < shot.width; x++) {
            const uint8_t *p = shot.At(x, y);
            count += p[0] >= 50 && p[0] >= 2 * p[1] + 10;
        }
    return count;
}

// The scene with the real logo over the grey background.
::testing::AssertionResult WriteLogoScene(const harness::TempDir &scene)
{
    if (!harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)) ||
        !harness::WriteFile(scene.File("clock"), harness::FakeClockText(kStepStart, false)))
        return ::testing::AssertionFailure() << "cannot write the scene in " << scene.path;
    for (const char *mesh : {"vylogobin.obj", "vylogobox.obj"})
        if (!harness::CopyFile(harness::DataDir() + "/" + mesh, scene.File(mesh)))
            return ::testing::AssertionFailure() << "cannot copy " << mesh;
    return ::testing::AssertionSuccess();
}

// The logo carries on through a monitor change, at its place and in its
// phase: after the primary's mode changes, the countdown draws what a fresh
// start at the new size draws once its clock has been stepped alike. A logo
// that started afresh at the change would stand transparent at the start of
// its appearance (the clock stands between the steps), at another place.
TEST_F(TwoMonitors, LogoCarriesOnThroughAChange)
{
    harness::TempDir scene, fresh;
    ASSERT_TRUE(WriteLogoScene(scene));
    ASSERT_TRUE(WriteLogoScene(fresh));
    const Monitor after = {0, 0, 1920, 1080};
    Image picture;
    {
        harness::RunOptions options = SteppedRun(fresh, server.display, {"-w", "-s", "1920x1080"});
        options.env.push_back("SDL_VIDEO_WINDOW_POS=0,0");
        harness::Child child;
        harness::WindowInfo window;
        ASSERT_TRUE(harness::Launch(options, &child, &window));
        ASSERT_TRUE(StepClock(&child, options, kLogoSteps));
        ASSERT_TRUE(harness::ExpectPicture(
            options.display, &window,
            [](const Image &shot) { return LogoPixels(shot) >= 100 ? "" : "no logo"; }, "fresh",
            harness::kStepBudget, &picture));
        ASSERT_TRUE(harness::QuitWithEscape(options.display, window, &child));
    }

    const harness::RunOptions options = SteppedRun(scene, server.display);
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(LaunchCountdown(options, &child, &window));
    ASSERT_TRUE(StepClock(&child, options, kLogoSteps));
    std::string said;
    ASSERT_TRUE(RunXrandr(server.display, kPrimaryAt1920, &said)) << said;
    Image shot;
    std::string problems = "no screenshot";
    bool followed = false;
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         !followed && harness::Seconds() < deadline && harness::StillRunning(&child, 0);)
        followed =
            ScreenNow(server.display, &shot) && (problems = CheckFollowed(shot, after, picture)).empty();
    EXPECT_TRUE(followed) << problems << "; " << LogoPixels(shot) << " pixels of the logo's boxes, "
                          << LogoPixels(picture) << " in a fresh start's\nscreenshot "
                          << harness::SaveForInspection(shot, "after") << " and the fresh start's "
                          << harness::SaveForInspection(picture, "fresh") << "\n"
                          << child.err;
    EXPECT_TRUE(QuitWithEscapePressedAgain(server.display, &child));
}

}  // namespace

namespace {

// Waits, within the step budget, until the area m of the screen shows
// picture and nothing of the countdown is anywhere else; fails with what is
// wrong and a screenshot. Not alone: the rest of the screen is not looked at
// (a desktop's own picture is there).
::testing::AssertionResult ShowsOn(const std::string &display, harness::Child *child, const Monitor &m,
                                   const Image &picture, const std::string &tag, bool alone = true)
{
    Image shot;
    std::string problems = "no screenshot";
    for (double deadline = harness::Seconds() + harness::kStepBudget; harness::Seconds() < deadline;) {
        if (!harness::StillRunning(child, 0))
            return ::testing::AssertionFailure()
                   << "the program ended with " << child->status << ": " << child->err;
        if (ScreenNow(display, &shot) && (problems = CheckFollowed(shot, m, picture, alone)).empty())
            return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << tag << ": " << problems << "\nscreenshot " << harness::SaveForInspection(shot, tag) << "\n"
           << child->err;
}

const std::vector<std::string> kPrimaryOff = {"--output", "DUMMY0", "--off"};
const std::vector<std::string> kPrimaryBack = {"--output", "DUMMY0", "--mode", "1280x800", "--primary"};

// The only monitor switched off for a while (a projector gone to standby in
// front of a mini PC): the program keeps running, says so once, and when the
// monitor is back fills it as a fresh start would; then Escape ends it with 0.
TEST_F(TwoMonitors, OnlyMonitorOffAndBack)
{
    harness::TempDir scene;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    std::string said;
    ASSERT_TRUE(RunXrandr(server.display, kProjectorOff, &said)) << said;
    Image picture;
    ASSERT_TRUE(FreshPicture(scene, server.display, kPrimary.width, kPrimary.height, &picture));
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(LaunchCountdown(FrozenRun(scene, server.display, nullptr), &child, &window));
    ASSERT_TRUE(ShowsOn(server.display, &child, kPrimary, picture, "start"));
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(RunXrandr(server.display, kPrimaryOff, &said)) << said;
        ASSERT_TRUE(harness::StillRunning(&child, 2)) << "ended with " << child.status << ": " << child.err;
        ASSERT_TRUE(RunXrandr(server.display, kPrimaryBack, &said)) << said;
        ASSERT_TRUE(ShowsOn(server.display, &child, kPrimary, picture, "back" + std::to_string(round)));
    }
    // A line when no monitor could be filled. SDL's video may also start on
    // the bare screen, which its X11 driver makes a display of when RandR
    // lists none (a sanitizer run said the line once in two rounds), and a
    // reopening made while the monitor comes back, between the steps of its
    // mode being set, may find none yet: so no fixed count, but nothing else.
    const std::string kLine = "ReopenVideo: no monitor to fill (SDL_InitSubSystem: No available displays); "
                              "waiting for one\n";
    int lines = 0;
    std::string rest = child.err;
    for (size_t at; (at = rest.find(kLine)) != std::string::npos; lines++)
        rest.erase(at, kLine.size());
    EXPECT_EQ(rest, "");
    printf("the line said %d times in 2 rounds\n", lines);
    EXPECT_TRUE(QuitWithEscapePressedAgain(server.display, &child));
}

struct QuitCase {
    const char *name;
    int signal;
    bool monitorBack;  // the monitor comes back before the signal
};

void PrintTo(const QuitCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const QuitCase kQuitCases[] = {
    {"SigintWhileDark", SIGINT, false},
    {"SigtermWhileDark", SIGTERM, false},
    {"SigintOnceBack", SIGINT, true},
};
// clang-format on

class QuitAroundNoMonitor : public TwoMonitors, public ::testing::WithParamInterface<QuitCase> {};

// While no monitor can be filled the program still runs its loop: SIGINT and
// SIGTERM quit it as at any other time, with status 0; and so they do once a
// monitor is back and SDL's video with its own handlers has started again.
// SDL 2 (Debian 13's 2.32 always, 2.26 now and then) may instead open its
// video on the bare screen, which its X11 driver makes a display of when
// RandR lists no monitor, and draw on: then the signal must end that run the
// same way.
TEST_P(QuitAroundNoMonitor, QuitSignalEndsItWithZero)
{
    const QuitCase &c = GetParam();
    harness::TempDir scene;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    std::string said;
    ASSERT_TRUE(RunXrandr(server.display, kProjectorOff, &said)) << said;
    Image picture;
    ASSERT_TRUE(!c.monitorBack ||
                FreshPicture(scene, server.display, kPrimary.width, kPrimary.height, &picture));
    harness::Child child;
    harness::WindowInfo window;
    harness::RunOptions options = FrozenRun(scene, server.display, nullptr);
    options.frameFile = scene.File("frames");
    ASSERT_TRUE(LaunchCountdown(options, &child, &window));
    ASSERT_TRUE(RunXrandr(server.display, kPrimaryOff, &said)) << said;
    // The watch sees a change at the next tick: 60 frames on, a surface
    // still drawn is the bare screen's.
    const uint64_t later = harness::FramesSwapped(options.frameFile) + 60;
    const std::string kLine = "ReopenVideo: no monitor to fill";
    bool dark = false, bareScreen = false;
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         !(dark = child.err.find(kLine) != std::string::npos) && !bareScreen &&
         harness::Seconds() < deadline;) {
        ASSERT_TRUE(harness::StillRunning(&child, 0.05))
            << "ended with " << child.status << ": " << child.err;
        bareScreen = harness::FramesSwapped(options.frameFile) >= later;
    }
    ASSERT_TRUE(dark || bareScreen) << "neither without a surface nor drawing:\n" << child.err;
    printf("%s\n", dark ? "no surface" : "a surface on the bare screen");
    if (c.monitorBack) {
        ASSERT_TRUE(RunXrandr(server.display, kPrimaryBack, &said)) << said;
        ASSERT_TRUE(ShowsOn(server.display, &child, kPrimary, picture, "back"));
    }
    ASSERT_EQ(kill(child.pid, c.signal), 0);
    EXPECT_EQ(harness::Wait(&child, harness::kStepBudget, nullptr, nullptr), 0) << child.err;
    EXPECT_TRUE(harness::NoErrorReports(child.err));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuitAroundNoMonitor, ::testing::ValuesIn(kQuitCases),
                         [](const ::testing::TestParamInfo<QuitCase> &info) { return info.param.name; });

// The projector changes its mode right after SDL has read the monitors, the
// program held there before anything else of it runs: the surface opened at
// the old mode follows the new one.
TEST_F(TwoMonitors, ModeChangeWhileStartingUpIsFollowed)
{
    harness::TempDir scene;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    const Monitor changed = {1280, 0, 1280, 800};
    Image picture;
    ASSERT_TRUE(FreshPicture(scene, server.display, changed.width, changed.height, &picture));
    harness::RunOptions options = FrozenRun(scene, server.display, "1");
    options.env.push_back("COUNTDOWN_TEST_STOP_AFTER_SDL_INIT=1");
    options.preload = COUNTDOWN_TEST_PRELOAD;
    harness::Child child = harness::Spawn(options);
    ASSERT_GT(child.pid, 0) << child.err;
    ASSERT_TRUE(harness::WaitUntilStopped(child, harness::kStepBudget)) << child.err;
    std::string said;
    ASSERT_TRUE(RunXrandr(server.display, kProjectorBackAt1280, &said)) << said;
    ASSERT_EQ(kill(child.pid, SIGCONT), 0);
    ASSERT_TRUE(ShowsOn(server.display, &child, changed, picture, "changed"));
    EXPECT_TRUE(QuitWithEscapePressedAgain(server.display, &child));
}

// A session of GNOME Shell on X11 on the test's server: its own session bus
// and a second bus standing in for the system's, which it asks for too.
class GnomeShell : public TwoMonitors {
protected:
    void SetUp() override
    {
        TwoMonitors::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(mkdir(dir.File("run").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir.File("home").c_str(), 0700), 0);
        for (const char *bus : {"session", "system"}) {
            harness::RunOptions options;
            options.program = "/usr/bin/dbus-daemon";
            options.args = {"--session", "--nofork", "--nopidfile", "--address=unix:path=" + dir.File(bus)};
            buses.push_back(harness::Spawn(options));
            ASSERT_GT(buses.back().pid, 0) << buses.back().err;
        }
        struct stat st;
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             stat(dir.File("session").c_str(), &st) != 0 || stat(dir.File("system").c_str(), &st) != 0;) {
            ASSERT_LT(harness::Seconds(), deadline) << "the buses did not start";
            usleep(50000);
        }
        env = {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir.File("session"),
               "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir.File("system"),
               "XDG_RUNTIME_DIR=" + dir.File("run"), "HOME=" + dir.File("home"), "XDG_SESSION_TYPE=x11"};
    }

    // Starts GNOME Shell, leaves the overview it opens with, puts the
    // monitors back as the test has them (the shell may lay them out its own
    // way as it starts), and waits until the shell itself has both: GNOME 48
    // under load was seen still without the projector when the countdown
    // started.
    ::testing::AssertionResult StartShell()
    {
        harness::RunOptions options;
        options.program = "/usr/bin/gnome-shell";
        options.args = {"--x11", "--replace"};
        options.env = env;
        ::testing::AssertionResult started = harness::StartWindowManager(server.display, &shell, options);
        if (!started)
            return started;
        std::string said;
        // The shell opens its overview a moment after it has come up
        // (GNOME 48 only after its start-up animation), so it is closed
        // once it has been seen open, or once it has had time to open.
        for (double deadline = harness::Seconds() + harness::Scaled(20);
             harness::Seconds() < deadline && !OverviewActive(&said);)
            harness::StillRunning(&shell, 0.2);
        bool overviewClosed = false;
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             !overviewClosed && harness::Seconds() < deadline;) {
            overviewClosed =
                Gdbus("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties.Set",
                      {"org.gnome.Shell", "OverviewActive", "<false>"}, &said) &&
                Gdbus("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties.Get",
                      {"org.gnome.Shell", "OverviewActive"}, &said) &&
                said.find("false") != std::string::npos;
            if (!overviewClosed)
                harness::StillRunning(&shell, 0.2);
        }
        if (!overviewClosed)
            return ::testing::AssertionFailure() << "the overview never closed: " << said << shell.err;
        if (!RunXrandr(server.display,
                       {"--output", "DUMMY0", "--primary", "--mode", "1280x800", "--output", "DUMMY1",
                        "--mode", "1920x1080", "--right-of", "DUMMY0"},
                       &said))
            return ::testing::AssertionFailure() << said;
        for (double deadline = harness::Seconds() + harness::kStepBudget; harness::Seconds() < deadline;) {
            if (ShellHasBothMonitors(&said))
                return ::testing::AssertionSuccess();
            harness::StillRunning(&shell, 0.2);
        }
        return ::testing::AssertionFailure() << "the shell never had both monitors: " << said << shell.err;
    }

    // Whether the shell's overview is open.
    bool OverviewActive(std::string *said)
    {
        return Gdbus("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties.Get",
                     {"org.gnome.Shell", "OverviewActive"}, said) &&
               said->find("true") != std::string::npos;
    }

    // Whether the shell's own layout (mutter's logical monitors) has the
    // laptop at 0,0 and the projector, at 1920x1080, to its right.
    bool ShellHasBothMonitors(std::string *said)
    {
        if (!Gdbus("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                   "org.gnome.Mutter.DisplayConfig.GetCurrentState", {}, said))
            return false;
        // The projector's 1920x1080 mode, up to the end of its properties.
        const size_t mode = said->find("('1920x1080@", said->find("('DUMMY1'"));
        if (mode == std::string::npos)
            return false;
        const std::string properties = said->substr(mode, said->find('}', mode) - mode);
        const size_t logical = said->find("(1280, 0, ");
        return properties.find("'is-current': <true>") != std::string::npos && logical != std::string::npos &&
               said->find("('DUMMY1'", logical) != std::string::npos;
    }

    // A method call of the shell's, through gdbus.
    bool Gdbus(const std::string &dest, const std::string &path, const std::string &method,
               std::vector<std::string> args, std::string *said)
    {
        harness::RunOptions options;
        options.program = "/usr/bin/gdbus";
        options.args = {"call", "--session", "--dest", dest, "--object-path", path, "--method", method};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = env;
        std::string err;
        said->clear();
        const bool ok = harness::Run(options, harness::kStepBudget, said, &err) == 0;
        *said += err;
        return ok;
    }

    std::vector<std::string> env;
    std::vector<harness::Child> buses;
    harness::Child shell;
};

// GNOME Shell places a new window by the monitors it knows, and a reopened
// window that it takes in before the projector's return it maps on the
// laptop, full screen there; a busy machine makes that likely (it was seen
// in 1 to 15 of 20 returns), and the shell held for a moment across the
// return makes it certain. Each time the countdown must end up on the
// projector, drawn as a fresh start at its size, and nothing of it on the
// laptop.
TEST_F(GnomeShell, ProjectorOffAndBackEachFollowed)
{
    harness::TempDir scene;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    Image onProjector, onLaptop;
    ASSERT_TRUE(FreshPicture(scene, server.display, kProjector.width, kProjector.height, &onProjector));
    ASSERT_TRUE(FreshPicture(scene, server.display, kPrimary.width, kPrimary.height, &onLaptop));
    ASSERT_TRUE(StartShell());
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(LaunchCountdown(FrozenRun(scene, server.display, "1"), &child, &window));
    // Where each shown window of the countdown is, "" when all are on m.
    auto allOn = [&](const Monitor &m) {
        std::string wrong;
        for (const harness::ProgramWindow &w : harness::FindProgramWindows(server.display)) {
            const Monitor at = {w.info.x, w.info.y, w.info.width, w.info.height};
            if (w.shown && !SameArea(at, m)) {
                std::ostringstream os;
                os << at << " ";
                wrong += os.str();
            }
        }
        return wrong;
    };
    ASSERT_TRUE(ShowsOn(server.display, &child, kProjector, onProjector, "start", false));
    for (int round = 0; round < 3; round++) {
        std::string said;
        ASSERT_TRUE(RunXrandr(server.display, kProjectorOff, &said)) << said;
        ASSERT_TRUE(
            ShowsOn(server.display, &child, kPrimary, onLaptop, "off" + std::to_string(round), false));
        // The shell held from before the projector's return until the
        // countdown has made its window at the projector's size.
        ASSERT_EQ(kill(shell.pid, SIGSTOP), 0);
        ASSERT_TRUE(RunXrandr(server.display, kProjectorBack, &said)) << said;
        bool made = false;
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             !made && harness::Seconds() < deadline;) {
            for (const harness::ProgramWindow &w : harness::FindProgramWindows(server.display))
                made = made || (w.info.width == kProjector.width && w.info.height == kProjector.height);
            if (!made && !harness::StillRunning(&child, 0.02))
                break;
        }
        ASSERT_EQ(kill(shell.pid, SIGCONT), 0);
        const double resumed = harness::Seconds();
        ASSERT_TRUE(made) << "no new window: " << child.err;
        ASSERT_TRUE(
            ShowsOn(server.display, &child, kProjector, onProjector, "back" + std::to_string(round), false));
        printf("round %d: shown on the projector by %.2f s after the shell went on\n", round,
               harness::Seconds() - resumed);
        std::string wrong = allOn(kProjector);
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             !wrong.empty() && harness::Seconds() < deadline && harness::StillRunning(&child, 0.05);)
            wrong = allOn(kProjector);
        EXPECT_EQ(wrong, "") << "round " << round;
    }
    EXPECT_EQ(child.err, "");
    EXPECT_TRUE(QuitWithEscapePressedAgain(server.display, &child));
}

// Whatever keeps the window elsewhere (here the test itself, moving it onto
// the laptop as often as it is put back): a few tries, then one line, and
// the countdown goes on drawing where the window is; Escape ends it with 0.
TEST_F(TwoMonitors, WindowKeptElsewhereIsSaidOnce)
{
    harness::TempDir scene;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    harness::RunOptions options = FrozenRun(scene, server.display, "1");
    options.frameFile = scene.File("frames");
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(LaunchCountdown(options, &child, &window));
    const std::string kLine =
        "MonitorWatchChanged: the window manager keeps the window at 1280x800+0+0, off its "
        "monitor 1920x1080+1280+0\n";
    {
        XDisplay x11(server.display);
        ASSERT_TRUE(x11.d);
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             child.err.find(kLine) == std::string::npos && harness::Seconds() < deadline;) {
            XMoveResizeWindow(x11.d, window.window, 0, 0, 1280, 800);
            XSync(x11.d, False);
            ASSERT_TRUE(harness::StillRunning(&child, 0.01)) << child.err;
        }
    }
    ASSERT_EQ(child.err, kLine);
    // It draws on, and asks no more.
    ASSERT_TRUE(
        harness::WaitForFrames(&child, options.frameFile, harness::FramesSwapped(options.frameFile) + 30));
    Monitor at = {};
    ASSERT_TRUE(WindowGeometry(server.display, window.window, &at));
    EXPECT_TRUE(SameArea(at, kPrimary)) << at;
    EXPECT_EQ(child.err, kLine);
    EXPECT_TRUE(QuitWithEscapePressedAgain(server.display, &child));
}
}  // namespace
