// The monitor watch driven without a display server: its source (what it
// reads of the monitors and the window, and asks of the window manager) is
// stood in for by a scripted one, so each case says what the server shows
// and what the watch answers. On Wayland the watch follows the window's
// size; through X11 it follows RandR's monitors and checks where the window
// manager put the window.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

namespace {

// What the server shows: its monitors, and the window the surface is drawn in.
struct FakeServer {
    std::vector<WatchedMonitor> monitors;
    bool told = false;        // a change was told since the last look (X11)
    bool hasWindow = true;    // there is a window, shown
    WatchedMonitor window;    // where it is (Wayland: its size alone)
    int windowDisplay = 0;    // Wayland
    bool windowSeen = false;  // Wayland: the watch has seen this window
    WatchedMonitor target;    // where full screen goes (X11)
    // The window manager (X11): whether it does as asked, and what it was asked.
    bool obeys = false;
    std::vector<int> askedIndex, askedTries;
    // The compositor (Wayland): the size full screen asked for again gives.
    WatchedMonitor answer = {0, 0, 1280, 720, 0};
};
FakeServer gFake;

bool FakeHeard(MonitorWatch *)
{
    const bool told = gFake.told;
    gFake.told = false;
    return told;
}
bool FakeHeardAlways(MonitorWatch *)
{
    return true;
}
int FakeReadMonitors(MonitorWatch *, WatchedMonitor monitors[kMaxWatchedMonitors])
{
    for (size_t i = 0; i < gFake.monitors.size() && i < (size_t)kMaxWatchedMonitors; i++)
        monitors[i] = gFake.monitors[i];
    return (int)gFake.monitors.size();
}
bool FakeReadWindow(MonitorWatch *, WatchedWindow *window)
{
    if (!gFake.hasWindow)
        return false;
    const WatchedMonitor &w = gFake.window;
    *window = {w.x, w.y, w.width, w.height, gFake.windowSeen ? -1 : gFake.windowDisplay, !gFake.windowSeen};
    gFake.windowSeen = true;
    return true;
}
bool FakeReadTarget(MonitorWatch *, WatchedMonitor *monitor)
{
    *monitor = gFake.target;
    return true;
}
void FakeAskForMonitor(MonitorWatch *, const WatchedMonitor &monitor, int index, int tries)
{
    gFake.askedIndex.push_back(index);
    gFake.askedTries.push_back(tries);
    if (gFake.obeys)
        gFake.window = monitor;
}

void FakeAskForFullScreen(MonitorWatch *, const WatchedMonitor &, int index, int tries)
{
    gFake.askedIndex.push_back(index);
    gFake.askedTries.push_back(tries);
    gFake.window = gFake.answer;
}

// clang-format off
const MonitorSource kFakeWayland = {true,  FakeHeardAlways, FakeReadMonitors, FakeReadWindow, nullptr,        FakeAskForFullScreen};
const MonitorSource kFakeX11     = {false, FakeHeard,       FakeReadMonitors, FakeReadWindow, FakeReadTarget, FakeAskForMonitor};
// clang-format on

// A watch of the fake, as MonitorWatchStart or MonitorWatchFollowDriver
// makes one: its first look taken.
MonitorWatch FakeWatch(const MonitorSource *source)
{
    MonitorWatch watch;
    memset(&watch, 0, sizeof watch);
    watch.source = source;
    watch.count = FakeReadMonitors(&watch, watch.monitors);
    return watch;
}

// One step: what changes in the server's state before a tick, and whether
// the watch must call it a change (the surface to be opened again).
struct Step {
    const char *what;
    void (*act)(void);
    bool changed;
    int ticks = 1;  // ticks that act once and then find what the first found
};

struct WatchCase {
    const char *name;
    int openedWidth, openedHeight;  // the surface's size as MonitorWatchOpened is told
    std::vector<Step> steps;
    std::vector<int> askedTries = {};  // the requests for full screen made again, in order
};

void PrintTo(const WatchCase &c, std::ostream *os)
{
    *os << c.name;
}

// The surface as reopened: a new window, SDL's displays read afresh.
void NewWindowAtTheMode(void)
{
    gFake.windowSeen = false;
    gFake.window = {0, 0, 1280, 720, 0};
}
// A new window that the compositor has already given a newer mode.
void NewWindowAtANewerMode(void)
{
    gFake.windowSeen = false;
    gFake.window = {0, 0, 1024, 768, 0};
}
void ModeSet(void)
{
    gFake.window = {0, 0, 1152, 864, 0};
}
void OutputGone(void)
{
    gFake.monitors.pop_back();
}
void AllOutputsGone(void)
{
    gFake.monitors.clear();
}
void OutputBack(void)
{
    gFake.monitors = {{0, 0, 1280, 720, 1}};
    gFake.windowDisplay = 0;
}
void Nothing(void) {}
// Reopened while the output's mode changed once more: the window at the mode
// its video start read, the compositor at the newer one.
void NewWindowBeforeANewerMode(void)
{
    NewWindowAtTheMode();
    gFake.answer = {0, 0, 1024, 768, 0};
}

// clang-format off
const WatchCase kWaylandCases[] = {
    {"NothingHappens", 1280, 720, {{"first sight", NewWindowAtTheMode, false}, {"tick", Nothing, false}, {"tick", Nothing, false}}},
    {"AModeIsSet", 1280, 720, {{"first sight", NewWindowAtTheMode, false}, {"mode", ModeSet, true}, {"tick", Nothing, false}}},
    {"AnOutputGoes", 1280, 720, {{"first sight", NewWindowAtTheMode, false}, {"output gone", OutputGone, true}, {"tick", Nothing, false}}},
    // No output left: nothing to reopen onto until one comes.
    {"TheLastOutputGoes", 1280, 720, {{"first sight", NewWindowAtTheMode, false}, {"all gone", AllOutputsGone, false}, {"tick", Nothing, false}, {"one back", OutputBack, true}}},
    // A mode set while SDL's video started again: the window is already at
    // it, the surface is not.
    {"AModeSetAsItOpened", 1280, 720, {{"first sight", NewWindowAtANewerMode, true}, {"again", NewWindowAtTheMode, false}}},
    // A compositor that keeps another size: a few reopenings, then it stays.
    {"AnotherSizeKept", 1280, 720, {{"1", NewWindowAtANewerMode, true}, {"2", NewWindowAtANewerMode, true}, {"3", NewWindowAtANewerMode, true}, {"4", NewWindowAtANewerMode, false}, {"tick", Nothing, false}}},
    // A size given (-s): the window is compared with its display.
    {"SizeGivenAtTheMode", 0, 0, {{"first sight", NewWindowAtTheMode, false}, {"tick", Nothing, false}}},
    {"SizeGivenModeSetAsItOpened", 0, 0, {{"first sight", NewWindowAtANewerMode, true}}},
    // A window reopened for a new mode, once it stands still, is asked
    // again for full screen, once; the start's window is not, nor one
    // reopened for an output come or gone. The answer is the size it stands
    // at next (not the ones it passes through).
    {"TheStartIsNotAskedAgain", 1280, 720, {{"first sight", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 60}}},
    {"AReopenedWindowAskedAgain", 1280, 720, {{"start", NewWindowAtTheMode, false}, {"mode", ModeSet, true}, {"reopened", NewWindowAtTheMode, false}, {"standing", Nothing, false, 60}}, {1}},
    {"NotAfterAnOutputGone", 1280, 720, {{"start", NewWindowAtTheMode, false}, {"output gone", OutputGone, true}, {"reopened", NewWindowAtTheMode, false}, {"standing", Nothing, false, 60}}},
    {"AModeSetAsItReopened", 1280, 720, {{"start", NewWindowAtTheMode, false}, {"mode", ModeSet, true}, {"reopened", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 11}, {"asked", Nothing, false}, {"settling", Nothing, false, 30}, {"answered", Nothing, true}}, {1}},
    // A compositor that answers every ask with another size: a few asks.
    {"AnotherSizeEachTime", 1280, 720, {{"start", NewWindowAtTheMode, false}, {"mode", ModeSet, true}, {"1", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 12}, {"settling", Nothing, false, 30}, {"answered", Nothing, true}, {"2", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 12}, {"settling", Nothing, false, 30}, {"answered", Nothing, true}, {"3", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 12}, {"settling", Nothing, false, 30}, {"answered", Nothing, true}, {"4", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 60}}, {1, 2, 3}},
};
// clang-format on

class Sdl2Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Sdl2Watch, SaysEachChangeOnce)
{
    const WatchCase &c = GetParam();
    gFake = {};
    gFake.monitors = {{0, 0, 1024, 768, 1}, {1024, 0, 1280, 720, 0}};
    gFake.windowDisplay = 1;
    MonitorWatch watch = FakeWatch(&kFakeWayland);
    MonitorWatchOpened(&watch, c.openedWidth, c.openedHeight);
    ::testing::internal::CaptureStderr();
    for (size_t i = 0; i < c.steps.size(); i++) {
        c.steps[i].act();
        for (int tick = 0; tick < c.steps[i].ticks; tick++)
            EXPECT_EQ(MonitorWatchChanged(&watch), tick == 0 && c.steps[i].changed)
                << "step " << i << " (" << c.steps[i].what << "), tick " << tick;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(gFake.askedTries, c.askedTries);
    for (int index : gFake.askedIndex)
        EXPECT_EQ(index, 1) << "the window is on the second display";
    // One line once the asks are given up.
    EXPECT_EQ((int)std::count(err.begin(), err.end(), '\n'), c.askedTries.size() == 3 ? 1 : 0) << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, Sdl2Watch, ::testing::ValuesIn(kWaylandCases),
                         [](const ::testing::TestParamInfo<WatchCase> &info) { return info.param.name; });

// Through X11: a laptop and a projector beside it, where full screen goes.
const WatchedMonitor kLaptop = {0, 0, 1280, 800, 1};
const WatchedMonitor kProjector = {1280, 0, 1920, 1080, 0};

// What the window manager does with a new full-screen window, over a run of
// ticks, and what the watch must have asked and said by the end.
struct PlacementCase {
    const char *name;
    WatchedMonitor placedAt;  // where the window manager maps it
    int hiddenTicks;          // ticks before it is shown
    bool obeys;               // the window manager does as asked
    int ticks;
    std::vector<int> askedTries;  // the requests, in order
    int lines;                    // lines on standard error
};

void PrintTo(const PlacementCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const PlacementCase kPlacementCases[] = {
    {"RightAtOnce", kProjector, 0, false, 200, {}, 0},
    {"RightOnceShown", kProjector, 50, false, 200, {}, 0},
    {"OnTheLaptopThenMovedByTheFirstRequest", kLaptop, 0, true, 200, {1}, 0},
    {"KeptOnTheLaptop", kLaptop, 0, false, 400, {1, 2, 3}, 1},
    {"NeverShown", kLaptop, 100000, false, 1000, {}, 0},
};
// clang-format on

class Placement : public ::testing::TestWithParam<PlacementCase> {};

// Also: once the window is right (or given up on), a tick reads nothing.
TEST_P(Placement, AsksUntilTheWindowIsOnItsMonitorThenRests)
{
    const PlacementCase &c = GetParam();
    gFake = {};
    gFake.monitors = {kLaptop, kProjector};
    gFake.target = kProjector;
    gFake.obeys = c.obeys;
    gFake.window = c.placedAt;
    MonitorWatch watch = FakeWatch(&kFakeX11);
    MonitorWatchOpened(&watch, kProjector.width, kProjector.height);
    ::testing::internal::CaptureStderr();
    for (int tick = 0; tick < c.ticks; tick++) {
        gFake.hasWindow = tick >= c.hiddenTicks;
        EXPECT_FALSE(MonitorWatchChanged(&watch)) << "tick " << tick;
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(gFake.askedTries, c.askedTries);
    for (int index : gFake.askedIndex)
        EXPECT_EQ(index, 1) << "the projector is the second monitor";
    EXPECT_EQ((int)std::count(err.begin(), err.end(), '\n'), c.lines) << err;
    EXPECT_FALSE(watch.placement.pending) << "still checking after " << c.ticks << " ticks";
}

INSTANTIATE_TEST_SUITE_P(Cases, Placement, ::testing::ValuesIn(kPlacementCases),
                         [](const ::testing::TestParamInfo<PlacementCase> &info) { return info.param.name; });

// A change of the monitors is said once, and stops the check of a window
// about to be replaced; a change told that changed nothing is none, and the
// monitors are read only when the server tells of a change.
TEST(RandrWatch, SaysAChangeOnceAndDropsThePlacementCheck)
{
    gFake = {};
    gFake.monitors = {kLaptop, kProjector};
    gFake.target = kProjector;
    gFake.window = kLaptop;
    MonitorWatch watch = FakeWatch(&kFakeX11);
    MonitorWatchOpened(&watch, kProjector.width, kProjector.height);
    EXPECT_FALSE(MonitorWatchChanged(&watch));
    gFake.told = true;
    EXPECT_FALSE(MonitorWatchChanged(&watch)) << "told, but the same monitors";
    gFake.monitors = {kLaptop};
    EXPECT_FALSE(MonitorWatchChanged(&watch)) << "read though not told";
    gFake.told = true;
    EXPECT_TRUE(MonitorWatchChanged(&watch)) << "the projector gone";
    EXPECT_FALSE(MonitorWatchChanged(&watch)) << "said twice";
    for (int tick = 0; tick < 100; tick++)
        MonitorWatchChanged(&watch);
    EXPECT_TRUE(gFake.askedTries.empty()) << "asked to place a window about to be replaced";
}

}  // namespace
