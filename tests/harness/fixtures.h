// Files for a run: a temporary directory of the test's own, files written
// into it, the program's data files, and where the staged data lives.
#ifndef COUNTDOWN_HARNESS_FIXTURES_H
#define COUNTDOWN_HARNESS_FIXTURES_H

#include <string>

#include "harness/pictures.h"

namespace harness {

// A fresh temporary directory removed by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string File(const std::string &name) const
    {
        return path + "/" + name;
    }
};

// Writes text to a file, atomically (a reader sees the old or the new
// contents, never a mix); false on failure.
bool WriteFile(const std::string &path, const std::string &contents);
bool CopyFile(const std::string &from, const std::string &to);

// Fills dir with the program's data files: the default font, the given
// background as "julia-1024-gray.png" and two empty logo meshes (which draw
// nothing). False on failure.
bool WriteSceneFixture(const TempDir &dir, const Image &background);

// Path of the staged data directory and the default font in it.
std::string DataDir();
std::string DefaultFont();

// The file in dir whose name begins with prefix and is no lock file (a
// server's socket in its runtime folder: "wayland-", "sway-ipc."); "" when
// there is none.
std::string FindSocket(const std::string &dir, const std::string &prefix);

}  // namespace harness

#endif
