// The display server going away under the running program: whether it was
// starting up, drawing or fading, the program says so in one line on
// standard error and ends with status 1, never with a crash or a hang.
// scripts/display-death runs the same a few hundred times.
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Image;

struct LossCase {
    const char *name;
    const char *fakeClock;  // a faked clock, as libfaketime reads it; null: the real one
    bool drawn;             // the server goes once the picture shows; else as the window
                            // shows, while the scene loads
};

void PrintTo(const LossCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const LossCase kCases[] = {
    {"StartingUp", nullptr, false},
    {"Drawing", nullptr, true},
    {"Fading", "2026-12-18 14:59:59", true},  // standing: a running one may be black by the first frame
};
// clang-format on

// Runs each phase a few times: a rare crash at exit shows within them.
constexpr int kRuns = 4;

class DisplayLoss : public ::testing::TestWithParam<LossCase> {};

// A run of the scene in sceneDir on a server of its own, which the test kills.
harness::RunOptions OnItsOwnServer(const harness::XServer &server, const std::string &sceneDir)
{
    harness::RunOptions options;
    options.args = {"-z", "30", "1500", "Doors open in %s"};
    options.cwd = sceneDir;
    options.display = server.display;
    options.env = {"TZ=UTC"};
    return options;
}

TEST_P(DisplayLoss, OneLineAndStatusOne)
{
    const LossCase &c = GetParam();
    harness::TempDir scene, runtime;
    ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
    // A desktop always has a runtime directory; without one, the Wayland
    // library says so when SDL tries it after X has gone.
    ASSERT_EQ(chmod(runtime.path.c_str(), 0700), 0);
    for (int run = 0; run < kRuns; run++) {
        harness::XServer server;
        ASSERT_TRUE(harness::StartXvfb(&server, 800, 600));
        harness::RunOptions options = OnItsOwnServer(server, scene.path);
        options.env.push_back("XDG_RUNTIME_DIR=" + runtime.path);
        if (c.fakeClock)
            options.fakeTime = c.fakeClock;
        harness::Child child = harness::Spawn(options);
        ASSERT_GT(child.pid, 0) << child.err;
        harness::WindowInfo window;
        Image shot;
        // Never before the program has connected: the server's display
        // number, free again, may go to a server of another test.
        ASSERT_TRUE(harness::WaitForWindow(server.display, harness::kStepBudget, &window)) << child.err;
        if (c.drawn) {
            ASSERT_TRUE(
                harness::PollScreenshot(server.display, &window, harness::kStepBudget, harness::Drawn, &shot))
                << child.err;
        }
        const std::string display = server.display;
        ASSERT_EQ(kill(server.pid, SIGKILL), 0);
        harness::StopXvfb(&server);
        std::string out, err;
        EXPECT_EQ(harness::Wait(&child, harness::kStepBudget, &out, &err), 1) << "run " << run << ":\n"
                                                                              << err;
        EXPECT_EQ(err, "ExitOnXServerLoss: lost the connection to the X server \"" + display + "\"\n")
            << "run " << run;
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, DisplayLoss, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LossCase> &info) { return info.param.name; });

// A fault in the display's libraries as the surface opens after the server
// has gone (Mesa's GLX code reading the null reply of a broken connection) is
// the server's loss too; with the server there, a fault stays a crash. Acted
// out by the test library: the first SDL_SetVideoMode stops the program,
// the server is killed or not, and the program, continued, reads through a
// null pointer there.
TEST(FaultWhileTheSurfaceOpens, IsTheLossOnlyWhenTheServerHasGone)
{
    for (bool serverGone : {true, false}) {
        SCOPED_TRACE(serverGone ? "server gone" : "server there");
        harness::TempDir scene;
        ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
        harness::XServer server;
        ASSERT_TRUE(harness::StartXvfb(&server, 800, 600));
        harness::RunOptions options = OnItsOwnServer(server, scene.path);
        options.env.push_back("COUNTDOWN_TEST_FAULT_IN_VIDEO_MODE=1");
        options.preload = COUNTDOWN_TEST_PRELOAD;
        harness::Child child = harness::Spawn(options);
        ASSERT_GT(child.pid, 0) << child.err;
        ASSERT_TRUE(harness::WaitUntilStopped(child, harness::kStepBudget)) << child.err;
        const std::string display = server.display;
        if (serverGone) {
            ASSERT_EQ(kill(server.pid, SIGKILL), 0);
            harness::StopXvfb(&server);
        }
        ASSERT_EQ(kill(child.pid, SIGCONT), 0);
        std::string out, err;
        const int status = harness::Wait(&child, harness::kStepBudget, &out, &err);
        harness::StopXvfb(&server);
        if (serverGone) {
            EXPECT_EQ(status, 1) << err;
            EXPECT_EQ(err, "ExitOnXServerLoss: lost the connection to the X server \"" + display + "\"\n");
        } else {
            // The sanitizers' own report ends a sanitized run with 1.
            EXPECT_EQ(status, COUNTDOWN_SANITIZED ? 1 : 128 + SIGSEGV) << err;
            EXPECT_EQ(err.find("lost the connection"), std::string::npos) << err;
        }
    }
}

}  // namespace
