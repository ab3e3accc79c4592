// Start-up that nothing in the data folder, the descriptors or the signals can
// wedge: the real binary under Xvfb with wrong files in place of its data
// files, signals while it loads, and standard descriptors closed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Child;
using harness::Image;
using harness::TempDir;

constexpr long long kMeshLimit = 256LL * 1024 * 1024;  // bytes, as the manual page states
constexpr long kPeakMemoryLimitKb = 300 * 1024;
// A refused file ends the program in no more than this many times the time
// of a start-up that fails at its last step, the box mesh, measured beside
// it: that run does all the work of the refused one and more. A blocked open
// or an endless read outlasts any such multiple.
constexpr double kRefusalRatio = 10;  // two runs side by side can differ threefold on a loaded machine

harness::RunOptions Options(const TempDir &dir, std::vector<std::string> args = {})
{
    args.insert(args.end(), {"-w", "-z", "20", "1500", "%s"});
    return harness::OnSharedDisplay(args, dir.path);
}

// ------------------------------------------------------------- data files

bool Replace(const TempDir &dir, const char *name, const std::function<bool(const std::string &)> &make)
{
    const std::string path = dir.File(name);
    return unlink(path.c_str()) == 0 && make(path);
}

bool LinkToZero(const std::string &path)
{
    return symlink("/dev/zero", path.c_str()) == 0;
}
bool MakeFifo(const std::string &path)
{
    return mkfifo(path.c_str(), 0600) == 0;
}
bool MakeDirectory(const std::string &path)
{
    return mkdir(path.c_str(), 0700) == 0;
}

// A sparse file of size bytes, all zero: no statement, so it loads as an
// empty mesh unless its size refuses it.
bool MakeSparse(const std::string &path, long long size)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const bool sized = ftruncate(fd, (off_t)size) == 0;
    return close(fd) == 0 && sized;
}

bool MakeOversized(const std::string &path)
{
    return MakeSparse(path, kMeshLimit + 1);
}

struct BadFileCase {
    const char *name;
    const char *file;  // the data file replaced
    std::function<bool(const std::string &)> make;
    std::string firstLine;  // on stderr; "": nothing at all (a mesh fails silently)
};

void PrintTo(const BadFileCase &c, std::ostream *os)
{
    *os << c.name;
}

const char kFont[] = "tevrin_-_SMonohand.ttf";
const char kBackground[] = "julia-1024-gray.png";
const char kBin[] = "vylogobin.obj";
const char kBox[] = "vylogobox.obj";

// clang-format off
const BadFileCase kBadFiles[] = {
    {"FontIsDevZero", kFont, LinkToZero, "TTF_OpenFont: tevrin_-_SMonohand.ttf: not a regular file\n"},
    {"FontIsFifo", kFont, MakeFifo, "TTF_OpenFont: tevrin_-_SMonohand.ttf: not a regular file\n"},
    {"FontIsDirectory", kFont, MakeDirectory, "TTF_OpenFont: tevrin_-_SMonohand.ttf: not a regular file\n"},
    {"BackgroundIsDevZero", kBackground, LinkToZero, "TextureCreatePNG: julia-1024-gray.png: not a regular file\n"},
    {"BackgroundIsFifo", kBackground, MakeFifo, "TextureCreatePNG: julia-1024-gray.png: not a regular file\n"},
    {"BinMeshIsDevZero", kBin, LinkToZero, ""},
    {"BinMeshIsFifo", kBin, MakeFifo, ""},
    {"BoxMeshIsDevZero", kBox, LinkToZero, ""},
    {"BoxMeshIsFifo", kBox, MakeFifo, ""},
    {"BoxMeshOverTheLimit", kBox, MakeOversized, ""},
};
// clang-format on

class BadDataFile : public ::testing::TestWithParam<BadFileCase> {};

// The seconds from the spawn of a run from dir to its end, with its exit
// status in *status and its output in *child.
double TimedRun(const TempDir &dir, int *status, Child *child)
{
    const double start = harness::Seconds();
    *child = harness::Spawn(Options(dir));
    *status = harness::Wait(child, harness::kStepBudget, nullptr, nullptr);
    return harness::Seconds() - start;
}

// The seconds a start-up takes that fails at its last step (a missing box
// mesh); -1 when it does not fail so.
double LastStepFailureSeconds()
{
    TempDir dir;
    int status = -1;
    Child child;
    if (!harness::WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)) ||
        unlink(dir.File("vylogobox.obj").c_str()) != 0)
        return -1;
    const double seconds = TimedRun(dir, &status, &child);
    return status == 1 ? seconds : -1;
}

// Fails at once with its loader's usual failure, without blocking on the
// open, reading without end or taking much memory. The control runs before
// and after it, and the slower of the two counts.
TEST_P(BadDataFile, FailsAtOnceWithStatusOne)
{
    const BadFileCase &c = GetParam();
    TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)));
    ASSERT_TRUE(Replace(dir, c.file, c.make));
    const double controlBefore = LastStepFailureSeconds();
    int status = -1;
    Child child;
    const double seconds = TimedRun(dir, &status, &child);
    const double controlAfter = LastStepFailureSeconds();
    const double control = std::max(controlBefore, controlAfter);
    const std::string out = child.out, err = child.err;
    printf("%s: status %d after %.2f s (control %.2f s), peak %ld KiB, stderr \"%s\"\n", c.name, status,
           seconds, control, child.peakRssKb, err.substr(0, err.find('\n')).c_str());
    ASSERT_GT(std::min(controlBefore, controlAfter), 0) << "a control run did not fail at its last step";
    EXPECT_EQ(1, status) << "(-1: still running after " << harness::kStepBudget << " s)\n" << err;
    EXPECT_LT(seconds, kRefusalRatio * control);
    EXPECT_TRUE(harness::NoErrorReports(err));
    EXPECT_EQ(c.firstLine, err.substr(0, c.firstLine.empty() ? std::string::npos : c.firstLine.size()));
    EXPECT_EQ("", out);
    EXPECT_LT(child.peakRssKb, kPeakMemoryLimitKb);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadDataFile, ::testing::ValuesIn(kBadFiles),
                         [](const ::testing::TestParamInfo<BadFileCase> &info) { return info.param.name; });

// A mesh of exactly the limit is not refused for its size: only the byte
// over it is.
TEST(MeshSizeLimit, AFileOfTheLimitLoads)
{
    TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)));
    ASSERT_TRUE(Replace(dir, kBox, [](const std::string &path) { return MakeSparse(path, kMeshLimit); }));
    Child child;
    harness::WindowInfo window;
    harness::RunOptions options = Options(dir);
    ASSERT_TRUE(harness::LaunchShowing(options, &child, &window, harness::Showing(harness::Drawn, "picture"),
                                       "drawn"));
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

// ------------------------------------------------------------------ signals

struct SignalCase {
    const char *name;
    int signal;
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

const SignalCase kSignals[] = {{"Sigint", SIGINT}, {"Sigterm", SIGTERM}};

class SignalDuringStartup : public ::testing::TestWithParam<SignalCase> {};

// The bin mesh's open is held up for good, with the window already open: the
// signal ends the process by its default action, as a shell shows an
// interrupted program (130 for SIGINT, 143 for SIGTERM), without waiting for
// the load. A start-up that only queued the signal never ends.

TEST_P(SignalDuringStartup, EndsTheProcessWhileTheLoadIsHeld)
{
    const SignalCase &c = GetParam();
    TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)));
    harness::RunOptions options = Options(dir);
    options.preload = COUNTDOWN_TEST_PRELOAD;
    options.env.push_back(std::string("COUNTDOWN_TEST_HOLD_OPEN=") + kBin);
    Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::Launch(options, &child, &window));
    const std::string holding = std::string("test_preload: holding ") + kBin + "\n";
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         child.err.find(holding) == std::string::npos && harness::Seconds() < deadline;)
        ASSERT_TRUE(harness::StillRunning(&child, 0.05)) << "status " << child.status << "\n" << child.err;
    ASSERT_NE(std::string::npos, child.err.find(holding)) << child.err;

    const double start = harness::Seconds();
    ASSERT_EQ(0, kill(child.pid, c.signal));
    std::string out, err;
    const int status = harness::Wait(&child, harness::kStepBudget, &out, &err);
    printf("gone after %.3f s with status %d\n", harness::Seconds() - start, status);
    EXPECT_EQ(128 + c.signal, status) << "(-1: still running after " << harness::kStepBudget << " s)\n"
                                      << err;
}

INSTANTIATE_TEST_SUITE_P(Cases, SignalDuringStartup, ::testing::ValuesIn(kSignals),
                         [](const ::testing::TestParamInfo<SignalCase> &info) { return info.param.name; });

// ---------------------------------------------------------- descriptors

// Runs the program through a shell that closes one of its descriptors first,
// as a launcher may.
harness::RunOptions WithClosed(harness::RunOptions options, const char *redirection)
{
    std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + redirection,
                                     COUNTDOWN_BINARY};
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = args;
    options.program = "/bin/sh";
    return options;
}

struct ClosedCase {
    const char *name;
    const char *redirection;
    std::vector<int> closed;  // the descriptors it closes
};

void PrintTo(const ClosedCase &c, std::ostream *os)
{
    *os << c.name;
}

const ClosedCase kClosed[] = {
    {"Stdin", "<&-", {0}},
    {"Stdout", ">&-", {1}},
    {"Stderr", "2>&-", {2}},
    {"All", "<&- >&- 2>&-", {0, 1, 2}},
};

// A descriptor of a running process: the file it is open on ("" when it is
// closed), and whether the process may read and write through it.
struct Descriptor {
    std::string file;
    bool readable = false, writable = false;
};

Descriptor DescriptorOf(pid_t pid, int fd)
{
    Descriptor d;
    const std::string proc = "/proc/" + std::to_string(pid);
    char target[4096];
    const ssize_t n = readlink((proc + "/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
    if (n <= 0)
        return d;
    d.file.assign(target, (size_t)n);
    std::ifstream info(proc + "/fdinfo/" + std::to_string(fd));
    for (std::string key; info >> key;)
        if (key == "flags:") {
            unsigned flags = 0;
            info >> std::oct >> flags;
            d.readable = (flags & O_ACCMODE) != O_WRONLY;
            d.writable = (flags & O_ACCMODE) != O_RDONLY;
        }
    return d;
}

class ClosedDescriptor : public ::testing::TestWithParam<ClosedCase> {};

// A start-up failure that prints a line ends with status 1 as it would with
// the descriptor open; the line goes where standard error still goes.
TEST_P(ClosedDescriptor, StartupFailureEndsWithStatusOne)
{
    TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)));
    const harness::RunOptions options =
        WithClosed(Options(dir, {"-f", "/nonexistent.ttf"}), GetParam().redirection);
    std::string out, err;
    EXPECT_EQ(1, harness::Run(options, harness::kStepBudget, &out, &err)) << err;
    EXPECT_EQ("", out);
    const std::vector<int> &closed = GetParam().closed;
    if (std::find(closed.begin(), closed.end(), 2) == closed.end())
        EXPECT_EQ(0u, err.find("TTF_OpenFont: ")) << err;
    else
        EXPECT_EQ("", err);
}

// A normal run holds each closed descriptor open on /dev/null, for reading
// (standard input) or writing (output and error), as if it had been open all
// along; ended by Escape, it ends with status 0.
TEST_P(ClosedDescriptor, NormalRunQuitsWithStatusZero)
{
    TempDir dir;
    ASSERT_TRUE(harness::WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)));
    const harness::RunOptions options = WithClosed(Options(dir), GetParam().redirection);
    Child child;
    harness::WindowInfo window;
    ASSERT_TRUE(harness::LaunchShowing(options, &child, &window, harness::Showing(harness::Drawn, "picture"),
                                       "drawn"));
    for (int fd : GetParam().closed) {
        const Descriptor d = DescriptorOf(child.pid, fd);
        EXPECT_EQ("/dev/null", d.file) << "descriptor " << fd;
        EXPECT_TRUE(fd == 0 ? d.readable : d.writable) << "descriptor " << fd;
    }
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClosedDescriptor, ::testing::ValuesIn(kClosed),
                         [](const ::testing::TestParamInfo<ClosedCase> &info) { return info.param.name; });

}  // namespace
