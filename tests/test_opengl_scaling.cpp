// Whether the real binary asks sdl12-compat to draw straight into the window:
// SDL12COMPAT_OPENGL_SCALING as SDL_Init finds it, read by the frame probe
// from inside the running program, for each kind of command line. Classic
// SDL 1.2 ignores the variable; the program sets it all the same. (Which
// monitor's size counts is checked on two monitors, in test_monitors.)
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "probe.h"

namespace {

struct ScalingCase {
    const char *name;
    std::vector<std::string> args;
    const char *userSetting;  // in the environment at the start; null: unset
    const char *expected;     // what SDL_Init finds; "(unset)": not set
};

void PrintTo(const ScalingCase &c, std::ostream *os)
{
    *os << c.name;
}

const ScalingCase kCases[] = {
    {"Windowed", {"-w"}, nullptr, "0"},
    {"WindowedGivenSize", {"-w", "-s", "640x480"}, nullptr, "0"},
    {"FullScreenAtTheDesktopSize", {}, nullptr, "0"},
    {"FullScreenGivenSizeKeepsTheDefault", {"-s", "800x600"}, nullptr, "(unset)"},
    {"FullScreenGivenTheMonitorSize", {"-s", "1600x1200"}, nullptr, "0"},  // the shared screen's
    {"FullScreenGivenTheMonitorWidthOnly", {"-s", "1600x900"}, nullptr, "(unset)"},
    {"UserSettingStays", {"-w"}, "1", "1"},
};

class OpenGLScaling : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(OpenGLScaling, IsSetBeforeSDLStarts)
{
    const ScalingCase &c = GetParam();
    harness::TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, harness::Image(64, 64, 255, 255, 255)));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-z", "20", "1500", "%s"});
    harness::RunOptions options = harness::OnSharedDisplay(args, dir.path);
    unsetenv("SDL12COMPAT_OPENGL_SCALING");  // the runs inherit this process's environment
    if (c.userSetting)
        options.env.push_back(std::string("SDL12COMPAT_OPENGL_SCALING=") + c.userSetting);
    const std::string report = dir.File("probe");
    probe::Attach(&options, report);

    harness::Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));
    probe::Report seen;
    ASSERT_TRUE(probe::WaitForFirstFrame(&child, report, harness::kStepBudget, &seen)) << child.err;
    EXPECT_EQ(c.expected, seen.scaling);

    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenGLScaling, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScalingCase> &info) { return info.param.name; });

}  // namespace
