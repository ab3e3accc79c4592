// The display server going away under the running program: whether it was
// starting up, drawing or fading, the program says so in one line on
// standard error and ends with status 1, never with a crash or a hang.
// scripts/display-death runs the same a few hundred times.
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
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

// ---------------------------------------------------------------------------
// The server lost at any moment of the start-up

// The display servers a start-up is lost on: an Xvfb, weston (its X11
// backend, in an Xvfb of the test's own) and sway (headless).
enum class ServerKind { kXvfb, kWeston, kSway };

struct StartupCase {
    const char *name;
    ServerKind kind;
};

void PrintTo(const StartupCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const StartupCase kStartupCases[] = {
    {"XServer", ServerKind::kXvfb},
    {"Weston", ServerKind::kWeston},
    {"Sway", ServerKind::kSway},
};
// clang-format on

// At most this many moments are held in one start-up: all of them where the
// start-up sends no more messages than this (on Wayland, about 15), else
// this many spread over them (through X11, about 210), one drawn at random in
// each stretch of about nine. A fault that a kill at a random moment of the
// start-up meets once in ten spans more than a stretch, and is met in every
// run; one held at a single message of X11's (the second connection's open
// said its failure as well as the loss) in one run of about nine.
constexpr int kMaxHolds = 24;

// What the libraries say at every start-up, loss or not: libdecor, which
// SDL 2 decorates its windows with on a compositor that draws no decorations
// (weston, sway), finds no plugins to draw them with.
// clang-format off
const char *const kStartupNotices[] = {
    "Couldn't open plugin directory: No such file or directory\n",
    "No plugins found, falling back on no decorations\n",
};
// clang-format on

// err without the start-up notices.
std::string WithoutNotices(std::string err)
{
    for (const char *notice : kStartupNotices)
        for (size_t at = err.find(notice); at != std::string::npos; at = err.find(notice))
            err.erase(at, strlen(notice));
    return err;
}

class StartupLoss : public ::testing::TestWithParam<StartupCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness::WriteSceneFixture(scene, Image(64, 64, 200, 200, 200)));
        // The compositors' user must reach their directories and configs.
        ASSERT_EQ(chmod(dir.path.c_str(), 0711), 0);
        if (GetParam().kind == ServerKind::kWeston) {
            ASSERT_TRUE(harness::StartXvfb(&host, 800, 600));
        }
        if (GetParam().kind == ServerKind::kSway) {
            ASSERT_TRUE(harness::WriteFile(dir.File("sway.conf"), "xwayland disable\n"
                                                                  "default_border none\n"
                                                                  "output HEADLESS-1 mode 800x600\n"));
            ASSERT_EQ(chmod(dir.File("sway.conf").c_str(), 0644), 0);
        }
    }
    void TearDown() override
    {
        StopServer();
        harness::StopXvfb(&host);
    }

    // Starts a server of the case's kind, in a runtime directory of its own,
    // and waits until it takes clients; fills options for a run on it.
    void StartServer(harness::RunOptions *options)
    {
        runtime = dir.File("run" + std::to_string(++servers));
        ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
        options->args = {"-z", "30", "1500", "Doors open in %s"};
        options->cwd = scene.path;
        options->env = {"TZ=UTC", "XDG_RUNTIME_DIR=" + runtime};
        if (GetParam().kind == ServerKind::kXvfb) {
            ASSERT_TRUE(harness::StartXvfb(&xvfb, 800, 600));
            options->display = xvfb.display;
            return;
        }
        harness::RunOptions server;
        server.env = {"XDG_RUNTIME_DIR=" + runtime};
        if (GetParam().kind == ServerKind::kWeston) {
            server.program = "/usr/bin/weston";
            server.args = {"--backend=x11-backend.so",
                           "--use-pixman",
                           "--socket=wayland-test",
                           "--width=800",
                           "--height=600",
                           "--idle-time=0"};
            server.display = host.display;
        } else {
            server.program = "/usr/bin/sway";
            server.args = {"-c", dir.File("sway.conf")};
            if (geteuid() == 0) {  // sway refuses to run as root
                const struct passwd *nobody = getpwnam("nobody");
                ASSERT_NE(nobody, nullptr);
                ASSERT_EQ(chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
                server.args.insert(server.args.begin(), {"--reuid=" + std::to_string(nobody->pw_uid),
                                                         "--regid=" + std::to_string(nobody->pw_gid),
                                                         "--clear-groups", "/usr/bin/sway"});
                server.program = "/usr/bin/setpriv";
            }
            server.env.insert(server.env.end(),
                              {"WLR_BACKENDS=headless", "WLR_HEADLESS_OUTPUTS=1", "WLR_RENDERER=pixman",
                               "WLR_LIBINPUT_NO_DEVICES=1", "HOME=" + runtime});
        }
        compositor = harness::Spawn(server);
        ASSERT_GT(compositor.pid, 0) << compositor.err;
        std::string socket;
        for (double deadline = harness::Seconds() + harness::kStepBudget;
             socket.empty() && harness::Seconds() < deadline;) {
            ASSERT_TRUE(harness::StillRunning(&compositor, 0.05)) << "the compositor ended:\n"
                                                                  << compositor.err;
            socket = harness::FindSocket(runtime, "wayland-");
        }
        ASSERT_FALSE(socket.empty()) << "the compositor made no socket:\n" << compositor.err;
        options->env.insert(options->env.end(), {"SDL_VIDEODRIVER=wayland", "WAYLAND_DISPLAY=" + socket});
    }

    // Kills the server at once, as a crash would.
    void KillServer()
    {
        if (xvfb.pid > 0) {
            ASSERT_EQ(kill(xvfb.pid, SIGKILL), 0);
            harness::StopXvfb(&xvfb);
        }
        if (compositor.pid > 0 && !compositor.ended) {
            ASSERT_EQ(kill(compositor.pid, SIGKILL), 0);
            harness::Wait(&compositor, harness::kStepBudget, nullptr, nullptr);
        }
    }

    void StopServer()
    {
        harness::StopXvfb(&xvfb);
        if (compositor.pid > 0 && !compositor.ended)
            kill(compositor.pid, SIGTERM);
        harness::Wait(&compositor, harness::kStepBudget, nullptr, nullptr);
        compositor = harness::Child();
    }

    // The line that says the server's loss.
    std::string LossLine(const harness::RunOptions &options) const
    {
        if (GetParam().kind == ServerKind::kXvfb)
            return "ExitOnXServerLoss: lost the connection to the X server \"" + options.display + "\"\n";
        return "ExitIfDisplayLost: lost the connection to the Wayland compositor\n";
    }

    // One start-up held just before its message given, with 0 for none: it
    // runs to its first frame then. The server is killed there, and the
    // program must end with one line, the loss's, and status 1. The lines
    // that came before, the libraries' at start-up (libdecor's without
    // plugins), are not its. With 0, the messages sent before the first
    // frame go to *messages.
    void LoseAt(long message, long *messages = nullptr)
    {
        SCOPED_TRACE(message ? "held before message " + std::to_string(message) : "after the first frame");
        harness::RunOptions options;
        ASSERT_NO_FATAL_FAILURE(StartServer(&options));
        if (message > 0) {
            options.preload = COUNTDOWN_TEST_PRELOAD;
            options.env.push_back("COUNTDOWN_TEST_STOP_AT_MESSAGE=" + std::to_string(message));
        } else {
            options.frameFile = dir.File("frames");
            options.env.push_back("COUNTDOWN_TEST_MESSAGE_FILE=" + dir.File("messages"));
        }
        harness::Child child = harness::Spawn(options);
        ASSERT_GT(child.pid, 0) << child.err;
        if (message > 0) {
            ASSERT_TRUE(harness::WaitUntilStopped(child, harness::kStepBudget)) << child.err;
        } else {
            ASSERT_TRUE(harness::WaitForFrames(&child, options.frameFile, 1));
        }
        ASSERT_TRUE(harness::StillRunning(&child, 0.1)) << child.err;
        const size_t before = child.err.size();
        ASSERT_NO_FATAL_FAILURE(KillServer());
        if (message > 0) {
            ASSERT_EQ(kill(child.pid, SIGCONT), 0);
        }
        std::string out, err;
        EXPECT_EQ(harness::Wait(&child, harness::kStepBudget, &out, &err), 1) << err;
        EXPECT_EQ(WithoutNotices(err.substr(before)), LossLine(options)) << "all of it:\n" << err;
        StopServer();
        if (messages) {
            std::ifstream file(dir.File("messages"));
            ASSERT_TRUE(file >> *messages) << "the first frame counted no messages";
        }
    }

    harness::TempDir scene, dir;
    harness::XServer host;  // weston's
    harness::XServer xvfb;  // the X server killed
    harness::Child compositor;
    std::string runtime;  // the server's XDG_RUNTIME_DIR
    int servers = 0;
};

// The server killed at every moment the program talks to it (or, through
// X11, at one in each stretch of them) until its first frame, from SDL_Init
// on: SDL 2 on Wayland waited for good for a configure event that would never
// come, or faulted in its clean-up; the failed calls said their own lines.
TEST_P(StartupLoss, OneLineAndStatusOneWhereverHeld)
{
    long messages = 0;
    ASSERT_NO_FATAL_FAILURE(LoseAt(0, &messages));
    ASSERT_GT(messages, 0);
    // A few more than the first frame was seen after: the counts vary a little.
    const long last = messages + 3;
    const long holds = std::min<long>(last, kMaxHolds);
    std::mt19937 random(std::random_device{}());
    for (long i = 0; i < holds && !HasFatalFailure(); i++) {
        const long from = 1 + i * last / holds, to = (i + 1) * last / holds;
        LoseAt(std::uniform_int_distribution<long>(from, std::max(from, to))(random));
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, StartupLoss, ::testing::ValuesIn(kStartupCases),
                         [](const ::testing::TestParamInfo<StartupCase> &info) { return info.param.name; });

}  // namespace
