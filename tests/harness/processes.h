// The program under test (or any program) run as a child of the test: its
// options and environment, its output collected while waiting, its end; the
// start of a run on a display and the quit a user gives it.
#ifndef COUNTDOWN_HARNESS_PROCESSES_H
#define COUNTDOWN_HARNESS_PROCESSES_H

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/clocks.h"
#include "harness/windows.h"

namespace harness {

// A run of the countdown binary (or any program).
struct RunOptions {
    std::vector<std::string> args;  // arguments after argv[0]
    std::vector<std::string> env;   // "NAME=VALUE" added to the environment
    std::string cwd;                // working directory; empty: the staged data dir
    std::string display;            // DISPLAY for the child; empty: unset
    std::string fakeTime;           // FAKETIME value with libfaketime preloaded; empty: real clock
    std::string fakeTimeFile;       // or a timestamp file libfaketime re-reads
    std::string fakeTimeLibrary;    // the libfaketime to preload; empty: this machine's (a program
                                    // of another architecture, run by qemu-user, needs its own)
    std::string program;            // empty: the countdown binary under test
    int swapDelayMs = 0;            // makes every buffer swap this much slower
    std::string frameFile;          // counts the frames swapped into this file; empty: not counted
    std::string tickFile;           // counts the ticks taken into this file; empty: not counted
    std::string preload;            // a further library to preload; empty: none
    bool defaultSignals = true;     // reset SIGINT/SIGTERM to default in the child
};

// A run on the shared X server in the UTC time zone, from the directory cwd:
// the usual start of a test of the drawn picture.
RunOptions OnSharedDisplay(std::vector<std::string> args, const std::string &cwd);

// A running child. Owns the process: one still running when the record goes
// away is killed, so a failed assertion never leaves a program behind.
struct Child {
    pid_t pid = -1;
    int outFd = -1;   // the child's stdout, read while waiting
    int errFd = -1;   // the child's stderr
    std::string out;  // what has been read so far
    std::string err;
    int status = -1;     // exit status (128 + signal) once it has ended
    long peakRssKb = 0;  // peak resident memory in KiB once it has ended (getrusage);
                         // never below the test process's own when it was started
    bool ended = false;

    Child() = default;
    Child(Child &&other) noexcept;
    Child &operator=(Child &&other) noexcept;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child();
};

// Starts the program; pid -1 on failure (the reason is in err).
Child Spawn(const RunOptions &options);

// Waits up to timeoutSeconds for the child to end (then kills it and returns
// -1); collects its output. Returns the exit status, or 128 + signal.
int Wait(Child *child, double timeoutSeconds, std::string *out, std::string *err);

// Collects output for seconds; true when the child is still running then.
bool StillRunning(Child *child, double seconds);

// Waits up to timeoutSeconds for the child to stop itself with a signal
// (the test library does, where a test acts on it mid-call); leaves it stopped
// and unreaped, for kill and Wait. False when it ends or runs on instead.
bool WaitUntilStopped(const Child &child, double timeoutSeconds);

// Runs the program to completion; the exit status as Wait gives it.
int Run(const RunOptions &options, double timeoutSeconds, std::string *out, std::string *err);

// Runs a tool (cmake, cpack, dpkg-deb, lintian) to completion in dir, within
// 170 s (a package build is slow on a busy machine); fails with its output
// unless it ends with 0. Its standard output goes to out, if given.
::testing::AssertionResult RunTool(const std::string &program, std::vector<std::string> args,
                                   const std::string &dir, std::string *out = nullptr);

// Fails when stderr reports an OpenGL error or a sanitizer finding.
::testing::AssertionResult NoErrorReports(const std::string &err);

// Spawns the program on options.display and waits for its window; fails
// with the child's output when it ends first or no window shows up.
::testing::AssertionResult Launch(const RunOptions &options, Child *child, WindowInfo *info,
                                  double timeoutSeconds = kStepBudget);

// Presses Escape in the window and waits for the program to end: success
// when it ends within the step budget with status 0 and no error reports.
::testing::AssertionResult QuitWithEscape(const std::string &display, const WindowInfo &info, Child *child);

// What a running process holds: resident memory, threads and open descriptors.
struct Holdings {
    long rssKb = 0;
    int threads = 0;
    int fds = 0;
};

// Reads them from /proc; false when the process is gone.
bool ReadHoldings(pid_t pid, Holdings *out);

// Whether a process holds at after what it held at before: the same threads
// and descriptors, and at most maxGrowthKb more resident memory. The memory is
// not compared in the sanitizer build, which holds freed memory back for a
// while; its leak check at exit watches the heap there.
::testing::AssertionResult HoldsAsBefore(const Holdings &before, const Holdings &after, long maxGrowthKb);

}  // namespace harness

#endif
