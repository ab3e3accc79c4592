// HACKING.md draws the modules of src/ as a tree of includes; the picture
// must stay what the sources include, or a newcomer learns a wrong layout.
#include <dirent.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

const std::string kRoot = COUNTDOWN_TEST_DIR "/..";

using Edge = std::pair<std::string, std::string>;  // includer, included

std::string ReadText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The source file names in text up to its first run of two spaces (where a
// line's description starts).
std::vector<std::string> Names(const std::string &text)
{
    static const std::regex kName(R"([A-Za-z0-9_]+\.(?:cpp|h))");
    std::string names = text.substr(0, text.find("  "));
    std::vector<std::string> found;
    for (std::sregex_iterator it(names.begin(), names.end(), kName), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

// Characters (not bytes: the tree is drawn in UTF-8) before position pos.
size_t Column(const std::string &line, size_t pos)
{
    size_t column = 0;
    for (size_t i = 0; i < pos; i++)
        column += ((unsigned char)line[i] & 0xC0) != 0x80;
    return column;
}

// The edges the guide's picture draws: a name under another is included by
// it, and "a, b ── c, d" says that a and b include c and d.
std::set<Edge> PictureEdges(const std::string &guide)
{
    size_t section = guide.find("## The program in a paragraph");
    size_t open = guide.find("```\n", section);
    size_t close = guide.find("```", open + 4);
    if (section == std::string::npos || open == std::string::npos || close == std::string::npos)
        return {};
    std::istringstream block(guide.substr(open + 4, close - open - 4));
    std::vector<std::pair<size_t, std::vector<std::string>>> parents;  // column, names
    std::set<Edge> edges;
    for (std::string line; std::getline(block, line);) {
        size_t start = line.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        if (start == std::string::npos)
            continue;
        std::string rest = line.substr(start);
        size_t arrow = rest.find(" ── ");
        std::vector<std::string> left = Names(rest.substr(0, arrow));
        size_t column = Column(line, start);
        while (!parents.empty() && parents.back().first >= column)
            parents.pop_back();
        if (!parents.empty())
            for (const std::string &parent : parents.back().second)
                for (const std::string &name : left)
                    edges.insert({parent, name});
        if (arrow != std::string::npos)
            for (const std::string &from : left)
                for (const std::string &to : Names(rest.substr(arrow + std::string(" ── ").size())))
                    edges.insert({from, to});
        parents.push_back({column, left});
    }
    return edges;
}

// True for a .cpp file and its own header, which the picture may show or not.
bool OwnHeader(const Edge &e)
{
    return e.second == e.first.substr(0, e.first.rfind('.')) + ".h";
}

// What the sources in src/ include of each other, but for each .cpp file's
// own header.
std::set<Edge> SourceEdges()
{
    static const std::regex kInclude(R"re(#include "([^"]+)")re");
    std::set<Edge> edges;
    DIR *dir = opendir((kRoot + "/src").c_str());
    if (!dir)
        return edges;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (!std::regex_match(name, std::regex(R"(.+\.(cpp|h))")))
            continue;
        std::string text = ReadText(kRoot + "/src/" + name);
        for (std::sregex_iterator it(text.begin(), text.end(), kInclude), end; it != end; ++it)
            if (!OwnHeader({name, (*it)[1]}))
                edges.insert({name, (*it)[1]});
    }
    closedir(dir);
    return edges;
}

std::string Describe(const std::set<Edge> &edges)
{
    std::string text;
    for (const Edge &e : edges)
        text += "  " + e.first + " includes " + e.second + "\n";
    return text;
}

TEST(Guide, ModulePictureIsWhatTheSourcesInclude)
{
    std::set<Edge> drawn = PictureEdges(ReadText(kRoot + "/HACKING.md"));
    std::set<Edge> real = SourceEdges();
    ASSERT_FALSE(real.empty()) << "no sources read in " << kRoot << "/src";
    std::set<Edge> missing, wrong;
    for (const Edge &e : real)
        if (!drawn.count(e))
            missing.insert(e);
    for (const Edge &e : drawn)
        if (!real.count(e) && !OwnHeader(e))
            wrong.insert(e);
    EXPECT_TRUE(missing.empty()) << "HACKING.md's picture lacks:\n" << Describe(missing);
    EXPECT_TRUE(wrong.empty()) << "HACKING.md's picture draws what no source includes:\n" << Describe(wrong);
}

}  // namespace
