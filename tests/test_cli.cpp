// The command line of the real binary: every case ends before SDL starts, so
// only the exit status and the exact standard output are looked at.
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "time_cases.h"

namespace {

// Builds the full help text, which the tests compare byte for byte, so a change to the program's
// wording, spacing or option list has to be made here as well. The program puts the name it was
// run under in the first line; the tests pass COUNTDOWN_BINARY for it.
std::string UsageText(const std::string &argv0)
{
    return "Usage: " + argv0 +
           " [options] TIME DISPLAY-STRING\n"
           "\n"
           "Displays the text DISPLAY-STRING until the specified time TIME is reached.\n"
           "TIME must be a 4-digit 24-hour time (e.g. 1500 for 3:00pm).  If\n"
           "DISPLAY-STRING contains the string %s, it is replaced by a timer\n"
           "that counts down the time remaining until TIME.\n"
           "\n"
           "Options:\n"
           "  -h, --help            Display this information\n"
           "  -w, --windowed        Run in windowed mode (default fullscreen)\n"
           "  -s, --size=SIZE       Use SIZE for window size (e.g. 640x480)\n"
           "  -f, --font=FONT       Use FONT for text font (TTF filename)\n"
           "  -z, --font-size=SIZE  Use font size of SIZE\n";
}

// A row gives one command line and what must come of it. The usage text is not part of the row,
// because the test appends it to every message; a run that ends without usage, such as a plain
// --version, therefore belongs in the Version suite below.
struct CliCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *name;
    // The arguments after the program name. Each element is one argument, white space included:
    // "15 00" is a single TIME with a space inside, not two arguments.
    std::vector<std::string> args;
    // Carries its own newline, since the test puts nothing between it and the usage text. It is
    // empty for help and for getopt_long's errors, where usage is all that standard output gets.
    std::string message;  // printed before the usage text
    // 0 just for the rows where help is reached before any error: "-h -s 800" gives 0, while "-s
    // 800 -h" gives 1.
    int status;
    bool getoptDiagnostic;  // getopt_long reports on stderr itself
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CliCase. Without it a failure would show the row as raw bytes.
void PrintTo(const CliCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const CliCase kCases[] = {
    // Help, and the order in which options are acted on.
    {"Help", {"-h"}, "", 0, false},
    {"HelpLong", {"--help"}, "", 0, false},
    {"HelpWithArguments", {"1500", "%s", "-h"}, "", 0, false},
    {"InvalidSizeBeforeHelp", {"-s", "800", "-h"}, "Invalid window size: 800\n", 1, false},
    {"InvalidSizeAfterHelp", {"-h", "-s", "800"}, "", 0, false},
    // Window sizes.
    {"SizeZeroWidth", {"-s", "0x600", "1500", "%s"}, "Invalid window size: 0x600\n", 1, false},
    {"SizeNegativeHeight", {"--size=800x-1", "1500", "%s"}, "Invalid window size: 800x-1\n", 1, false},
    {"SizeZeroHeight", {"-s", "800x0", "1500", "%s"}, "Invalid window size: 800x0\n", 1, false},
    {"SizeBeyondInt", {"-w", "-s", "99999999999x600", "1500", "%s"}, "Invalid window size: 99999999999x600\n", 1, false},
    {"ValidSizePassesToNextCheck", {"-s", "800x600", "1500"}, "Missing required DISPLAY-STRING\n", 1, false},
    {"ValidSizeWindowed", {"-w", "-s", "800x600", "1500", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    // Font sizes; options may follow the positional arguments.
    {"FontSizeZero", {"1500", "-z", "0", "%s"}, "Invalid font size: 0\n", 1, false},
    {"FontSizeNegative", {"-z", "-3", "1500", "%s"}, "Invalid font size: -3\n", 1, false},
    {"FontSizeNotANumber", {"--font-size=abc", "1500", "%s"}, "Invalid font size: abc\n", 1, false},
    {"FontSizeBeyondInt", {"-z", "99999999999", "1500", "%s"}, "Invalid font size: 99999999999\n", 1, false},
    {"OptionCheckedBeforeCount", {"-z", "0", "a", "b", "c"}, "Invalid font size: 0\n", 1, false},
    // Number of positional arguments.
    {"ThreeArguments", {"1500", "%s", "C"}, "Unknown options: C\n", 1, false},
    {"FourArguments", {"1500", "%s", "C", "D"}, "Unknown options: C D\n", 1, false},
    {"OneArgument", {"1500"}, "Missing required DISPLAY-STRING\n", 1, false},
    {"CountCheckedBeforeTime", {"2400"}, "Missing required DISPLAY-STRING\n", 1, false},
    {"NoArguments", {}, "Missing required TIME and DISPLAY-STRING\n", 1, false},
    {"OnlyOptions", {"-w", "-z", "20"}, "Missing required TIME and DISPLAY-STRING\n", 1, false},
    // TIME.
    {"TimeMinute60", {"960", "%s"}, "Invalid TIME: 960\n", 1, false},
    {"TimeHour24", {"2400", "%s"}, "Invalid TIME: 2400\n", 1, false},
    {"TimeNotANumber", {"abc", "%s"}, "Invalid TIME: abc\n", 1, false},
    {"TimeBeyondInt", {"99999999999", "%s"}, "Invalid TIME: 99999999999\n", 1, false},
    {"TimeNegativeAfterMarker", {"--", "-5", "%s"}, "Invalid TIME: -5\n", 1, false},
    {"TimeNegativeIsAnOption", {"-5", "%s"}, "", 1, true},
    {"TimeCheckedBeforeDisplayString", {"2400", "no time"}, "Invalid TIME: 2400\n", 1, false},
    // TIME as people write it: digits, perhaps with a colon before the last
    // two, white space around them and a sign. An accepted TIME shows as the
    // display string's check, which comes next.
    {"TimeFourDigits", {"1500", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    {"TimeThreeDigits", {"930", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    {"TimeOneDigit", {"5", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    {"TimeWithColon", {"15:00", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    {"TimeWithColonOneHourDigit", {"9:30", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    {"TimeWithColonMidnight", {"0:00", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    {"TimeInWhiteSpace", {" \t15:00 \n", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    // A leading "+" makes a duration: no sign before a clock time.
    {"TimePlusSign", {"+9:30", "%s"}, "Invalid TIME: +9:30\n", 1, false},
    {"TimePlusSignNoUnit", {"+10", "%s"}, "Invalid TIME: +10\n", 1, false},
    {"TimePlusZero", {"+0", "%s"}, "Invalid TIME: +0\n", 1, false},
    {"DurationAfterMarker", {"--", "+10m", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    {"DurationCheckedBeforeDisplayString", {"+10m10m", "no time"}, "Invalid TIME: +10m10m\n", 1, false},
    {"TimeAmPm", {"3pm", "%s"}, "Invalid TIME: 3pm\n", 1, false},
    {"TimeSpaceInside", {"15 00", "%s"}, "Invalid TIME: 15 00\n", 1, false},
    {"TimeTrailingLetter", {"1500x", "%s"}, "Invalid TIME: 1500x\n", 1, false},
    {"TimeOneMinuteDigit", {"15:0", "%s"}, "Invalid TIME: 15:0\n", 1, false},
    {"TimeThreeMinuteDigits", {"1:500", "%s"}, "Invalid TIME: 1:500\n", 1, false},
    {"TimeNoHours", {":30", "%s"}, "Invalid TIME: :30\n", 1, false},
    {"TimeWithSeconds", {"15:00:00", "%s"}, "Invalid TIME: 15:00:00\n", 1, false},
    {"TimeSpaceAfterColon", {"15: 00", "%s"}, "Invalid TIME: 15: 00\n", 1, false},
    {"TimeWithColonHour24", {"24:00", "%s"}, "Invalid TIME: 24:00\n", 1, false},
    {"TimeWithColonMinute60", {"9:60", "%s"}, "Invalid TIME: 9:60\n", 1, false},
    {"TimeNegativeWithColon", {"--", "-0:05", "%s"}, "Invalid TIME: -0:05\n", 1, false},
    {"TimeWithFullStop", {"15.00", "%s"}, "Invalid TIME: 15.00\n", 1, false},
    // DISPLAY-STRING.
    {"DisplayStringWithoutPlaceholder", {"1500", "no time"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    {"DisplayStringLonePercent", {"1500", "50% s"}, "DISPLAY-STRING missing %s for time left\n", 1, false},
    // getopt_long's own errors.
    {"MissingOptionArgument", {"1500", "%s", "-s"}, "", 1, true},
    {"UnknownOption", {"-x", "1500", "%s"}, "", 1, true},
    {"VersionWithValue", {"--version=1"}, "", 1, true},
    {"InvalidSizeBeforeVersion", {"-s", "800", "--version"}, "Invalid window size: 800\n", 1, false},
    {"HelpBeforeVersion", {"-h", "--version"}, "", 0, false},
};
// clang-format on

class CommandLine : public ::testing::TestWithParam<CliCase> {};

// Runs one row and checks status, standard output and standard error with EXPECT, not ASSERT, so
// that a wrong status still leaves the output differences in the report.
TEST_P(CommandLine, PrintsMessageAndUsageThenExits)
{
    const CliCase &c = GetParam();
    harness::RunOptions options;
    options.args = c.args;
    std::string out, err;
    const int status = harness::Run(options, harness::kStepBudget, &out, &err);
    EXPECT_EQ(c.status, status) << "stderr:\n" << err;
    // One comparison of the whole output proves the order as well as the text: for the single
    // argument 1500 it must be "Missing required DISPLAY-STRING", a newline, then the usage, with
    // nothing before, between or after.
    EXPECT_EQ(c.message + UsageText(COUNTDOWN_BINARY), out);
    // The wording of getopt_long's diagnostics belongs to the C library, so they need only be
    // there. In the other rows standard error must stay empty, as the program's own messages go to
    // standard output.
    if (c.getoptDiagnostic)
        EXPECT_FALSE(err.empty()) << "getopt_long names the problem on stderr";
    else
        EXPECT_EQ("", err);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CliCase> &info) { return info.param.name; });

// One TIME of each kind in time_cases.h, given to the program: a good one
// passes on to the display string's check, a bad one is named.
class TimeOfKind : public ::testing::TestWithParam<time_cases::Kind> {};

// The display string has no %s, so even a good TIME ends in an error before any window opens.
// Status 1 is thus expected for both outcomes, and the message alone tells an accepted TIME from a
// refused one.
TEST_P(TimeOfKind, IsAcceptedOrNamed)
{
    using time_cases::Kind;
    const Kind kind = GetParam();
    const time_cases::TimeCase *c = nullptr;
    // The !c test keeps the first row of the kind; later rows of the same kind are not run here.
    for (const time_cases::TimeCase &row : time_cases::kTimeCases)
        if (!c && row.kind == kind)
            c = &row;
    // Has to be an ASSERT, because c is dereferenced below. It fails when the table has no row of
    // this kind.
    ASSERT_NE(nullptr, c);
    // Any kind not named here is expected to be refused, so a new kind of valid TIME must be added
    // to this condition.
    const bool good = kind == Kind::kClockTime || kind == Kind::kDuration;
    harness::RunOptions options;
    // The "--" ends the options, so a TIME that starts with a minus sign is read as TIME. Without
    // it "-5" would be taken for an unknown option, as in TimeNegativeIsAnOption.
    options.args = {"--", c->time, "no time"};
    std::string out, err;
    EXPECT_EQ(1, harness::Run(options, harness::kStepBudget, &out, &err)) << err;
    const std::string message =
        good ? "DISPLAY-STRING missing %s for time left\n" : "Invalid TIME: " + std::string(c->time) + "\n";
    EXPECT_EQ(message + UsageText(COUNTDOWN_BINARY), out) << "TIME \"" << c->time << "\"";
    EXPECT_EQ("", err);
}

// The kinds are listed by hand: one added to time_cases.h is not run until it is added here too.
INSTANTIATE_TEST_SUITE_P(Kinds, TimeOfKind,
                         ::testing::Values(time_cases::Kind::kClockTime, time_cases::Kind::kDuration,
                                           time_cases::Kind::kBadClockTime, time_cases::Kind::kBadDuration),
                         [](const ::testing::TestParamInfo<time_cases::Kind> &info) {
                             return std::string(time_cases::KindName(info.param));
                         });

// The version as dist/changelog's latest entry gives it, "countdown (0.1.0) ...".
std::string ChangelogVersion()
{
    // A file that cannot be opened raises no error here: the line stays empty, the pattern finds
    // nothing and the result is an empty string, which the caller must check.
    std::ifstream changelog(COUNTDOWN_TEST_DIR "/../dist/changelog");
    std::string line;
    std::getline(changelog, line);
    std::smatch match;
    // The group takes what stands between the parentheses, so "countdown (0.1.0) ..." gives
    // "0.1.0". The match points into line, and str() makes the copy that outlives it.
    return std::regex_search(line, match, std::regex("^countdown \\(([^)]+)\\) ")) ? match[1].str() : "";
}

// Holds no expected result, because all rows share one: status 0 and the version line alone.
struct VersionCase {
    const char *name;
    // Covers a prefix that getopt_long completes ("--vers"), an option after the positional
    // arguments, and a bad TIME of 2400 that must go unnoticed because --version ends the run
    // first.
    std::vector<std::string> args;
};

void PrintTo(const VersionCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const VersionCase kVersionCases[] = {
    {"Alone", {"--version"}},
    {"Abbreviated", {"--vers"}},
    {"BeforeHelp", {"--version", "-h"}},
    {"AfterTheArguments", {"1500", "%s", "--version"}},
    {"BeforeABadTime", {"--version", "2400", "%s"}},
};
// clang-format on

class Version : public ::testing::TestWithParam<VersionCase> {};

// --version prints one line, the version the changelog and the package carry,
// and ends the run with 0 where it stands among the options.
TEST_P(Version, PrintsTheChangelogsVersion)
{
    const std::string version = ChangelogVersion();
    // Stops here if the changelog could not be read or its first line has another form, so that
    // the output is not compared with a line lacking its version.
    ASSERT_NE("", version);
    harness::RunOptions options;
    options.args = GetParam().args;
    std::string out, err;
    EXPECT_EQ(0, harness::Run(options, harness::kStepBudget, &out, &err)) << err;
    EXPECT_EQ("countdown " + version + "\n", out);
    EXPECT_EQ("", err);
}

INSTANTIATE_TEST_SUITE_P(Cases, Version, ::testing::ValuesIn(kVersionCases),
                         [](const ::testing::TestParamInfo<VersionCase> &info) { return info.param.name; });

// Writes to /dev/full fail with "no space left", which stands in for a full disk without filling
// one.
TEST(VersionUnwritable, GivesStatusOne)
{
    harness::RunOptions options;
    options.program = "/bin/sh";
    // With sh -c, the argument after the command string becomes $0, so the binary's path needs no
    // quoting of its own. The exec replaces the shell with the program, whose status and standard
    // error are then the ones checked.
    options.args = {"-c", "exec \"$0\" --version >/dev/full", COUNTDOWN_BINARY};
    std::string out, err;
    EXPECT_EQ(1, harness::Run(options, harness::kStepBudget, &out, &err)) << err;
    EXPECT_EQ("PrintVersion: cannot write to standard output: No space left on device\n", err);
}

// Help that cannot be written is no success: with standard output on a full
// device the status is 1, and standard error says why.
TEST(Help, UnwritableStandardOutputGivesStatusOne)
{
    harness::RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "exec \"$0\" -h >/dev/full", COUNTDOWN_BINARY};
    std::string out, err;
    // The same option gives 0 in the Help row above, where output can be written, so the failed
    // write is what makes the difference.
    EXPECT_EQ(1, harness::Run(options, harness::kStepBudget, &out, &err)) << err;
    // The message starts with "Usage:" here and with "PrintVersion:" in the version test; the rest
    // is the same, ending in the system's text for the error.
    EXPECT_EQ("Usage: cannot write to standard output: No space left on device\n", err);
}

}  // namespace
