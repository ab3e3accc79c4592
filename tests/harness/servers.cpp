// Starting and stopping the X servers: each is a child that tells its
// display number through -displayfd once it accepts connections.
#include "harness/servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness/clocks.h"
#include "harness/processes.h"
#include "harness/internal.h"

// POSIX leaves the declaration of environ to the program. StartXServer copies it so that the
// server inherits the test's environment.
extern char **environ;

namespace harness {

using detail::Connect;
using detail::DevNull;
using detail::ExecPlan;
using detail::ForkExec;
using detail::SleepSeconds;
using detail::XConnection;

namespace {

// Reads the display number Xvfb writes once it accepts connections.
std::string ReadDisplayNumber(int fd, double timeoutSeconds)
{
    std::string number;
    // Reads a byte at a time up to the newline: "99\n" gives "99". On a timeout the result is what
    // has arrived by then, empty if nothing has.
    for (double deadline = Seconds() + timeoutSeconds; Seconds() < deadline;) {
        struct pollfd p = {fd, POLLIN, 0};
        // Waits at most 200 ms at a time, so the deadline is looked at again even when the server
        // stays silent.
        if (poll(&p, 1, 200) <= 0)
            continue;
        char c;
        // A read of 0 bytes means that the server closed its end, for instance by ending; the wait
        // stops there instead of using up the timeout.
        if (read(fd, &c, 1) != 1 || c == '\n')
            break;
        number += c;
    }
    return number;
}

// Starts an X server that takes "-displayfd FD" and waits until it accepts
// connections; fills in the display and the screen's size.
bool StartXServer(XServer *server, std::vector<std::string> argv)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return false;
    ExecPlan plan;
    // Goes in directly after the program name, so argv must hold at least that: {"Xvfb",
    // "-screen", ...} becomes {"Xvfb", "-displayfd", "7", "-screen", ...} when the pipe's write
    // end is 7.
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    plan.argv = std::move(argv);
    for (char **e = environ; *e; e++)
        plan.envp.push_back(*e);
    int null = DevNull();
    plan.stdinFd = plan.stdoutFd = plan.stderrFd = null;
    // The pipe was made close-on-exec, yet the server needs this end under the very number given
    // in its arguments.
    plan.keepFd = fds[1];
    plan.deathSignal = SIGTERM;
    *server = XServer();
    server->pid = ForkExec(plan);
    close(null);
    // The test's own copy of the write end has to go before reading: while it is open, the pipe
    // never reports its end, even when the server is gone.
    close(fds[1]);
    const std::string number = server->pid > 0 ? ReadDisplayNumber(fds[0], kStepBudget) : "";
    close(fds[0]);
    // An empty number stands for a failed start as well as for a timeout; both end in StopXvfb,
    // which does nothing for a pid that isn't positive.
    XConnection d = number.empty() ? nullptr : Connect(":" + number);
    if (!d) {
        StopXvfb(server);
        return false;
    }
    server->display = ":" + number;
    // The size is asked of the server, since an Xorg takes it from its config and not from an
    // argument.
    server->width = DisplayWidth(d.get(), DefaultScreen(d.get()));
    server->height = DisplayHeight(d.get(), DefaultScreen(d.get()));
    return true;
}

// Whether openbox has taken the screen: its check window is on the root.
bool WindowManagerRunning(Display *d)
{
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char *data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success ||
        !data)
        return false;
    XFree(data);
    return count == 1;
}

// Whether the window manager has framed w (its parent is no longer the root)
// and shows it.
bool Framed(Display *d, Window w)
{
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n))
        return false;
    if (kids)
        XFree(kids);
    XWindowAttributes a;
    return parent != root && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

}  // namespace

bool StartXvfb(XServer *server, int width, int height)
{
    // A screen of 1600 by 1200 is passed as "1600x1200x24". Without -noreset the server would
    // reset whenever its last client disconnects, as happens after the short connections the
    // harness makes.
    return StartXServer(server, {access("/usr/bin/Xvfb", X_OK) == 0 ? "/usr/bin/Xvfb" : "/usr/local/bin/Xvfb",
                                 "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"});
}

// Xorg run as root takes a virtual terminal of its own and switches the
// console to it, and several at once take the same one from each other: the
// test servers keep the console as it is.
bool StartXorg(XServer *server, const std::string &config, const std::string &configDir,
               const std::string &log)
{
    return StartXServer(server, {"/usr/bin/Xorg", "-config", config, "-configdir", configDir, "-noreset",
                                 "-nolisten", "tcp", "-sharevts", "-novtswitch", "-logfile", log});
}

void StopXvfb(XServer *server)
{
    if (server->pid <= 0)
        return;
    kill(server->pid, SIGTERM);
    int raw;
    bool ended = false;
    // The server gets 10 seconds to end after SIGTERM. With WNOHANG waitpid returns 0 while it
    // still runs, and its pid once it has been reaped.
    for (double deadline = Seconds() + 10; !ended && Seconds() < deadline;) {
        ended = waitpid(server->pid, &raw, WNOHANG) == server->pid;
        if (!ended)
            SleepSeconds(0.02);
    }
    if (!ended) {
        kill(server->pid, SIGKILL);
        // This wait may block, because SIGKILL can't be caught or ignored; it also reaps the
        // process.
        waitpid(server->pid, &raw, 0);
    }
    // Makes a second call for the same record return at once.
    server->pid = -1;
    server->display.clear();
}

// openbox says it has taken the screen before it is ready to, and a window
// mapped in between is never shown (its map request is lost), so a window of
// the test's own must have been framed and shown first; one that is not soon
// is made again.
::testing::AssertionResult StartWindowManager(const std::string &display, Child *wm,
                                              const std::string &config)
{
    RunOptions options;
    options.program = "/usr/bin/openbox";
    if (!config.empty())
        options.args = {"--config-file", config};
    options.display = display;
    *wm = Spawn(options);
    if (wm->pid <= 0)
        return ::testing::AssertionFailure() << "openbox did not start: " << wm->err;
    XConnection x11 = Connect(display);
    if (!x11)
        return ::testing::AssertionFailure() << "cannot open " << display;
    Window probe = 0;
    double probedAt = 0;
    for (double deadline = Seconds() + kStepBudget; Seconds() < deadline;) {
        if (!StillRunning(wm, 0.05))
            return ::testing::AssertionFailure() << "openbox ended: " << wm->err;
        if (probe && Framed(x11.get(), probe)) {
            XDestroyWindow(x11.get(), probe);
            XSync(x11.get(), False);
            return ::testing::AssertionSuccess();
        }
        if (probe && Seconds() - probedAt > 0.5) {
            XDestroyWindow(x11.get(), probe);
            probe = 0;
        }
        if (!probe && WindowManagerRunning(x11.get())) {
            probe = XCreateSimpleWindow(x11.get(), DefaultRootWindow(x11.get()), 0, 0, 100, 100, 0, 0, 0);
            XMapWindow(x11.get(), probe);
            XSync(x11.get(), False);
            probedAt = Seconds();
        }
    }
    return ::testing::AssertionFailure() << "openbox never showed a window";
}

const XServer &SharedXServer()
{
    struct Shared {
        XServer server;
        Shared()
        {
            if (StartXvfb(&server, 1600, 1200))
                setenv("DISPLAY", server.display.c_str(), 1);
            else
                ADD_FAILURE() << "Xvfb did not start";
        }
        ~Shared()
        {
            StopXvfb(&server);
        }
    };
    // Built once, on the first call, and destroyed at normal exit, which stops the server. A
    // failed start is not tried again: later callers get the same record with an empty display.
    static Shared shared;
    return shared.server;
}

}  // namespace harness
