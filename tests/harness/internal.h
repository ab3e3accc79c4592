// What the harness's pieces share among themselves and no test uses:
// sleeping, starting a process, following a child's output and end, and a
// connection to an X server. Included after the other headers: Xlib's
// macros (None, Bool, Status) break GoogleTest's headers read after them.
#ifndef COUNTDOWN_HARNESS_INTERNAL_H
#define COUNTDOWN_HARNESS_INTERNAL_H

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace harness {

struct Child;

namespace detail {

// clocks.cpp

void SleepSeconds(double seconds);

// processes.cpp

// argv and envp for execve, built before fork (nothing is allocated after).
struct ExecPlan {
    std::vector<std::string> argv, envp;
    std::string cwd;
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
    int keepFd = -1;  // stays open in the child (Xvfb's -displayfd)
    int deathSignal = SIGKILL;
    bool defaultSignals = true;
    bool fakeClock = false;  // libfaketime is preloaded
    bool server = false;     // leads a process group of its own, which the watchdog kills
    pid_t parent = getpid();
};

pid_t ForkExec(ExecPlan plan);
int DevNull();

// A server's process group, from its start to its end: the watchdog kills
// what is left of each group still registered when the test process ends,
// however it ends. EndServerGroup kills what the leader left; call it once
// the leader has ended but before it is reaped, while no other process can
// have taken its id.
void RegisterServerGroup(pid_t leader);
void EndServerGroup(pid_t leader);
// Whether the child pid has ended, left unreaped; with block, waits for that.
bool Ended(pid_t pid, bool block);

// Waits up to seconds for output and collects it.
void Drain(Child *child, double seconds);
// True once the child has ended, its status and output collected; with
// block, waits for that.
bool Reap(Child *child, bool block);

// windows.cpp

struct DisplayCloser {
    void operator()(Display *d) const
    {
        XCloseDisplay(d);
    }
};
using XConnection = std::unique_ptr<Display, DisplayCloser>;

XConnection Connect(const std::string &display);

}  // namespace detail

}  // namespace harness

#endif
