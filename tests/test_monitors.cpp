// Full screen on a laptop beside a projector: an X server with two monitors
// of different sizes side by side (Xorg's dummy driver; a 1280x800 primary
// and a 1920x1080 monitor to its right, one 3200x1080 screen). Full screen
// fills exactly one of them, the primary unless SDL_VIDEO_FULLSCREEN_DISPLAY
// names another, with the line centred on it, and leaves the other as it
// was; it draws straight into the window whenever the size is that
// monitor's own. Xorg needs root, which the test machines give; a server that
// does not start fails the test.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "probe.h"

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

}  // namespace
