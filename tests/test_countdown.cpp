// The countdown line and the end fade on the real binary, compared with a
// picture composed here from SDL_ttf renderings of the same font: each piece
// (left text, every digit and colon, right text) side by side, the line
// centred, its top edge font-size pixels plus the line height above the
// bottom. The clock is frozen, so every frame is the same.
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Image;

constexpr int kWidth = 1024, kHeight = 768;  // -w

// One rendered piece of text: its glyph coverage (alpha) row by row.
struct Piece {
    int width = 0, height = 0;
    std::vector<uint8_t> alpha;
};

Piece RenderPiece(TTF_Font *font, const std::string &text)
{
    Piece piece;
    if (text.empty())
        return piece;  // empty text takes no room
    SDL_Surface *s = TTF_RenderUTF8_Blended(font, text.c_str(), SDL_Color{255, 255, 255, 0});
    if (!s)
        return piece;
    piece.width = s->w;
    piece.height = s->h;
    for (int y = 0; y < s->h; y++)
        for (int x = 0; x < s->w; x++) {
            Uint32 v = ((const Uint32 *)((const Uint8 *)s->pixels + y * s->pitch))[x];
            piece.alpha.push_back((uint8_t)((v & s->format->Amask) >> s->format->Ashift));
        }
    SDL_FreeSurface(s);
    return piece;
}

// White text over the grey background: coverage a gives a + (1 - a) * grey.
void Paint(const Piece &piece, int x0, int y0, int grey, Image *image)
{
    for (int y = std::max(0, y0); y < std::min(image->height, y0 + piece.height); y++)
        for (int x = std::max(0, x0); x < std::min(image->width, x0 + piece.width); x++) {
            int a = piece.alpha[(size_t)(y - y0) * piece.width + (x - x0)];
            uint8_t v = (uint8_t)((a * 255 + (255 - a) * grey + 127) / 255);
            uint8_t *p = image->At(x, y);
            p[0] = p[1] = p[2] = v;
        }
}

struct LineCase {
    const char *name;
    const char *clock;    // frozen wall clock, UTC, on 2026-12-18
    const char *target;   // TIME
    std::string display;  // DISPLAY-STRING
    int fontSize;
    const char *shown;            // the time text expected in the line
    int background;               // 0: black fixture; 255: white, drawn as a quarter grey
    double overlay;               // alpha of the black end-fade overlay
    const char *zone = "UTC";     // TZ
    const char *epoch = nullptr;  // the frozen clock in seconds since the epoch, in place of clock
    int slack = 0;                // not 0: the window is as wide as the line and this, in place of kWidth
};

void PrintTo(const LineCase &c, std::ostream *os)
{
    *os << c.name;
}

// Splits the display string at its first "%s".
void Split(const std::string &display, std::string *left, std::string *right)
{
    size_t at = display.find("%s");
    *left = display.substr(0, at);
    *right = display.substr(at + 2);
}

Image ExpectedPicture(const LineCase &c)
{
    static const bool ttf = TTF_Init() == 0;
    EXPECT_TRUE(ttf);
    std::unique_ptr<TTF_Font, void (*)(TTF_Font *)> font(
        TTF_OpenFont(harness::DefaultFont().c_str(), c.fontSize), TTF_CloseFont);
    EXPECT_TRUE(font != nullptr);
    const int grey = (c.background + 2) / 4;
    if (!font)
        return Image(kWidth, kHeight);
    std::string leftText, rightText;
    Split(c.display, &leftText, &rightText);
    std::vector<Piece> pieces{RenderPiece(font.get(), leftText)};
    for (const char *ch = c.shown; *ch; ch++)
        pieces.push_back(RenderPiece(font.get(), std::string(1, *ch)));
    pieces.push_back(RenderPiece(font.get(), rightText));
    int width = 0;
    for (const Piece &p : pieces)
        width += p.width;
    const int windowWidth = c.slack ? width + c.slack : kWidth;
    Image image(windowWidth, kHeight, (uint8_t)grey, (uint8_t)grey, (uint8_t)grey);
    const int lineHeight = std::max(pieces.front().height, pieces.back().height);
    int x = (windowWidth - width) / 2;  // truncated toward zero
    const int y = kHeight - lineHeight - c.fontSize;
    for (const Piece &p : pieces) {
        Paint(p, x, y, grey, &image);
        x += p.width;
    }
    for (uint8_t &v : image.rgb)
        v = (uint8_t)(v * (1 - c.overlay) + 0.5);
    return image;
}

// The check that the window shows the picture expected, channel by channel.
harness::PictureCheck Matching(const Image &expected)
{
    return [&expected](const Image &shot) { return harness::CompareImages(shot, expected, 4); };
}

const std::string kWide(40, 'W');

const LineCase kCases[] = {
    // What the line shows.
    {"HoursMinutesSeconds", "13:57:55", "1500", "Left %s right", 60, "1:02:05", 0, 0},
    {"MinutesSecondsOnly", "14:00:01", "1500", "T-%s", 40, "59:59", 0, 0},
    {"HalfAMinute", "14:59:30", "1500", "Start in %s!", 60, "00:30", 0, 0},
    // Part-way through a second the line shows the whole seconds left from
    // its start, not the time left rounded.
    {"PartWayThroughASecond", "14:59:30.7", "1500", "Start in %s!", 60, "00:30", 0, 0},
    {"PartWayThroughASecondWithHours", "13:57:55.9", "1500", "Left %s right", 60, "1:02:05", 0, 0},
    // Hours from exactly one hour left on.
    {"OneHourAndOneSecond", "13:59:59", "1500", "Left %s right", 60, "1:00:01", 0, 0},
    {"ExactlyOneHour", "14:00:00", "1500", "Left %s right", 60, "1:00:00", 0, 0},
    {"OneSecondUnderAnHour", "14:00:01", "1500", "Left %s right", 60, "59:59", 0, 0},
    {"TargetTomorrow", "15:01:00", "1500", "%s until tomorrow", 40, "23:59:00", 0, 0},
    // TIME with a colon means hours and minutes ("%d" alone made 00:15 and
    // 00:09 of these, which would show 15:00 and 09:00).
    {"TimeWithColon", "00:00:00", "15:00", "%s", 40, "15:00:00", 0, 0},
    {"TimeWithColonOneHourDigit", "00:00:00", "9:30", "%s", 40, "9:30:00", 0, 0},
    // Where the placeholder sits.
    {"PlaceholderAlone", "12:00:00", "1500", "%s", 60, "3:00:00", 0, 0},
    {"PlaceholderAtStart", "12:00:00", "1500", "%s to go", 60, "3:00:00", 0, 0},
    {"PlaceholderAtEnd", "12:00:00", "1500", "Noch bis zum Café: %s", 40, "3:00:00", 0, 0},
    {"SecondPlaceholderLiteral", "12:00:00", "1500", "A %s B %s", 60, "3:00:00", 0, 0},
    {"WiderThanTheWindow", "12:00:00", "1500", kWide + " %s " + kWide, 41, "3:00:00", 0, 0},
    // The left edge is half the room beside the line, truncated toward zero,
    // in a window sized to leave an odd number of pixels either way.
    {"OddRoomBeside", "12:00:00", "1500", "Left %s right", 60, "3:00:00", 0, 0, "UTC", nullptr, 7},
    {"OddRoomShort", "12:00:00", "1500", "Left %s right", 60, "3:00:00", 0, 0, "UTC", nullptr, -7},
    // The end fade, over a white background drawn at a quarter brightness.
    {"TwoSecondsBeforeNoOverlay", "14:59:58", "1500", "Go %s", 60, "00:02", 255, 0},
    {"HalfwayThroughTheLastSecond", "14:59:59.5", "1500", "Go %s", 60, "00:01", 255, 0.25},
    {"AtTheTargetHalfDark", "15:00:00", "1500", "Go %s", 60, "00:00", 255, 0.5},
    {"HalfASecondAfter", "15:00:00.5", "1500", "Go %s", 60, "00:00", 255, 0.75},
    {"OneSecondAfterBlack", "15:00:01", "1500", "Go %s", 60, "00:00", 255, 1},
    {"StartedWithinTheMinuteAfter", "15:00:30", "1500", "Go %s", 60, "00:00", 255, 1},
    // The night New York's clocks go back from 02:00 EDT to 01:00 EST: the
    // target is the next time the clock reads TIME, whichever 01:10 it is.
    {"NewYorkSecondOneTen", nullptr, "0120", "Go %s", 60, "10:00", 0, 0, "America/New_York", "1793513400"},
    {"NewYorkFirstOneTen", nullptr, "0105", "Go %s", 60, "55:00", 0, 0, "America/New_York", "1793509800"},
};

class CountdownLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CountdownLine, MatchesTheComposedPicture)
{
    const LineCase &c = GetParam();
    const Image expected = ExpectedPicture(c);
    harness::TempDir dir;
    const uint8_t b = (uint8_t)c.background;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64, b, b, b)));
    std::vector<std::string> args = {"-w", "-z", std::to_string(c.fontSize), c.target, c.display};
    if (c.slack)
        args.insert(args.begin() + 1, {"-s", std::to_string(expected.width) + "x" + std::to_string(kHeight)});
    harness::RunOptions options = harness::OnSharedDisplay(args, dir.path);
    options.fakeTime = c.epoch ? c.epoch : std::string("2026-12-18 ") + c.clock;
    if (c.epoch)
        options.env.push_back("FAKETIME_FMT=%s");
    options.env.push_back(std::string("TZ=") + c.zone);
    harness::Child child;
    harness::WindowInfo window;
    EXPECT_TRUE(harness::LaunchShowing(options, &child, &window, Matching(expected), "actual"))
        << "expected " << harness::SaveForInspection(expected, "expected");
    EXPECT_EQ(expected.width, window.width);
    EXPECT_EQ(kHeight, window.height);
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

INSTANTIATE_TEST_SUITE_P(Cases, CountdownLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LineCase> &info) { return info.param.name; });

// A clock stepped while the program runs: the line counts to the target from
// the new time at once. The clock stands still apart from the step, through
// libfaketime's timestamp file.
struct StepCase {
    const char *name;
    int step;           // seconds
    const char *shown;  // the time text after the step
};

void PrintTo(const StepCase &c, std::ostream *os)
{
    *os << c.name;
}

const StepCase kStepCases[] = {
    {"ForwardHalfAnHour", 1800, "2:30:00"},
    {"BackHalfAnHour", -1800, "3:30:00"},
};

// Frames from a clock step to the first that shows it.
constexpr uint64_t kStepFrames = 3;

class CountdownLineAfterClockStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(CountdownLineAfterClockStep, ShowsTheNewRemainingTime)
{
    const StepCase &c = GetParam();
    constexpr time_t kNoon = 1797595200;  // 2026-12-18 12:00:00 UTC
    const LineCase before = {"before", "12:00:00", "1500", "Left %s", 60, "3:00:00", 0, 0};
    LineCase after = before;
    after.shown = c.shown;
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64)));
    const std::string clock = dir.File("clock");
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kNoon, false)));
    harness::RunOptions options = harness::OnSharedDisplay({"-w", before.target, before.display}, dir.path);
    options.fakeTimeFile = clock;
    options.frameFile = dir.File("frames");
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));

    auto shows = [&](const LineCase &line) {
        const Image expected = ExpectedPicture(line);
        ::testing::AssertionResult shown = harness::ExpectPicture(
            options.display, &window, Matching(expected), "actual", harness::kStepBudget);
        if (!shown)
            shown << "\n" << line.shown << " expected " << harness::SaveForInspection(expected, "expected");
        return shown;
    };
    ASSERT_TRUE(shows(before));
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kNoon + c.step, false)));
    // The frames after the one being drawn read the new time. Stopped once
    // kStepFrames + 1 more have been swapped, the window holds one of the
    // last three: frame kStepFrames after the step or a later one.
    ASSERT_TRUE(harness::HoldAfterFrames(&child, options.frameFile, kStepFrames + 1));
    EXPECT_TRUE(shows(after)) << "within " << kStepFrames << " frames of the step";
    ASSERT_TRUE(harness::Resume(&child));
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

INSTANTIATE_TEST_SUITE_P(Steps, CountdownLineAfterClockStep, ::testing::ValuesIn(kStepCases),
                         [](const ::testing::TestParamInfo<StepCase> &info) { return info.param.name; });

}  // namespace

namespace {

// The line counting down from 14:58:00 to 15:00 on a running faked clock, or
// the same from a duration's start. The clock starts when the program loads,
// after the spawn and before its window shows (a duration's when it reads
// the command line, as soon). The line is looked at in a frame held on
// screen (the run stopped) that read the clock after the look was asked for
// and before the stop: at t seconds after the spawn, t' after the window
// showed, it shows from startLeft minus t to startLeft minus t', in whole
// seconds (a loaded machine can take seconds from the spawn to the window).
struct RunningLine {
    std::string time = "1500";                      // TIME
    std::string fakeTime = "@2026-12-18 14:58:00";  // libfaketime's clock
    int startLeft = 120;                            // seconds left at the start
    std::map<int, Image> pictures;                  // by seconds left, made when first wanted
    double spawned = 0;                             // harness::Seconds() before the launch
    double launched = 0;                            // harness::Seconds() once the window showed

    const Image &Picture(int left)
    {
        auto found = pictures.find(left);
        if (found != pictures.end())
            return found->second;
        char shown[16];
        if (left >= 3600)
            snprintf(shown, sizeof shown, "%d:%02d:%02d", left / 3600, left / 60 % 60, left % 60);
        else
            snprintf(shown, sizeof shown, "%02d:%02d", left / 60, left % 60);
        return pictures[left] = ExpectedPicture({"", "", "", "Go %s", 60, shown, 0, 0});
    }

    harness::RunOptions Options(const harness::TempDir &dir) const
    {
        harness::RunOptions options = harness::OnSharedDisplay({"-w", time, "Go %s"}, dir.path);
        options.fakeTime = fakeTime;
        options.frameFile = dir.File("frames");
        return options;
    }

    // Holds a frame drawn from now on and sees that it shows the second it was
    // drawn in; *left becomes the seconds it shows.
    ::testing::AssertionResult ShowsTheCurrentSecond(harness::Child *child,
                                                     const harness::RunOptions &options,
                                                     harness::WindowInfo *window, int *left)
    {
        // The third frame from here on is the first sure to read the clock
        // after now; the window holds it or a later one.
        double asked = 0, stopped = 0;
        ::testing::AssertionResult held =
            harness::HoldAfterFrames(child, options.frameFile, 3, &asked, &stopped);
        if (!held)
            return held;
        const int least = startLeft - (int)(stopped - spawned);
        const int most = startLeft - (int)(asked - launched);
        ::testing::AssertionResult shown = harness::ExpectPicture(
            options.display, window,
            [&](const Image &shot) {
                for (*left = std::max(least, 0); *left <= std::min(most, startLeft); ++*left)
                    if (harness::CompareImages(shot, Picture(*left), 4).empty())
                        return std::string();
                const int nearest = std::min(std::max(least, 0), startLeft);
                return "expected " + std::to_string(least) + " to " + std::to_string(most) +
                       " seconds left; against " + std::to_string(nearest) + ": " +
                       harness::CompareImages(shot, Picture(nearest), 4);
            },
            "actual");
        harness::Resume(child);
        return shown;
    }

    // Launches the run and sees it show the current second; then, after
    // step (when given), in each of the next seconds, one after another.
    void ExpectCountsDown(const harness::RunOptions &options, int seconds,
                          const std::function<bool(const harness::Child &)> &step = nullptr)
    {
        spawned = harness::Seconds();
        harness::Child child;
        harness::WindowInfo window;
        ASSERT_TRUE(harness::Launch(options, &child, &window));
        launched = harness::Seconds();
        int left = 0;
        ASSERT_TRUE(ShowsTheCurrentSecond(&child, options, &window, &left)) << "at the start";
        if (step) {
            ASSERT_TRUE(step(child)) << "the step";
        }
        for (int second = 1; second <= seconds; second++) {
            ASSERT_TRUE(harness::StillRunning(&child, 1.0)) << child.err;
            const int before = left;
            EXPECT_TRUE(ShowsTheCurrentSecond(&child, options, &window, &left)) << "second " << second;
            EXPECT_LT(left, before) << "second " << second;
        }
        EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
    }
};

// Frames 60 ms slower than the tick: 60 frames (some 5 s) into the run, the
// line shows the second of the moment it is drawn, not one that the loop
// left behind.
TEST(CountdownLineWithSlowFrames, ShowsTheCurrentSecond)
{
    RunningLine line;
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64)));
    harness::RunOptions options = line.Options(dir);
    options.swapDelayMs = 60;
    line.spawned = harness::Seconds();
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));
    line.launched = harness::Seconds();
    ASSERT_TRUE(harness::WaitForFrames(&child, options.frameFile, 60));
    int left = 0;
    EXPECT_TRUE(line.ShowsTheCurrentSecond(&child, options, &window, &left));
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

// The wall clock set back an hour while the program waits for its next tick:
// the ticks go on, and the line shows the current second in each of the
// next five, one after another.
TEST(CountdownLineAfterAClockStepBack, AdvancesEverySecond)
{
    RunningLine line;
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64)));
    harness::RunOptions options = line.Options(dir);
    options.preload = harness::ClockStepPreload();
    line.ExpectCountsDown(options, 5, harness::StepClockBack);
}

}  // namespace

namespace {

// A duration shows what the clock time it comes to shows at the same moment,
// whatever the wall clock reads: here frozen (libfaketime), while the
// duration runs on the monotonic clock. The clock time's row runs on a
// running faked clock from the same instant.
struct SameMomentCase {
    const char *name;
    const char *time;
    const char *fakeTime;
    int startLeft;
};

void PrintTo(const SameMomentCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const SameMomentCase kSameMomentCases[] = {
    {"ClockTime",           "1500",   "@2026-12-18 14:58:00", 120},
    {"Duration",            "+2m",    "2026-12-18 14:58:00",  120},
    {"DurationOfSeconds",   "+90s",   "2026-12-18 14:58:30",  90},
    {"DurationWithHours",   "+1h30m", "2026-12-18 13:30:00",  5400},
    {"DurationAtMidnight",  "+2m",    "2026-12-18 23:59:00",  120},
};
// clang-format on

class DurationLine : public ::testing::TestWithParam<SameMomentCase> {};

TEST_P(DurationLine, ShowsWhatTheClockTimeShowsAtTheSameMoment)
{
    const SameMomentCase &c = GetParam();
    RunningLine line;
    line.time = c.time;
    line.fakeTime = c.fakeTime;
    line.startLeft = c.startLeft;
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64)));
    line.ExpectCountsDown(line.Options(dir), 3);
}

INSTANTIATE_TEST_SUITE_P(Cases, DurationLine, ::testing::ValuesIn(kSameMomentCases),
                         [](const ::testing::TestParamInfo<SameMomentCase> &info) {
                             return info.param.name;
                         });

// The wall clock stepped an hour while a duration runs (an NTP step, a
// clock set by hand): the duration counts on as before.
struct WallStepCase {
    const char *name;
    int step;  // seconds
};

void PrintTo(const WallStepCase &c, std::ostream *os)
{
    *os << c.name;
}

const WallStepCase kWallStepCases[] = {
    {"ForwardAnHour", 3600},
    {"BackAnHour", -3600},
};

class DurationAfterWallClockStep : public ::testing::TestWithParam<WallStepCase> {};

TEST_P(DurationAfterWallClockStep, StillShowsItsMinutes)
{
    constexpr time_t kNoon = 1797595200;  // 2026-12-18 12:00:00 UTC
    RunningLine line;
    line.time = "+10m";
    line.startLeft = 600;
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64)));
    const std::string clock = dir.File("clock");
    ASSERT_TRUE(harness::WriteFile(clock, harness::FakeClockText(kNoon, true)));
    harness::RunOptions options = line.Options(dir);
    options.fakeTime.clear();
    options.fakeTimeFile = clock;
    const time_t stepped = kNoon + GetParam().step;
    line.ExpectCountsDown(options, 3, [&](const harness::Child &) {
        return harness::WriteFile(clock, harness::FakeClockText(stepped, true));
    });
}

INSTANTIATE_TEST_SUITE_P(Steps, DurationAfterWallClockStep, ::testing::ValuesIn(kWallStepCases),
                         [](const ::testing::TestParamInfo<WallStepCase> &info) { return info.param.name; });

// A duration ends as a clock time does: the line at 00:00 under a black
// overlay, with the wall clock standing still. The picture is looked at once
// the run has swapped a frame (a window not drawn yet is black too).
TEST(DurationEnd, FadesToBlack)
{
    const LineCase black = {"black", "", "+1s", "Go %s", 60, "00:00", 255, 1};
    const Image expected = ExpectedPicture(black);
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)));
    harness::RunOptions options = harness::OnSharedDisplay({"-w", black.target, black.display}, dir.path);
    options.fakeTime = "2026-12-18 14:59:59";
    options.frameFile = dir.File("frames");
    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));
    ASSERT_TRUE(harness::WaitForFrames(&child, options.frameFile, 1));
    EXPECT_TRUE(
        harness::ExpectPicture(options.display, &window, Matching(expected), "actual", harness::kStepBudget));
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

}  // namespace

namespace {

// After the end, and while nobody can see the window: no frames, yet the
// screen shows what it must as soon as anything can change it. The clock
// stands still apart from the steps a test makes, through libfaketime's
// timestamp file; the background is white, drawn as a quarter grey, so that
// any frame drawn without the end fade is seen.
constexpr time_t kTarget = 1797606000;  // 2026-12-18 15:00:00 UTC, TIME 1500
// Ticks a run that rests is watched for: some two seconds of them.
constexpr uint64_t kRestTicks = 120;
// Ticks from something that changes the picture to the frame that shows it:
// the tick being handled may have read the clock before the change.
constexpr uint64_t kChangeTicks = 3;

struct RestingRun {
    harness::TempDir dir;
    harness::RunOptions options;
    harness::Child child;
    harness::WindowInfo window;

    // A windowed run of "Go %s" to 15:00 on display, its clock standing at t.
    explicit RestingRun(time_t t, const std::string &display = harness::SharedXServer().display)
    {
        EXPECT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)));
        EXPECT_TRUE(harness::WriteFile(dir.File("clock"), harness::FakeClockText(t, false)));
        options = harness::OnSharedDisplay({"-w", "1500", "Go %s"}, dir.path);
        options.display = display;
        options.fakeTimeFile = dir.File("clock");
        options.frameFile = dir.File("frames");
        options.tickFile = dir.File("ticks");
    }

    uint64_t Frames() const
    {
        return harness::FramesSwapped(options.frameFile);
    }

    // Sets the clock to stand at t.
    bool SetClock(time_t t)
    {
        return harness::WriteFile(options.fakeTimeFile, harness::FakeClockText(t, false));
    }

    // No frame over kRestTicks ticks, counted from kChangeTicks ticks after a
    // first frame: until then, what the window's showing, uncovering or
    // minimising sends the program may still draw one.
    ::testing::AssertionResult Rests()
    {
        ::testing::AssertionResult drawn = harness::WaitForFrames(&child, options.frameFile, 1);
        if (drawn)
            drawn = harness::WaitForTicks(&child, options.tickFile,
                                          harness::TicksTaken(options.tickFile) + kChangeTicks);
        if (!drawn)
            return drawn;
        const uint64_t frames = Frames();
        ::testing::AssertionResult ticked = harness::WaitForTicks(
            &child, options.tickFile, harness::TicksTaken(options.tickFile) + kRestTicks);
        if (!ticked)
            return ticked;
        if (Frames() != frames)
            return ::testing::AssertionFailure()
                   << Frames() - frames << " frames drawn over " << kRestTicks << " ticks";
        return ::testing::AssertionSuccess();
    }

    // The window shows check once kChangeTicks more ticks have been taken
    // (the run held meanwhile).
    ::testing::AssertionResult ShowsAfterChange(const harness::PictureCheck &check, const std::string &suffix)
    {
        ::testing::AssertionResult held = harness::HoldAfterTicks(&child, options.tickFile, kChangeTicks + 1);
        if (!held)
            return held;
        ::testing::AssertionResult shown = harness::ExpectPicture(options.display, &window, check, suffix);
        harness::Resume(&child);
        return shown;
    }
};

const harness::PictureCheck kBlack =
    harness::Showing([](const Image &shot) { return !harness::Drawn(shot); }, "black window");
const harness::PictureCheck kWhite = harness::Showing(
    [](const Image &shot) {
        return std::all_of(shot.rgb.begin(), shot.rgb.end(), [](uint8_t v) { return v == 255; });
    },
    "white window");

// The line over the white background at a quarter grey, showing shown.
Image LineOverGrey(const char *shown)
{
    return ExpectedPicture({"", "", "1500", "Go %s", 60, shown, 255, 0});
}

// Once the end fade is complete the screen is black and no frame is drawn;
// a window mapped over it and closed again leaves it black, drawn once more.
TEST(AfterTheEnd, NoFramesOnTheBlackScreen)
{
    RestingRun run(kTarget + 5);
    ASSERT_TRUE(harness::LaunchShowing(run.options, &run.child, &run.window, kBlack, "started"));
    EXPECT_TRUE(run.Rests());

    harness::CoveringWindow cover(run.options.display, run.window);
    ASSERT_TRUE(cover.shown());
    ASSERT_TRUE(harness::ExpectPicture(run.options.display, &run.window, kWhite, "covered"));
    const uint64_t covered = run.Frames();
    cover.Close();
    EXPECT_TRUE(run.ShowsAfterChange(kBlack, "uncovered"));
    EXPECT_GT(run.Frames(), covered) << "no frame drawn for the uncovered window";
    EXPECT_TRUE(run.Rests()) << "after the window was uncovered";
    EXPECT_TRUE(harness::QuitWithEscape(run.options.display, run.window, &run.child));
}

// The clock set back before the target while the screen rests: the line is
// back at the next tick, for the second the clock reads, and frames are
// drawn again, each for its second.
TEST(AfterTheEnd, ClockSetBackBringsTheLineBack)
{
    RestingRun run(kTarget + 5);
    ASSERT_TRUE(harness::LaunchShowing(run.options, &run.child, &run.window, kBlack, "started"));
    ASSERT_TRUE(run.Rests());

    const Image thirty = LineOverGrey("00:30"), twenty = LineOverGrey("00:20");
    ASSERT_TRUE(run.SetClock(kTarget - 30));
    EXPECT_TRUE(run.ShowsAfterChange(Matching(thirty), "thirty"))
        << "expected " << harness::SaveForInspection(thirty, "expected");
    const uint64_t frames = run.Frames();
    ASSERT_TRUE(harness::WaitForTicks(&run.child, run.options.tickFile,
                                      harness::TicksTaken(run.options.tickFile) + kRestTicks));
    EXPECT_GE(run.Frames(), frames + kRestTicks / 2) << "too few frames after the clock was set back";
    ASSERT_TRUE(run.SetClock(kTarget - 20));
    EXPECT_TRUE(run.ShowsAfterChange(Matching(twenty), "twenty"))
        << "expected " << harness::SaveForInspection(twenty, "expected");
    EXPECT_TRUE(harness::QuitWithEscape(run.options.display, run.window, &run.child));
}

// A window minimised under a window manager draws nothing; shown again, it
// shows the second the clock reads now at the next tick.
TEST(Minimised, NoFramesUntilShownAgain)
{
    harness::XServer server;
    ASSERT_TRUE(harness::StartXvfb(&server, 1600, 1200));  // room for the window and its frame
    RestingRun run(kTarget - 30, server.display);
    // Without its animation of minimising and showing again, which draws the
    // frame at sizes between and, with the program held, never ends.
    const std::string config = run.dir.File("rc.xml");
    ASSERT_TRUE(harness::WriteFile(
        config, "<openbox_config><theme><animateIconify>no</animateIconify></theme></openbox_config>\n"));
    harness::Child wm;
    ASSERT_TRUE(harness::StartWindowManager(server.display, &wm, config));
    run.child = harness::Spawn(run.options);
    ASSERT_GT(run.child.pid, 0) << run.child.err;
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         !harness::FindProgramWindow(server.display, &run.window);) {
        ASSERT_TRUE(harness::StillRunning(&run.child, 0.05)) << run.child.err;
        ASSERT_LT(harness::Seconds(), deadline) << "no window";
    }
    const Image thirty = LineOverGrey("00:30"), twenty = LineOverGrey("00:20");
    ASSERT_TRUE(harness::ExpectPicture(server.display, &run.window, Matching(thirty), "started"))
        << "expected " << harness::SaveForInspection(thirty, "expected");

    ASSERT_TRUE(harness::MinimiseWindow(server.display, run.window));
    harness::WindowInfo shown;
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         harness::FindProgramWindow(server.display, &shown);) {
        ASSERT_TRUE(harness::StillRunning(&run.child, 0.05)) << run.child.err;
        ASSERT_LT(harness::Seconds(), deadline) << "the window was not minimised";
    }
    EXPECT_TRUE(run.Rests()) << "minimised";  // a frame may be drawn before the program is told
    ASSERT_TRUE(run.SetClock(kTarget - 20));
    EXPECT_TRUE(run.Rests()) << "minimised, the clock stepped";

    ASSERT_TRUE(harness::ShowWindowAgain(server.display, run.window));
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         !harness::FindProgramWindow(server.display, &run.window);) {
        ASSERT_TRUE(harness::StillRunning(&run.child, 0.05)) << run.child.err;
        ASSERT_LT(harness::Seconds(), deadline) << "the window was not shown again";
    }
    EXPECT_TRUE(run.ShowsAfterChange(Matching(twenty), "shown"))
        << "expected " << harness::SaveForInspection(twenty, "expected");
    EXPECT_TRUE(harness::QuitWithEscape(server.display, run.window, &run.child));
}

}  // namespace
