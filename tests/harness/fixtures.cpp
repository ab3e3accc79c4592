// Temporary directories, atomic file writes and the scene's data files.
#include "harness/fixtures.h"

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace harness {

namespace {

// Passes remove's result to nftw, where a nonzero value ends the walk, so the first entry that
// cannot be removed leaves the rest in place.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

}  // namespace

TempDir::TempDir()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/countdown-test-XXXXXX";
    // On failure path stays empty, which WriteSceneFixture and the destructor check for.
    if (mkdtemp(&pattern[0]))
        path = pattern;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a directory after its contents, since remove only takes empty ones;
    // FTW_PHYS removes symbolic links themselves instead of walking into their targets.
    if (!path.empty())
        nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool WriteFile(const std::string &path, const std::string &contents)
{
    // In the same directory as the target, because rename cannot cross file systems.
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        // Flushing here shows a failed write, such as a full disk, before the rename can replace
        // the old file.
        if (!(file << contents) || !file.flush())
            return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0;
}

bool CopyFile(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that did not open has only failbit set, so neither test holds and nothing is written.
    return in.good() || in.eof() ? WriteFile(to, contents) : false;
}

bool WriteSceneFixture(const TempDir &dir, const Image &background)
{
    return !dir.path.empty() && CopyFile(DefaultFont(), dir.File("tevrin_-_SMonohand.ttf")) &&
           WritePNG(dir.File("julia-1024-gray.png"), background) &&
           WriteFile(dir.File("vylogobin.obj"), "") && WriteFile(dir.File("vylogobox.obj"), "");
}

std::string DataDir()
{
    return COUNTDOWN_DATA_DIR;
}
std::string DefaultFont()
{
    return DataDir() + "/tevrin_-_SMonohand.ttf";
}

std::string FindSocket(const std::string &dir, const std::string &prefix)
{
    std::string found;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return found;
    while (const struct dirent *entry = readdir(d)) {
        const std::string name = entry->d_name;
        // With prefix "wayland-", "wayland-0" matches and "wayland-0.lock" does not; of several
        // matches the last one read wins.
        if (name.compare(0, prefix.size(), prefix) == 0 && name.find(".lock") == std::string::npos)
            found = dir + "/" + name;
    }
    closedir(d);
    return found;
}

}  // namespace harness
