// countdown as users get it: the build installed with cmake --install under a
// temporary prefix, and its launcher (bin/countdown) run from directories
// that have nothing to do with the build; the manual page; the Debian package
// that cpack makes.
#include <glob.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using harness::Image;

// An installation of the build tree under a prefix of its own.
struct Installed {
    harness::TempDir prefix;
    std::string Launcher() const
    {
        return prefix.File("bin/countdown");
    }
    std::string Program() const
    {
        return prefix.File("libexec/countdown/countdown");
    }
};

using harness::RunTool;

::testing::AssertionResult Install(Installed *installed)
{
    return RunTool(COUNTDOWN_CMAKE, {"--install", COUNTDOWN_BUILD_DIR, "--prefix", installed->prefix.path},
                   installed->prefix.path);
}

// A windowed run of the launcher from dir, on the real clock: libfaketime
// preloaded into the launcher would sit in its helpers (getopt) too.
harness::RunOptions LauncherRun(const Installed &installed, std::vector<std::string> args,
                                const std::string &dir)
{
    args.insert(args.end(), {"-w", "-z", "20", "1500", "%s"});
    harness::RunOptions options = harness::OnSharedDisplay(args, dir);
    options.program = installed.Launcher();
    return options;
}

// The share of points, spread over the picture above the countdown line, at
// which check holds.
template <typename Check> double ShareOfSamples(const Image &shot, Check check)
{
    int hits = 0, samples = 0;
    for (int y = 8; y < shot.height - 120; y += 37)
        for (int x = 8; x < shot.width - 8; x += 37, samples++)
            hits += check(shot.At(x, y));
    return samples ? (double)hits / samples : 0;
}

bool Grey(const uint8_t *p)
{
    return abs(p[0] - p[1]) <= 3 && abs(p[1] - p[2]) <= 3;
}

// The installed background is a grey image: a drawn frame shows grey nearly
// all over (the logo, at its random place, covers a few points), and not
// black all over.
bool ShowsInstalledSet(const Image &shot)
{
    return ShareOfSamples(shot, Grey) >= 0.8 &&
           ShareOfSamples(shot, [](const uint8_t *p) { return p[0] + p[1] + p[2] == 0; }) < 1;
}

// ------------------------------------------------ from an unrelated directory

struct EndCase {
    const char *name;
    std::function<bool(const harness::RunOptions &, const harness::Child &, const harness::WindowInfo &)> end;
};

void PrintTo(const EndCase &c, std::ostream *os)
{
    *os << c.name;
}

// The launcher replaces itself with the program, so a signal sent to the
// process it started reaches the program, which quits with 0.
// clang-format off
const EndCase kEndCases[] = {
    {"Escape",
     [](const harness::RunOptions &o, const harness::Child &, const harness::WindowInfo &w) { return harness::SendKey(o.display, w, "Escape"); }},
    {"Sigterm", [](const harness::RunOptions &, const harness::Child &c, const harness::WindowInfo &) { return kill(c.pid, SIGTERM) == 0; }},
};
// clang-format on

class FromAnyDirectory : public ::testing::TestWithParam<EndCase> {};

TEST_P(FromAnyDirectory, ShowsTheInstalledSetAndEndsWithZero)
{
    Installed installed;
    ASSERT_TRUE(Install(&installed));
    harness::TempDir elsewhere;
    const harness::RunOptions options = LauncherRun(installed, {}, elsewhere.path);
    harness::Child child;
    harness::WindowInfo window;
    EXPECT_TRUE(harness::LaunchShowing(options, &child, &window,
                                       harness::Showing(ShowsInstalledSet, "installed set"), "installed"));
    ASSERT_TRUE(GetParam().end(options, child, window));
    std::string out, err;
    EXPECT_EQ(0, harness::Wait(&child, harness::kStepBudget, &out, &err)) << err;
    EXPECT_TRUE(harness::NoErrorReports(err));
}

INSTANTIATE_TEST_SUITE_P(Cases, FromAnyDirectory, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase> &info) { return info.param.name; });

// ----------------------------------------------------------- relative font

struct FontCase {
    const char *name;
    std::vector<std::string> args;  // naming fonts/Mine.ttf below the caller's directory
};

void PrintTo(const FontCase &c, std::ostream *os)
{
    *os << c.name;
}

const FontCase kFontCases[] = {
    {"Separate", {"-f", "fonts/Mine.ttf"}},
    {"Attached", {"-ffonts/Mine.ttf"}},
    {"InACluster", {"-wf", "fonts/Mine.ttf"}},
    {"Long", {"--font", "fonts/Mine.ttf"}},
    {"LongWithEquals", {"--font=fonts/Mine.ttf"}},
    {"LaterOneCounts", {"-f", "/nonexistent.ttf", "--font", "./fonts/Mine.ttf"}},
};

class RelativeFont : public ::testing::TestWithParam<FontCase> {};

// A caller's directory with its own font, fonts/Mine.ttf.
::testing::AssertionResult MakeCallerWithFont(const harness::TempDir &caller)
{
    if (mkdir(caller.File("fonts").c_str(), 0755) != 0 ||
        !harness::CopyFile(harness::DefaultFont(), caller.File("fonts/Mine.ttf")))
        return ::testing::AssertionFailure() << "no font in " << caller.path;
    return ::testing::AssertionSuccess();
}

// The run draws its picture, so its font was found, and quits on Escape.
void ExpectDrawsAndQuits(const harness::RunOptions &options)
{
    harness::Child child;
    harness::WindowInfo window;
    EXPECT_TRUE(
        harness::LaunchShowing(options, &child, &window, harness::Showing(harness::Drawn, "picture"), "font"))
        << "status " << child.status << ", stderr:\n"
        << child.err;
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

// The program runs in the installed data directory, where no fonts/Mine.ttf
// exists: it starts only when the launcher made the path absolute.
TEST_P(RelativeFont, MeansTheCallersFile)
{
    Installed installed;
    ASSERT_TRUE(Install(&installed));
    harness::TempDir caller;
    ASSERT_TRUE(MakeCallerWithFont(caller));
    const harness::RunOptions options = LauncherRun(installed, GetParam().args, caller.path);
    ExpectDrawsAndQuits(options);
}

INSTANTIATE_TEST_SUITE_P(Cases, RelativeFont, ::testing::ValuesIn(kFontCases),
                         [](const ::testing::TestParamInfo<FontCase> &info) { return info.param.name; });

// ------------------------------------------------------ the option grammar

// Options by the name getopt reads them under ("-s", "--size"), each with the
// colons of its kind: "" for none, ":" for a value, "::" for an optional one.
using Grammar = std::map<std::string, std::string>;

std::string Describe(const Grammar &grammar)
{
    std::string text;
    for (const auto &option : grammar)
        text += " " + option.first + option.second;
    return text;
}

// The options the installed launcher reads the command line with.
::testing::AssertionResult LauncherGrammar(const Installed &installed, Grammar *grammar)
{
    std::string out;
    ::testing::AssertionResult ran = RunTool(
        "/bin/bash",
        {"-c", ". \"$1\" && printf '%s\\n%s\\n' \"$countdown_short_options\" \"$countdown_long_options\"",
         "bash", installed.Launcher()},
        installed.prefix.path, &out);
    if (!ran)
        return ran;
    std::smatch lines;
    if (!std::regex_match(out, lines, std::regex("([^\n]*)\n([^\n]*)\n")))
        return ::testing::AssertionFailure() << "no option tables in the launcher:\n" << out;
    const std::string shortOptions = lines[1], longOptions = lines[2];
    for (size_t i = 0; i < shortOptions.size(); i++) {
        const size_t colons = shortOptions.find_first_not_of(':', i + 1);
        const size_t end = colons == std::string::npos ? shortOptions.size() : colons;
        (*grammar)["-" + shortOptions.substr(i, 1)] = shortOptions.substr(i + 1, end - i - 1);
        i = end - 1;
    }
    const std::regex entry("([^,:]+)(:*)");
    for (std::sregex_iterator it(longOptions.begin(), longOptions.end(), entry), end; it != end; ++it)
        (*grammar)["--" + (*it)[1].str()] = (*it)[2];
    return ::testing::AssertionSuccess();
}

// What the program's getopt_long says to args on standard error, in the C locale.
std::string Diagnostic(const std::string &program, std::vector<std::string> args)
{
    harness::RunOptions options;
    options.program = program;
    options.args = std::move(args);
    options.env = {"LC_ALL=C"};
    std::string out, err;
    harness::Run(options, harness::kStepBudget, &out, &err);
    return err;
}

// Whether text holds pattern; group, if given, gets its first group.
bool Says(const std::string &text, const std::string &pattern, std::string *group = nullptr)
{
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern)))
        return false;
    if (group)
        *group = match[1];
    return true;
}

// The kind of a long option the program knows, from its answers to the
// option without and with a value.
std::string LongOptionKind(const std::string &program, const std::string &name)
{
    if (Says(Diagnostic(program, {name}), "requires an argument"))
        return ":";
    return Says(Diagnostic(program, {name + "=x"}), "doesn't allow an argument") ? "" : "::";
}

const char kProbeCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The options the program itself takes, from its answers alone: each letter
// or digit given as a short option, as the last argument, is refused,
// answered with a call for a value, or taken; given as the start of a long
// option it is unrecognised, ambiguous (getopt_long lists the options it
// starts), or names one option, which the call for a value or the refusal
// of one (--x=x) spells out in full. An optional value of a short option
// passes for none.
Grammar ProgramGrammar(const std::string &program)
{
    Grammar grammar;
    std::vector<std::string> longNames;
    for (const char *c = kProbeCharacters; *c; c++) {
        const std::string letter(1, *c);
        const std::string shortAnswer = Diagnostic(program, {"-" + letter});
        if (!Says(shortAnswer, "invalid option"))
            grammar["-" + letter] = Says(shortAnswer, "requires an argument") ? ":" : "";
        const std::string answer = Diagnostic(program, {"--" + letter});
        std::string named;
        if (Says(answer, "unrecognized option"))
            continue;
        if (Says(answer, "is ambiguous; possibilities:(.*)", &named)) {
            const std::string list = named;
            const std::regex quoted("'(--[^']+)'");
            for (std::sregex_iterator it(list.begin(), list.end(), quoted), end; it != end; ++it)
                longNames.push_back((*it)[1]);
        } else if (Says(answer, "option '(--[^']+)' requires an argument", &named) ||
                   Says(Diagnostic(program, {"--" + letter + "=x"}), "option '(--[^']+)' doesn't allow",
                        &named)) {
            longNames.push_back(named);
        } else {
            longNames.push_back("--" + letter + "...");  // one with an optional value
        }
    }
    for (const std::string &name : longNames)
        grammar[name] = LongOptionKind(program, name);
    return grammar;
}

// One table of options: the launcher reads the command line with exactly the
// options the installed program takes, short and long, each with its kind.
TEST(LauncherOptions, AreThePrograms)
{
    Installed installed;
    ASSERT_TRUE(Install(&installed));
    Grammar launcher;
    ASSERT_TRUE(LauncherGrammar(installed, &launcher));
    const Grammar program = ProgramGrammar(installed.Program());
    EXPECT_FALSE(program.empty());
    EXPECT_EQ(Describe(program), Describe(launcher)) << "the program's options, then the launcher's";
}

// What a run with an option comes to.
enum class Ends {
    kShowing,  // the picture, with the caller's font
    kUsage,    // the usage text and status 0, before any file is read
    kVersion,  // "countdown VERSION" and status 0, before any file is read
};

// Each option the program takes, given before a relative font.
struct OptionCase {
    const char *name;
    const char *option;             // as the program's grammar names it
    std::vector<std::string> args;  // the option as given, with its value
    Ends ends;
};

void PrintTo(const OptionCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const OptionCase kOptionCases[] = {
    {"Help",         "-h",          {"-h"},                        Ends::kUsage},
    {"HelpLong",     "--help",      {"--help"},                    Ends::kUsage},
    {"Windowed",     "-w",          {"-w"},                        Ends::kShowing},
    {"WindowedLong", "--windowed",  {"--windowed"},                Ends::kShowing},
    {"Size",         "-s",          {"-s", "640x400"},             Ends::kShowing},
    {"SizeLong",     "--size",      {"--size=640x400"},            Ends::kShowing},
    {"Font",         "-f",          {"-f", "/nonexistent.ttf"},    Ends::kShowing},
    {"FontLong",     "--font",      {"--font", "nonexistent.ttf"}, Ends::kShowing},
    {"FontSize",     "-z",          {"-z", "30"},                  Ends::kShowing},
    {"FontSizeLong", "--font-size", {"--font-size", "30"},         Ends::kShowing},
    {"Version",      "--version",   {"--version"},                 Ends::kVersion},
};
// clang-format on

// Every option the program takes has its case.
TEST(OptionCases, CoverEveryOptionOfTheProgram)
{
    Installed installed;
    ASSERT_TRUE(Install(&installed));
    Grammar uncovered = ProgramGrammar(installed.Program());
    for (const OptionCase &c : kOptionCases)
        uncovered.erase(c.option);
    EXPECT_EQ("", Describe(uncovered)) << "options of the program without a case in kOptionCases";
}

class RelativeFontAfterOption : public ::testing::TestWithParam<OptionCase> {};

// As RelativeFont.MeansTheCallersFile, with the option before the font.
TEST_P(RelativeFontAfterOption, MeansTheCallersFile)
{
    const OptionCase &c = GetParam();
    Installed installed;
    ASSERT_TRUE(Install(&installed));
    harness::TempDir caller;
    ASSERT_TRUE(MakeCallerWithFont(caller));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-f", "fonts/Mine.ttf"});
    const harness::RunOptions options = LauncherRun(installed, args, caller.path);
    if (c.ends == Ends::kShowing) {
        ExpectDrawsAndQuits(options);
        return;
    }
    std::string out, err;
    EXPECT_EQ(0, harness::Run(options, harness::kStepBudget, &out, &err)) << err;
    if (c.ends == Ends::kUsage)
        EXPECT_EQ(0u, out.find("Usage: " + installed.Launcher() + " [options]")) << out;
    else
        EXPECT_TRUE(std::regex_match(out, std::regex("countdown [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, RelativeFontAfterOption, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase> &info) { return info.param.name; });

// ------------------------------------------------------- a set of one's own

struct SetCase {
    const char *name;
    const char *missing;  // file removed from the caller's set, or null
    bool ownSetShows;
};

void PrintTo(const SetCase &c, std::ostream *os)
{
    *os << c.name;
}

const SetCase kSetCases[] = {
    {"AllFourFilesAreUsed", nullptr, true},
    {"ThreeFilesAreNotASet", "vylogobox.obj", false},
};

// The caller's background is red: a quarter of it shows as (64, 0, 0).
bool ShowsOwnBackground(const Image &shot)
{
    return ShareOfSamples(
               shot, [](const uint8_t *p) { return abs(p[0] - 64) <= 4 && p[1] <= 4 && p[2] <= 4; }) == 1;
}

class OwnSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(OwnSet, InTheCurrentDirectory)
{
    const SetCase &c = GetParam();
    Installed installed;
    ASSERT_TRUE(Install(&installed));
    harness::TempDir show;
    ASSERT_TRUE(harness::WriteSceneFixture(show, Image(64, 64, 255, 0, 0)));
    if (c.missing) {
        ASSERT_EQ(0, unlink(show.File(c.missing).c_str()));
    }
    const harness::RunOptions options = LauncherRun(installed, {}, show.path);
    harness::Child child;
    harness::WindowInfo window;
    EXPECT_TRUE(harness::LaunchShowing(options, &child, &window,
                                       c.ownSetShows ? harness::Showing(ShowsOwnBackground, "own background")
                                                     : harness::Showing(ShowsInstalledSet, "installed set"),
                                       "set"));
    EXPECT_TRUE(harness::QuitWithEscape(options.display, window, &child));
}

INSTANTIATE_TEST_SUITE_P(Cases, OwnSet, ::testing::ValuesIn(kSetCases),
                         [](const ::testing::TestParamInfo<SetCase> &info) { return info.param.name; });

// ------------------------------------------------------------ command line

struct ArgsCase {
    const char *name;
    std::vector<std::string> args;
    int status;
};

void PrintTo(const ArgsCase &c, std::ostream *os)
{
    *os << c.name;
}

const ArgsCase kArgsCases[] = {
    {"Help", {"-h"}, 0},
    {"UnknownOption", {"-x", "1500", "%s"}, 1},
    // Refused by the program too, before any file is read.
    {"UnknownOptionBeforeRelativeFont", {"-x", "-f", "fonts/Mine.ttf", "1500", "%s"}, 1},
    {"AmbiguousLongOption", {"--f=x.ttf", "1500", "%s"}, 1},
    {"MissingOptionArgument", {"1500", "%s", "-s"}, 1},
    {"InvalidSize", {"-s", "800", "1500", "%s"}, 1},
    {"AbbreviatedLongOptions", {"--win", "--font-s", "0", "1500", "%s"}, 1},
    {"FontThenMissingDisplayString", {"-f", "x.ttf", "1500"}, 1},
    {"ExtraArguments", {"1500", "%s", "C", "D"}, 1},
    {"NegativeTimeAfterMarker", {"--", "-5", "%s"}, 1},
    {"OptionLookingSizeValue", {"-s", "-f", "1500", "%s"}, 1},
    {"DisplayStringWithoutPlaceholder", {"1500", "no time"}, 1},
};

std::string Replace(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

class LauncherArguments : public ::testing::TestWithParam<ArgsCase> {};

// Through the launcher the program prints what it prints when run itself,
// under the launcher's name, and ends with the same status.
TEST_P(LauncherArguments, GiveTheProgramsOwnAnswer)
{
    const ArgsCase &c = GetParam();
    Installed installed;
    ASSERT_TRUE(Install(&installed));
    harness::TempDir caller;
    harness::RunOptions options;
    options.args = c.args;
    options.cwd = caller.path;
    std::string out, err, directOut, directErr;
    options.program = installed.Program();
    EXPECT_EQ(c.status, harness::Run(options, harness::kStepBudget, &directOut, &directErr));
    options.program = installed.Launcher();
    EXPECT_EQ(c.status, harness::Run(options, harness::kStepBudget, &out, &err));
    EXPECT_EQ(Replace(directOut, installed.Program(), installed.Launcher()), out);
    EXPECT_EQ(Replace(directErr, installed.Program(), installed.Launcher()), err);
    EXPECT_NE(std::string::npos, out.find("Usage: " + installed.Launcher() + " [options]")) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, LauncherArguments, ::testing::ValuesIn(kArgsCases),
                         [](const ::testing::TestParamInfo<ArgsCase> &info) { return info.param.name; });

// Started through the PATH, as a shell starts it, the usage names it as typed.
TEST(LauncherName, OnThePathIsTheBareName)
{
    Installed installed;
    ASSERT_TRUE(Install(&installed));
    harness::RunOptions options;
    options.program = installed.Launcher();
    options.args = {"-h"};
    options.cwd = installed.prefix.path;
    const char *path = getenv("PATH");
    options.env = {"PATH=" + installed.prefix.File("bin") + ":" + (path ? path : "/usr/bin:/bin")};
    std::string out, err;
    EXPECT_EQ(0, harness::Run(options, harness::kStepBudget, &out, &err)) << err;
    EXPECT_EQ(0u, out.find("Usage: countdown [options] TIME DISPLAY-STRING\n")) << out;
}

// --------------------------------------------------------------- uninstall

// What the uninstall target does, on a manifest of this test's own (the
// install of a component writes one apart from the other tests' installs):
// no file or link is left, and no folder of countdown's own.
TEST(Uninstall, LeavesNothingOfItsOwn)
{
    Installed installed;
    ASSERT_TRUE(RunTool(
        COUNTDOWN_CMAKE,
        {"--install", COUNTDOWN_BUILD_DIR, "--prefix", installed.prefix.path, "--component", "Unspecified"},
        installed.prefix.path));
    std::string left;
    ASSERT_TRUE(RunTool("/usr/bin/find", {".", "!", "-type", "d"}, installed.prefix.path, &left));
    ASSERT_NE(std::string::npos, left.find("./share/countdown/tevrin_-_SMonohand.ttf")) << left;
    ASSERT_TRUE(RunTool(COUNTDOWN_CMAKE,
                        {"-DCOUNTDOWN_MANIFEST=" COUNTDOWN_BUILD_DIR "/install_manifest_Unspecified.txt",
                         "-P", COUNTDOWN_UNINSTALL},
                        installed.prefix.path));
    ASSERT_TRUE(RunTool("/usr/bin/find", {".", "!", "-type", "d", "-o", "-name", "countdown"},
                        installed.prefix.path, &left));
    EXPECT_EQ("", left);
}

// ------------------------------------------------------ the documents' commands

std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The manual page's examples: each .EX/.EE block of its EXAMPLES, as a reader
// types it (groff's \- is a hyphen).
std::vector<std::string> ManPageExamples(const std::string &page)
{
    const size_t begin = page.find("\n.SH EXAMPLES\n");
    const std::string section = page.substr(begin, page.find("\n.SH ", begin + 1) - begin);
    std::vector<std::string> blocks;
    const std::regex example("\n\\.EX\n([\\s\\S]*?)\n\\.EE\n");
    for (std::sregex_iterator it(section.begin(), section.end(), example), end; it != end; ++it)
        blocks.push_back(Replace((*it)[1], "\\-", "-"));
    return blocks;
}

// The README's blocks of commands (indented four spaces), each line a command.
std::vector<std::vector<std::string>> ReadmeBlocks(const std::string &readme)
{
    std::vector<std::vector<std::string>> blocks;
    std::istringstream lines(readme);
    bool inBlock = false;
    for (std::string line, before; std::getline(lines, line); before = line) {
        const bool code = line.compare(0, 4, "    ") == 0 && (inBlock || before.empty());
        if (code && !inBlock)
            blocks.emplace_back();
        if (code)
            blocks.back().push_back(line.substr(4));
        inBlock = code;
    }
    return blocks;
}

// Whether a line of the commands starts countdown: as a command of its own
// or after && ; or |, perhaps after NAME=VALUE settings.
bool RunsCountdown(const std::string &commands)
{
    static const std::regex kCountdown("(^|&&|;|\\|)\\s*([A-Za-z_][A-Za-z0-9_]*=\\S*\\s+)*countdown(\\s|$)",
                                       std::regex::multiline);
    return std::regex_search(commands, kCountdown);
}

// The README's commands for a countdown once installed: its blocks with a
// line that runs countdown, without the lines that build, install or need
// something the test has no use for (a Wayland compositor, the clone).
std::vector<std::string> ReadmeCommands(const std::string &readme)
{
    static const std::regex kLeftOut("^(sudo|cmake|scripts/|git|\\(cd)|wayland");
    std::vector<std::string> commands;
    for (const std::vector<std::string> &block : ReadmeBlocks(readme)) {
        std::string kept;
        for (const std::string &line : block)
            if (!std::regex_search(line, kLeftOut))
                kept += line + "\n";
        if (RunsCountdown(kept))
            commands.push_back(kept);
    }
    return commands;
}

struct DocumentCase {
    const char *name;
    const char *path;
    std::function<std::vector<std::string>(const std::string &)> commands;
    size_t least;  // blocks found at least: the reading has not gone wrong
};

void PrintTo(const DocumentCase &c, std::ostream *os)
{
    *os << c.name;
}

// clang-format off
const DocumentCase kDocumentCases[] = {
    {"ManPage", COUNTDOWN_MAN_PAGE, ManPageExamples, 6},
    {"Readme", COUNTDOWN_README, ReadmeCommands, 5},
};
// clang-format on

class DocumentCommands : public ::testing::TestWithParam<DocumentCase> {};

// What the manual page's examples and the README show a reader runs as
// written after the README's install, under /usr/local (here a prefix of
// the test's own), from a folder holding the pictures and fonts they name,
// with a home of its own: each countdown draws its picture and ends with 0
// on Escape, any other command ends with 0. The Debian package's
// /usr/share/countdown is not what that install makes.
TEST_P(DocumentCommands, WorkAfterTheInstall)
{
    const DocumentCase &c = GetParam();
    const std::vector<std::string> blocks = c.commands(ReadText(c.path));
    EXPECT_LE(c.least, blocks.size()) << c.path;
    Installed installed;
    ASSERT_TRUE(Install(&installed));
    for (const std::string &block : blocks) {
        SCOPED_TRACE("commands:\n" + block);
        EXPECT_EQ(std::string::npos, block.find("/usr/share/countdown"))
            << "not made by the README's install";
        harness::TempDir caller, home;
        ASSERT_TRUE(harness::WritePNG(caller.File("party.png"), Image(64, 64, 255, 0, 0)));
        ASSERT_TRUE(harness::WritePNG(caller.File("poster.png"), Image(64, 64, 0, 0, 255)));
        harness::RunOptions options = harness::OnSharedDisplay(
            {"-e", "-c", Replace(block, "/usr/local/", installed.prefix.path + "/")}, caller.path);
        options.program = "/bin/bash";
        const char *path = getenv("PATH");
        options.env = {"HOME=" + home.path,
                       "PATH=" + installed.prefix.File("bin") + ":" + (path ? path : "/usr/bin:/bin")};
        if (!RunsCountdown(block)) {
            std::string out, err;
            EXPECT_EQ(0, harness::Run(options, harness::kStepBudget, &out, &err)) << out << err;
            continue;
        }
        ExpectDrawsAndQuits(options);
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentCommands, ::testing::ValuesIn(kDocumentCases),
                         [](const ::testing::TestParamInfo<DocumentCase> &info) { return info.param.name; });

// ---------------------------------------------- install steps in any order

// The files and links below dir (not the folders), one path to a line.
::testing::AssertionResult FilesBelow(const std::string &dir, std::set<std::string> *files)
{
    std::string found;
    ::testing::AssertionResult listed = RunTool("/usr/bin/find", {".", "!", "-type", "d"}, dir, &found);
    std::istringstream in(found);
    files->clear();
    for (std::string line; std::getline(in, line);)
        files->insert(line);
    return listed;
}

// The files of before no longer in after, one to a line.
std::string Gone(const std::set<std::string> &before, const std::set<std::string> &after)
{
    std::string gone;
    for (const std::string &file : before)
        if (!after.count(file))
            gone += file + "\n";
    return gone;
}

// The README's steps in its order, in one build folder of the test's own
// (cpack and the uninstall target act on a build folder as a whole, and the
// other tests install from the shared one meanwhile): cmake --install, cpack,
// the uninstall target. cpack installs the package's files into a staging
// folder of its own, under the package's prefix, here a folder that stands
// for /usr with the package installed: the same files, put there before.
// The uninstall removes everything of the install, and nothing else: neither
// the files under the package's prefix nor cpack's staging folder.
TEST(InstallSteps, UninstallAfterCpackRemovesTheInstallAlone)
{
    harness::TempDir build, prefix, packaged;
    ASSERT_TRUE(RunTool(COUNTDOWN_CMAKE, {"-S", COUNTDOWN_SOURCE_DIR, "-B", build.path}, build.path));
    ASSERT_TRUE(RunTool(COUNTDOWN_CMAKE, {"--build", build.path, "--parallel", "2"}, build.path));
    ASSERT_TRUE(RunTool(COUNTDOWN_CMAKE, {"--install", build.path, "--prefix", prefix.path}, build.path));
    std::set<std::string> installed, packagedBefore, packagedAfter, buildBefore, buildAfter;
    ASSERT_TRUE(FilesBelow(prefix.path, &installed));
    ASSERT_TRUE(installed.count("./share/countdown/tevrin_-_SMonohand.ttf"))
        << "the install made no font link";
    ASSERT_TRUE(RunTool("/bin/cp", {"-a", prefix.path + "/.", packaged.path}, build.path));
    ASSERT_TRUE(
        RunTool(COUNTDOWN_CPACK, {"-G", "DEB", "-D", "CPACK_INSTALL_PREFIX=" + packaged.path}, build.path));
    ASSERT_TRUE(FilesBelow(packaged.path, &packagedBefore));
    ASSERT_TRUE(FilesBelow(build.path, &buildBefore));

    ASSERT_TRUE(RunTool(COUNTDOWN_CMAKE, {"--build", build.path, "--target", "uninstall"}, build.path));
    std::string left;
    ASSERT_TRUE(
        RunTool("/usr/bin/find", {".", "!", "-type", "d", "-o", "-name", "countdown"}, prefix.path, &left));
    EXPECT_EQ("", left) << "left of the install";
    ASSERT_TRUE(FilesBelow(packaged.path, &packagedAfter));
    EXPECT_EQ("", Gone(packagedBefore, packagedAfter)) << "removed from the package's prefix";
    ASSERT_TRUE(FilesBelow(build.path, &buildAfter));
    EXPECT_EQ("", Gone(buildBefore, buildAfter))
        << "removed from the build folder (cpack staged its files there)";
}

// A file listed for the uninstall that a Debian package holds (installed
// over the package's own, say with --prefix /usr) stays, with a line that
// says so; the rest goes. dpkg-query is stood in for by a script that names
// one of them a file of the package countdown.
TEST(Uninstall, KeepsTheFilesOfAPackage)
{
    harness::TempDir dir, tools;
    ASSERT_EQ(0, mkdir(dir.File("countdown").c_str(), 0755));
    const std::string mine = dir.File("countdown/mine"), packaged = dir.File("countdown/packaged");
    ASSERT_TRUE(harness::WriteFile(mine, "mine"));
    ASSERT_TRUE(harness::WriteFile(packaged, "the package's"));
    ASSERT_TRUE(harness::WriteFile(dir.File("manifest"), mine + "\n" + packaged + "\n"));
    // As dpkg-query -S answers: "PACKAGE: PATH" for a package's file, a
    // complaint on standard error for any other, and status 1 if there was one.
    std::string script = R"(#!/bin/sh
status=0
for p; do
  case $p in
  PACKAGED) echo "countdown: $p" ;;
  *) echo "dpkg-query: no path found matching pattern $p" >&2; status=1 ;;
  esac
done
exit $status
)";
    script.replace(script.find("PACKAGED"), 8, packaged);
    const std::string fake = tools.File("dpkg-query");
    ASSERT_TRUE(harness::WriteFile(fake, script));
    ASSERT_EQ(0, chmod(fake.c_str(), 0755));
    harness::RunOptions options;
    options.program = COUNTDOWN_CMAKE;
    options.args = {"-DCOUNTDOWN_MANIFEST=" + dir.File("manifest"), "-P", COUNTDOWN_UNINSTALL};
    options.cwd = dir.path;
    const char *path = getenv("PATH");
    options.env = {"PATH=" + tools.path + ":" + (path ? path : "/usr/bin:/bin")};
    std::string out, err;
    ASSERT_EQ(0, harness::Run(options, harness::kStepBudget, &out, &err)) << out << err;
    EXPECT_NE(0, access(mine.c_str(), F_OK)) << "not removed: " << mine;
    EXPECT_EQ(0, access(packaged.c_str(), F_OK)) << "removed: " << packaged << "\n" << out;
    EXPECT_NE(std::string::npos,
              out.find("Keeping: " + packaged + " (a file of the Debian package countdown)\n"))
        << out;
}

// ------------------------------------------------------------- manual page

TEST(ManPage, LintsClean)
{
    harness::TempDir dir;
    harness::RunOptions options;
    options.program = COUNTDOWN_GROFF;
    options.args = {"-man", "-ww", "-z", COUNTDOWN_MAN_PAGE};
    options.cwd = dir.path;
    std::string out, err;
    EXPECT_EQ(0, harness::Run(options, harness::kStepBudget, &out, &err));
    EXPECT_EQ("", err);
}

// ---------------------------------------------------------- Debian package

// clang-format off
const struct {
    const char *path;
    const char *mode;
    const char *target;  // where a link points, or null
} kPackagedFiles[] = {
    {"./usr/bin/countdown", "-rwxr-xr-x", nullptr},
    {"./usr/libexec/countdown/countdown", "-rwxr-xr-x", nullptr},
    // The default font is the system's, linked relative to where it sits.
    {"./usr/share/countdown/tevrin_-_SMonohand.ttf", "lrwxrwxrwx", "../fonts/truetype/dejavu/DejaVuSansMono.ttf"},
    {"./usr/share/countdown/julia-1024-gray.png", "-rw-r--r--", nullptr},
    {"./usr/share/countdown/vylogobin.obj", "-rw-r--r--", nullptr},
    {"./usr/share/countdown/vylogobox.obj", "-rw-r--r--", nullptr},
    {"./usr/share/man/man1/countdown.1.gz", "-rw-r--r--", nullptr},
    {"./usr/share/doc/countdown/copyright", "-rw-r--r--", nullptr},
    {"./usr/share/doc/countdown/changelog.gz", "-rw-r--r--", nullptr},
    // Folders too, whatever the umask they were made with.
    {"./usr/bin/", "drwxr-xr-x", nullptr},
    {"./usr/libexec/countdown/", "drwxr-xr-x", nullptr},
    {"./usr/share/countdown/", "drwxr-xr-x", nullptr},
    {"./usr/share/man/man1/", "drwxr-xr-x", nullptr},
    {"./usr/share/doc/countdown/", "drwxr-xr-x", nullptr},
};
// clang-format on

// The libraries the program links, by the names of the packages that ship
// them on Debian 12 and 13 (libpng16-16 became libpng16-16t64; SDL 1.2 is
// libsdl1.2debian or the SDL2-based libsdl1.2-compat).
const struct {
    const char *library;
    const char *package;  // a regular expression for one entry of Depends
} kDependencies[] = {
    {"SDL 1.2", "libsdl1\\.2(debian|-compat)"},
    {"SDL_ttf 2.0", "libsdl-ttf2\\.0-0"},
    {"libpng", "libpng16-16(t64)?"},
    {"OpenGL", "libgl1"},  // SDL opens libGL.so.1 itself
    {"OpenGL (GLVND)", "libopengl0"},
    {"GLU", "libglu1-mesa|libglu1"},
    {"the default font", "fonts-dejavu-core|fonts-dejavu-mono"},
};

// Escapes the characters of text that a regular expression treats as its own.
std::string RegexQuoted(const std::string &text)
{
    return std::regex_replace(text, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&");
}

// Made once: the package build is the slow part, so all checks share it.
// It is made with the umask of a Debian 13 user (0002), which the folders
// and files in it must not show. lintian, where it is installed, reports no
// error and no warning (its informational notes are left to judgement).
TEST(DebianPackage, HoldsTheInstalledFilesDependsOnTheLibrariesAndLintsClean)
{
    harness::TempDir dir;
    const mode_t umaskBefore = umask(0002);
    const ::testing::AssertionResult made = RunTool(
        COUNTDOWN_CPACK, {"-G", "DEB", "--config", COUNTDOWN_BUILD_DIR "/CPackConfig.cmake", "-B", dir.path},
        dir.path);
    umask(umaskBefore);
    ASSERT_TRUE(made);
    glob_t found;
    ASSERT_EQ(0, glob(dir.File("countdown_*.deb").c_str(), 0, nullptr, &found));
    const std::string deb = found.gl_pathv[0];
    EXPECT_EQ(1u, found.gl_pathc);
    globfree(&found);

    std::string listing;
    ASSERT_TRUE(RunTool(COUNTDOWN_DPKG_DEB, {"-c", deb}, dir.path, &listing));
    for (const auto &f : kPackagedFiles) {
        // Lines read "MODE OWNER SIZE DATE TIME PATH", with " -> TARGET" for a link.
        const std::string target = f.target ? " -> " + RegexQuoted(f.target) : "";
        const std::regex line("(^|\\n)(\\S+) [^\\n]* " + RegexQuoted(f.path) + target + "(\\n|$)");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(listing, match, line)) << f.path << target << " missing from\n"
                                                             << listing;
        if (!match.empty()) {
            EXPECT_EQ(f.mode, match[2].str()) << f.path;
        }
    }

    std::string depends;
    ASSERT_TRUE(RunTool(COUNTDOWN_DPKG_DEB, {"-f", deb, "Depends"}, dir.path, &depends));
    for (const auto &d : kDependencies) {
        const std::regex entry(std::string("(^|[ ,|])(") + d.package + ")( |,|\\n|$)");
        EXPECT_TRUE(std::regex_search(depends, entry))
            << d.library << " (" << d.package << ") not in Depends: " << depends;
    }

    // The package's version is the one the program says it is.
    std::string version, said;
    ASSERT_TRUE(RunTool(COUNTDOWN_DPKG_DEB, {"-f", deb, "Version"}, dir.path, &version));
    ASSERT_TRUE(RunTool(COUNTDOWN_BINARY, {"--version"}, dir.path, &said));
    EXPECT_EQ("countdown " + version, said);

    if (std::string(COUNTDOWN_LINTIAN).empty()) {
        GTEST_SKIP() << "lintian is not installed (Debian: lintian)";
    }
    std::string report;
    EXPECT_TRUE(RunTool(COUNTDOWN_LINTIAN, {"--fail-on", "error,warning", "-I", "-E", "--pedantic", deb},
                        dir.path, &report));
    EXPECT_FALSE(std::regex_search(report, std::regex("(^|\\n)[EW]: "))) << report;
}

}  // namespace
