// The monitor watch on Wayland, driven without a compositor: SDL 2's calls
// that it reads (Sdl2WatchCalls) are stood in for by a scripted display list
// and window, so each case says what SDL 2 shows and what the watch answers.
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "screen.h"

namespace {

// What SDL 2 shows: its displays, and the window the surface is drawn in.
struct FakeSdl2 {
    std::vector<WatchedMonitor> displays;
    bool hasWindow = true;
    int width = 0, height = 0;  // the window's size
    int windowDisplay = 0;
    std::map<std::string, void *> data;  // the window's data
    bool fullScreen = true;
    WatchedMonitor answer = {0, 0, 1280, 720, 0};  // the size full screen asked for again gives
    int asks = 0;                                  // requests for full screen
};
FakeSdl2 gFake;
int gWindow;  // the window's address stands for it

int FakeDisplayCount(void)
{
    return (int)gFake.displays.size();
}
int FakeDisplayBounds(int index, int *rect)
{
    const WatchedMonitor &m = gFake.displays[index];
    rect[0] = m.x, rect[1] = m.y, rect[2] = m.width, rect[3] = m.height;
    return 0;
}
void *FakeCurrentWindow(void)
{
    return gFake.hasWindow ? &gWindow : nullptr;
}
void FakeWindowSize(void *, int *w, int *h)
{
    *w = gFake.width, *h = gFake.height;
}
void *FakeWindowData(void *, const char *name)
{
    auto found = gFake.data.find(name);
    return found == gFake.data.end() ? nullptr : found->second;
}
void *FakeSetWindowData(void *, const char *name, void *value)
{
    void *old = FakeWindowData(nullptr, name);
    gFake.data[name] = value;
    return old;
}
int FakeWindowDisplay(void *)
{
    return gFake.windowDisplay;
}
unsigned FakeWindowFlags(void *)
{
    return gFake.fullScreen ? 0x00001001u : 0;  // SDL_WINDOW_FULLSCREEN_DESKTOP
}
// Full screen asked for again: the compositor answers with the size it has for it.
int FakeSetFullScreen(void *, unsigned flags)
{
    gFake.fullScreen = flags != 0;
    if (flags) {
        gFake.asks++;
        gFake.width = gFake.answer.width, gFake.height = gFake.answer.height;
    }
    return 0;
}

// A watch of the fake, as MonitorWatchFollowDriver makes one on Wayland.
MonitorWatch FakeWatch(void)
{
    MonitorWatch watch;
    memset(&watch, 0, sizeof watch);
    watch.wayland = true;
    watch.calls = {FakeDisplayCount,  FakeDisplayBounds, FakeCurrentWindow, FakeWindowSize,   FakeWindowData,
                   FakeSetWindowData, FakeWindowDisplay, FakeWindowFlags,   FakeSetFullScreen};
    return watch;
}

// One step: what changes in SDL 2's state before a tick, and whether the
// watch must call it a change (the surface to be opened again).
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
    int asks = 0;  // requests for full screen made again by the end
};

void PrintTo(const WatchCase &c, std::ostream *os)
{
    *os << c.name;
}

// The surface as reopened: a new window, SDL's displays read afresh.
void NewWindowAtTheMode(void)
{
    gFake.data.clear();
    gFake.width = 1280, gFake.height = 720;
}
// A new window that the compositor has already given a newer mode.
void NewWindowAtANewerMode(void)
{
    gFake.data.clear();
    gFake.width = 1024, gFake.height = 768;
}
void ModeSet(void)
{
    gFake.width = 1152, gFake.height = 864;
}
void OutputGone(void)
{
    gFake.displays.pop_back();
}
void AllOutputsGone(void)
{
    gFake.displays.clear();
}
void OutputBack(void)
{
    gFake.displays = {{0, 0, 1280, 720, 1}};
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
const WatchCase kWatchCases[] = {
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
    // A reopened window, once it stands still, is asked again for full
    // screen, once; the start's window is not.
    {"TheStartIsNotAskedAgain", 1280, 720, {{"first sight", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 40}}},
    {"AReopenedWindowAskedAgain", 1280, 720, {{"start", NewWindowAtTheMode, false}, {"reopened", NewWindowAtTheMode, false}, {"standing", Nothing, false, 40}}, 1},
    {"AModeSetAsItReopened", 1280, 720, {{"start", NewWindowAtTheMode, false}, {"reopened", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 11}, {"asked", Nothing, false}, {"answered", Nothing, true}}, 1},
    {"StillAskedAfterAMode", 1280, 720, {{"start", NewWindowAtTheMode, false}, {"reopened", NewWindowAtTheMode, false}, {"mode", ModeSet, true}, {"again", NewWindowAtTheMode, false}, {"standing", Nothing, false, 40}}, 1},
    // A compositor that answers every ask with another size: a few asks.
    {"AnotherSizeEachTime", 1280, 720, {{"start", NewWindowAtTheMode, false}, {"1", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 12}, {"answered", Nothing, true}, {"2", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 12}, {"answered", Nothing, true}, {"3", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 12}, {"answered", Nothing, true}, {"4", NewWindowBeforeANewerMode, false}, {"standing", Nothing, false, 40}}, 3},
};
// clang-format on

class Sdl2Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Sdl2Watch, SaysEachChangeOnce)
{
    const WatchCase &c = GetParam();
    gFake = {};
    gFake.displays = {{0, 0, 1024, 768, 1}, {1024, 0, 1280, 720, 0}};
    gFake.windowDisplay = 1;
    MonitorWatch watch = FakeWatch();
    MonitorWatchOpened(&watch, c.openedWidth, c.openedHeight);
    for (size_t i = 0; i < c.steps.size(); i++) {
        c.steps[i].act();
        for (int tick = 0; tick < c.steps[i].ticks; tick++)
            EXPECT_EQ(MonitorWatchChanged(&watch), tick == 0 && c.steps[i].changed)
                << "step " << i << " (" << c.steps[i].what << "), tick " << tick;
    }
    EXPECT_EQ(gFake.asks, c.asks);
}

INSTANTIATE_TEST_SUITE_P(Cases, Sdl2Watch, ::testing::ValuesIn(kWatchCases),
                         [](const ::testing::TestParamInfo<WatchCase> &info) { return info.param.name; });

}  // namespace
