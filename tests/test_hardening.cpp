// The hardening of the release build, read from the binary with readelf, as
// Debian's hardening-check reads it: PIE, stack protector, fortified
// functions, read-only relocations and immediate binding. (Built only where
// the build is hardened: not Debug, not the sanitizer build.)
#include <stdio.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

// What readelf prints with the given options for the program under test.
std::string ReadElf(const std::string &options)
{
    const std::string command = "readelf -W " + options + " '" COUNTDOWN_BINARY "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0)
        output.append(buffer, n);
    return output;
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

TEST(Hardening, PositionIndependentExecutable)
{
    EXPECT_TRUE(Contains(ReadElf("-h"), "DYN (Position-Independent Executable file)") ||
                Contains(ReadElf("-d"), "PIE"))
        << ReadElf("-h");
}

TEST(Hardening, StackProtector)
{
    EXPECT_TRUE(Contains(ReadElf("--dyn-syms"), "__stack_chk_fail"));
}

TEST(Hardening, FortifiedFunctions)
{
    const std::string symbols = ReadElf("--dyn-syms");
    EXPECT_TRUE(Contains(symbols, "__fprintf_chk") && Contains(symbols, "__snprintf_chk")) << symbols;
}

TEST(Hardening, ReadOnlyRelocations)
{
    EXPECT_TRUE(Contains(ReadElf("-l"), "GNU_RELRO"));
}

TEST(Hardening, ImmediateBinding)
{
    const std::string dynamic = ReadElf("-d");
    EXPECT_TRUE(Contains(dynamic, "BIND_NOW") || Contains(dynamic, "Flags: NOW")) << dynamic;
}

}  // namespace
