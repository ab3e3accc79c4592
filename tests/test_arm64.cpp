// The arm64 build (build-arm64/, cross-compiled with the arm64 preset) beside
// this one: run here under qemu-user, it draws the pictures this build draws
// and answers its command line alike, from the same run-time files, and its
// Debian package holds what this build's holds, depending on the same
// packages. The port's check, not a second copy of the suite: the program's
// behaviour is tested on this build.
#include <glob.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Image;

const std::string kArm64Dir = COUNTDOWN_ARM64_BUILD_DIR;
const std::string kArm64Program = kArm64Dir + "/countdown";
const std::string kArm64DataDir = kArm64Dir + "/data";
const std::string kArm64FrameProbe = kArm64Dir + "/tools/libcountdown_frame_probe.so";
// Debian's arm64 build of libfaketime (libfaketime:arm64), for the program
// that qemu-user runs: the static qemu passes LD_PRELOAD on to it.
const char kArm64FakeTime[] = "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1";

// The same run of the arm64 program, under qemu-user, in its own build's data
// folder where the run is in this build's.
harness::RunOptions UnderQemu(harness::RunOptions options)
{
    options.args.insert(options.args.begin(), kArm64Program);
    options.program = COUNTDOWN_QEMU;
    if (options.cwd == harness::DataDir())
        options.cwd = kArm64DataDir;
    if (!options.fakeTime.empty() || !options.fakeTimeFile.empty())
        options.fakeTimeLibrary = kArm64FakeTime;
    return options;
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return in ? text.str() : "";
}

// ------------------------------------------------------- run-time files

// The generators ran under qemu-user at build time; their files must be the
// same bytes as this build's (the arithmetic is fixed, fused multiply-adds
// included), so that both builds draw the same background and logo.
TEST(Arm64Build, GeneratedTheSameRunTimeFiles)
{
    for (const char *file :
         {"julia-1024-gray.png", "vylogobin.obj", "vylogobox.obj", "tevrin_-_SMonohand.ttf"}) {
        const std::string ours = ReadAll(harness::DataDir() + "/" + file);
        EXPECT_FALSE(ours.empty()) << file;
        EXPECT_TRUE(ours == ReadAll(kArm64DataDir + "/" + file)) << file << " differs between the builds";
    }
}

// ------------------------------------------------------------- pictures

struct PictureCase {
    const char *name;
    std::vector<std::string> args;  // before TIME and the line
    int screenWidth, screenHeight;  // each program's own Xvfb
};

void PrintTo(const PictureCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const PictureCase kPictureCases[] = {
    {"FullScreen",          {},                     1280, 720},
    {"FullScreenGivenSize", {"-s", "640x480"},      1024, 768},
    {"Windowed",            {"-w", "-s", "800x600"}, 1024, 768},
};
// clang-format on

// The clock stands at 14:31:40 and is stepped twelve times, which carries the
// logo three seconds into its appearance, assembled and lit.
const time_t kStart = 1797604300;  // 2026-12-18 14:31:40 UTC
const int kSteps = 12;

// Mesa's llvmpipe, built for the other processor, rounds the weights of its
// texture filtering differently: the turned background comes out up to 3
// apart where its texture is shrunk (640x480), 1 at the other sizes; the
// line and the logo come out alike. A fault of the port (the logo elsewhere,
// the line moved, colours swapped) is well beyond that.
const int kTolerance = 4;

// How far the two pictures are apart: the channel values that differ, and by
// how much at most.
std::string Difference(const Image &a, const Image &b)
{
    if (a.width != b.width || a.height != b.height)
        return "sizes differ";
    long differing = 0;
    int largest = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) {
        const int d = abs(a.rgb[i] - b.rgb[i]);
        differing += d != 0;
        largest = std::max(largest, d);
    }
    return std::to_string(differing) + " of " + std::to_string(a.rgb.size()) +
           " channel values differ, by at most " + std::to_string(largest);
}

class Arm64Picture : public ::testing::TestWithParam<PictureCase> {};

// Both builds run side by side, each on its own X server of the same size.
TEST_P(Arm64Picture, IsTheAmd64Picture)
{
    const PictureCase &c = GetParam();
    harness::XServer ours, theirs;
    ASSERT_TRUE(harness::StartXvfb(&ours, c.screenWidth, c.screenHeight));
    ASSERT_TRUE(harness::StartXvfb(&theirs, c.screenWidth, c.screenHeight));
    harness::TempDir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"1500", "Doors open in %s"});
    harness::RunOptions options = harness::OnSharedDisplay(args, harness::DataDir());
    options.display = ours.display;
    options.fakeTimeFile = dir.File("clock");
    harness::RunOptions arm64 = UnderQemu(options);
    arm64.display = theirs.display;
    arm64.fakeTimeFile = dir.File("arm64-clock");

    Image expected, picture;
    auto amd64Run = std::async(std::launch::async, [&] {
        return harness::TakeSteppedPicture(options, "", kStart, kSteps, &expected);
    });
    const ::testing::AssertionResult arm64Run =
        harness::TakeSteppedPicture(arm64, kArm64FrameProbe, kStart, kSteps, &picture);
    const ::testing::AssertionResult amd64Taken = amd64Run.get();
    ASSERT_TRUE(amd64Taken) << "amd64";
    ASSERT_TRUE(arm64Run) << "arm64";
    const std::string difference = Difference(picture, expected);
    RecordProperty("difference", difference);
    printf("arm64 against amd64, %s: %s\n", c.name, difference.c_str());
    const std::string wrong = harness::CompareImages(picture, expected, kTolerance);
    EXPECT_EQ("", wrong) << "arm64 " << harness::SaveForInspection(picture, "arm64") << ", amd64 "
                         << harness::SaveForInspection(expected, "amd64");
    harness::StopXvfb(&ours);
    harness::StopXvfb(&theirs);
}

INSTANTIATE_TEST_SUITE_P(Cases, Arm64Picture, ::testing::ValuesIn(kPictureCases),
                         [](const ::testing::TestParamInfo<PictureCase> &info) { return info.param.name; });

// --------------------------------------------------------- command line

struct AnswerCase {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const AnswerCase kAnswerCases[] = {
    {"Help",        {"-h"}},
    {"BadTime",     {"2460", "%s"}},
    {"MissingFont", {"-w", "-f", "/nonexistent.ttf", "1500", "%s"}},
};
// clang-format on

class Arm64Answer : public ::testing::TestWithParam<AnswerCase> {};

// The same status and the same lines, the program's own path aside.
TEST_P(Arm64Answer, IsTheAmd64Answer)
{
    const harness::RunOptions options = harness::OnSharedDisplay(GetParam().args, harness::DataDir());
    std::string out, err, arm64Out, arm64Err;
    const int status = harness::Run(options, harness::kStepBudget, &out, &err);
    const int arm64Status = harness::Run(UnderQemu(options), harness::kStepBudget, &arm64Out, &arm64Err);
    EXPECT_EQ(status, arm64Status);
    const std::regex path("(" + std::string(COUNTDOWN_BINARY) + "|" + kArm64Program + ")");
    EXPECT_EQ(std::regex_replace(out, path, "countdown"), std::regex_replace(arm64Out, path, "countdown"));
    EXPECT_EQ(std::regex_replace(err, path, "countdown"), std::regex_replace(arm64Err, path, "countdown"));
    EXPECT_FALSE(out.empty() && err.empty()) << "no answer at all";
}

INSTANTIATE_TEST_SUITE_P(Cases, Arm64Answer, ::testing::ValuesIn(kAnswerCases),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) { return info.param.name; });

// ------------------------------------------------------- Debian package

using harness::RunTool;

// Makes a build's package in dir, with a Debian 13 user's umask, as the
// package test of this build does; *deb is its path.
::testing::AssertionResult MakePackage(const std::string &buildDir, const harness::TempDir &dir,
                                       std::string *deb)
{
    const mode_t umaskBefore = umask(0002);
    const ::testing::AssertionResult made =
        RunTool(COUNTDOWN_CPACK, {"-G", "DEB", "--config", buildDir + "/CPackConfig.cmake", "-B", dir.path},
                dir.path);
    umask(umaskBefore);
    if (!made)
        return made;
    glob_t found;
    if (glob(dir.File("countdown_*.deb").c_str(), 0, nullptr, &found) != 0)
        return ::testing::AssertionFailure() << "no package from " << buildDir;
    *deb = found.gl_pathv[0];
    const size_t count = found.gl_pathc;
    globfree(&found);
    if (count != 1)
        return ::testing::AssertionFailure() << count << " packages from " << buildDir;
    return ::testing::AssertionSuccess();
}

// A package's files, one a line: mode, owner, path and where a link points
// (dpkg-deb -c without the sizes and dates).
std::string Contents(const std::string &deb, const std::string &dir)
{
    std::string listing;
    if (!RunTool(COUNTDOWN_DPKG_DEB, {"-c", deb}, dir, &listing))
        return "";
    return std::regex_replace(listing, std::regex("^(\\S+) (\\S+) +[0-9]+ \\S+ \\S+ ", std::regex::multiline),
                              "$1 $2 ");
}

std::string Field(const std::string &deb, const char *name, const std::string &dir)
{
    std::string value;
    RunTool(COUNTDOWN_DPKG_DEB, {"-f", deb, name}, dir, &value);
    return value;
}

// The packages a Depends field names, without their versions, which are each
// architecture's own (the libraries' symbols came in at different versions).
std::string Names(const std::string &depends)
{
    return std::regex_replace(depends, std::regex(" *\\([^)]*\\)"), "");
}

// ELF's machine number of the program in the unpacked package.
int Machine(const std::string &program)
{
    const std::string header = ReadAll(program).substr(0, 20);
    if (header.size() < 20 || header.compare(0, 4, std::string("\x7f") + "ELF") != 0)
        return -1;
    return (uint8_t)header[18] | (uint8_t)header[19] << 8;  // little-endian, as both are
}

const int kElfMachineAarch64 = 183;

// countdown_VERSION_arm64.deb: this build's files with an aarch64 program,
// this build's dependencies as dpkg-shlibdeps found them on the arm64
// libraries, and lintian has nothing to say, as on this build's package.
TEST(Arm64Package, HoldsTheFilesAndDependsOnTheArm64Libraries)
{
    harness::TempDir ours, theirs;
    std::string deb, arm64Deb;
    ASSERT_TRUE(MakePackage(COUNTDOWN_BUILD_DIR, ours, &deb));
    ASSERT_TRUE(MakePackage(kArm64Dir, theirs, &arm64Deb));
    const std::string name = deb.substr(deb.rfind('/') + 1);
    EXPECT_EQ(std::regex_replace(name, std::regex("_[^_]+\\.deb$"), "_arm64.deb"),
              arm64Deb.substr(arm64Deb.rfind('/') + 1));
    EXPECT_EQ("arm64\n", Field(arm64Deb, "Architecture", theirs.path));

    const std::string contents = Contents(deb, ours.path);
    EXPECT_NE("", contents);
    EXPECT_EQ(contents, Contents(arm64Deb, theirs.path));
    const std::string depends = Field(deb, "Depends", ours.path);
    const std::string arm64Depends = Field(arm64Deb, "Depends", theirs.path);
    EXPECT_NE("", depends);
    EXPECT_EQ(Names(depends), Names(arm64Depends)) << "amd64: " << depends << "arm64: " << arm64Depends;
    printf("Depends of the amd64 package: %sDepends of the arm64 package: %s", depends.c_str(),
           arm64Depends.c_str());

    ASSERT_TRUE(RunTool(COUNTDOWN_DPKG_DEB, {"-x", arm64Deb, "unpacked"}, theirs.path));
    EXPECT_EQ(kElfMachineAarch64, Machine(theirs.File("unpacked/usr/libexec/countdown/countdown")));

    if (std::string(COUNTDOWN_LINTIAN).empty()) {
        GTEST_SKIP() << "lintian is not installed (Debian: lintian)";
    }
    std::string report;
    EXPECT_TRUE(RunTool(COUNTDOWN_LINTIAN, {"--fail-on", "error,warning", "-I", "-E", "--pedantic", arm64Deb},
                        theirs.path, &report));
    EXPECT_FALSE(std::regex_search(report, std::regex("(^|\\n)[EW]: "))) << report;
}

}  // namespace
