/*
 * Runs programs as child processes on X servers and judges them by exit status, output, window
 * pixels and frame count. Spawn prepares the environment and pipes, ForkExec starts the process,
 * and Drain and Reap move its output and status into the Child, whose destructor kills what still
 * runs. The window functions work over short-lived X connections and pass the window's place along
 * in a WindowInfo. Waits are polling loops against a deadline from Seconds, and they keep emptying
 * the child's pipes where a child is being waited for. MachineFactor measures one startup per
 * process, by which tests can stretch their time limits.
 */
#include "harness.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <utility>

extern char **environ;

// The test program's own sanitizer settings (sanitizer_options.cpp).
extern "C" const char *__asan_default_options();
extern "C" const char *__lsan_default_options();
extern "C" const char *__ubsan_default_options();

namespace harness {

// Counts from an arbitrary start, so only the difference between two readings means anything;
// setting the wall clock does not disturb it.
double Seconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

namespace {

void SleepSeconds(double seconds)
{
    struct timespec ts;
    ts.tv_sec = (time_t)seconds;
    ts.tv_nsec = (long)((seconds - ts.tv_sec) * 1e9);
    // nanosleep writes the unslept time back into ts, so a handled signal only splits the sleep
    // and the total stays the same. For 2.5 seconds, tv_sec is 2 and tv_nsec 500000000.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------- processes

// argv and envp for execve, built before fork (nothing is allocated after).
struct ExecPlan {
    std::vector<std::string> argv, envp;
    std::string cwd;
    int stdinFd = -1, stdoutFd = -1, stderrFd = -1;
    int keepFd = -1;  // stays open in the child (Xvfb's -displayfd)
    // Sent by the kernel to the child when its parent ends, so that an aborted test run leaves no
    // program behind. StartXServer chooses SIGTERM instead, which lets an X server remove its lock
    // file and socket.
    int deathSignal = SIGKILL;
    bool defaultSignals = true;
    bool fakeClock = false;  // libfaketime is preloaded
    // Filled in while the plan is built in the test process; ExecChild compares it with getppid()
    // to notice that this process has gone.
    pid_t parent = getpid();
};

// The pointers lead into the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged. The closing null is the end mark execve looks for.
std::vector<char *> CStrings(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(&s[0]);
    result.push_back(nullptr);
    return result;
}

void ChildFail(const char *what)
{
    // Only async-signal-safe calls between fork and exec.
    ssize_t ignored = write(2, what, strlen(what));
    ignored = write(2, "\n", 1);
    (void)ignored;
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time. 127 is also the shell's status for a command it cannot
    // find.
    _exit(127);
}

// Removes what libfaketime may have left under this process's id. It names
// its semaphore and shared memory after the process id and leaves them behind
// when a process ends without its clean-up (killed, or replaced by exec); a
// later process that gets the same id would take over a stale, perhaps
// locked, semaphore and hang. Only async-signal-safe calls: it runs between
// fork and exec.
void RemoveStaleFakeTimeState()
{
    char digits[24];
    // The digits come out lowest first, so the loop below copies them backwards: id 1234 is stored
    // as 4321 and written as 1234. Formatting by hand avoids snprintf, which is not on the
    // async-signal-safe list.
    int n = 0;
    for (long pid = (long)getpid(); pid > 0 && n < (int)sizeof digits; pid /= 10)
        digits[n++] = (char)('0' + pid % 10);
    static const char *const kPrefixes[] = {"/dev/shm/sem.faketime_sem_", "/dev/shm/faketime_shm_"};
    for (const char *prefix : kPrefixes) {
        char path[96];
        size_t length = strlen(prefix);
        memcpy(path, prefix, length);
        for (int i = n - 1; i >= 0; i--)
            path[length++] = digits[i];
        path[length] = '\0';
        unlink(path);
    }
}

// Removes what libfaketime left behind for processes that no longer exist
// (see above), so that its helpers' ids, too, seldom meet a stale name.
// Once per test process.
void SweepStaleFakeTimeState()
{
    static bool swept = false;
    if (swept)
        return;
    // Set before the directory is opened, so a failed opendir is not tried again either.
    swept = true;
    static const char *const kPrefixes[] = {"sem.faketime_sem_", "faketime_shm_"};
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir("/dev/shm"), closedir);
    if (!dir)
        return;
    while (const struct dirent *entry = readdir(dir.get())) {
        for (const char *prefix : kPrefixes) {
            const size_t length = strlen(prefix);
            if (strncmp(entry->d_name, prefix, length) != 0)
                continue;
            // atol gives 0 when no digits follow the prefix, and such an entry is skipped. Signal
            // 0 delivers nothing and only tests for the process: ESRCH means that the id is
            // unused, whereas a refusal for lack of permission means that the process lives, so
            // its file stays.
            const long pid = atol(entry->d_name + length);
            if (pid > 0 && kill((pid_t)pid, 0) < 0 && errno == ESRCH)
                unlink((std::string("/dev/shm/") + entry->d_name).c_str());
        }
    }
}

// Runs in the forked child and either becomes the program or exits with 127. All that it changes
// here, from descriptors to signal settings and working directory, is carried over into the new
// program by execve.
[[noreturn]] void ExecChild(const ExecPlan &plan, char **argv, char **envp)
{
    // Arming comes before the parent check: a parent that dies after this line triggers the
    // signal, and one that died earlier shows as a changed getppid(). In the other order a death
    // between the two steps would go unnoticed.
    prctl(PR_SET_PDEATHSIG, plan.deathSignal);
    if (getppid() != plan.parent)
        _exit(127);  // the test ended before the fork took effect
    if (plan.stdinFd >= 0)
        dup2(plan.stdinFd, 0);
    if (plan.stdoutFd >= 0)
        dup2(plan.stdoutFd, 1);
    if (plan.stderrFd >= 0)
        dup2(plan.stderrFd, 2);
    // dup2 leaves close-on-exec off on its copies, but keepFd keeps its own number and was opened
    // with O_CLOEXEC, so the flag must be cleared for the descriptor to survive execve.
    if (plan.keepFd >= 0)
        fcntl(plan.keepFd, F_SETFD, 0);
    // Ignored signals stay ignored across execve, so a test run started with SIGINT ignored would
    // pass that on to the program. With defaultSignals false the inherited settings for these two
    // remain.
    if (plan.defaultSignals) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
    }
    signal(SIGPIPE, SIG_DFL);
    // The mask of blocked signals also passes through execve; a signal blocked in the test process
    // would otherwise stay pending in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The process already has the id it will keep through execve, and libfaketime in the new
    // program will build its names from that id.
    if (plan.fakeClock)
        RemoveStaleFakeTimeState();
    if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) < 0)
        ChildFail("harness: chdir failed");
    // Returns only on failure. The message below then goes to descriptor 2, which for a child of
    // Spawn is the pipe collected in err.
    execve(argv[0], argv, envp);
    ChildFail("harness: exec failed");
    _exit(127);
}

// The plan is taken by value because CStrings needs modifiable strings to point into. Returns the
// child's id, or -1 when fork failed; a program that cannot be executed shows only later, as
// status 127.
pid_t ForkExec(ExecPlan plan)
{
    std::vector<char *> argv = CStrings(plan.argv);
    std::vector<char *> envp = CStrings(plan.envp);
    pid_t pid = fork();
    if (pid == 0)
        ExecChild(plan, argv.data(), envp.data());
    return pid;
}

int DevNull()
{
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

// Follows the shell's convention: a normal exit gives its own code, and death by signal 9 gives
// 128 + 9 = 137. A program that itself exits with 137 looks the same.
int DecodeStatus(int raw)
{
    if (WIFEXITED(raw))
        return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw))
        return 128 + WTERMSIG(raw);
    return -1;
}

// Reads what is available on fd into sink; closes fd at end of file.
void ReadAvailable(int *fd, std::string *sink)
{
    char buffer[65536];
    // The descriptor is non-blocking, so an empty pipe ends the loop with EAGAIN and stays open
    // for a later call. End of file or another error closes it and stores -1, which poll and
    // CloseFds pass over.
    for (;;) {
        ssize_t n = read(*fd, buffer, sizeof buffer);
        if (n > 0) {
            sink->append(buffer, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(*fd);
            *fd = -1;
        }
        return;
    }
}

// Waits up to seconds for output and collects it.
void Drain(Child *child, double seconds)
{
    struct Stream {
        int *fd;
        std::string *sink;
    } streams[] = {{&child->outFd, &child->out}, {&child->errFd, &child->err}};
    struct pollfd fds[2];
    for (int i = 0; i < 2; i++)
        fds[i] = {*streams[i].fd, POLLIN, 0};  // fd -1 is skipped
    // The waiting loops use this function as their pause, so it takes the time asked for even when
    // both pipes are closed.
    if (fds[0].fd < 0 && fds[1].fd < 0) {
        SleepSeconds(seconds);
        return;
    }
    if (poll(fds, 2, (int)(seconds * 1000)) <= 0)
        return;
    // revents can also hold POLLHUP and POLLERR, which poll reports unasked. A test for POLLIN
    // alone would miss the hang-up that lets ReadAvailable find the end of file and close the
    // pipe.
    for (int i = 0; i < 2; i++)
        if (fds[i].revents)
            ReadAvailable(streams[i].fd, streams[i].sink);
}

// Collects the status once; later calls answer from ended and do not wait again for an id that may
// since belong to another process. False means still running, not started, or not waitable. With
// block false it returns at once.
bool Reap(Child *child, bool block)
{
    if (child->ended)
        return true;
    if (child->pid <= 0)
        return false;
    int raw = 0;
    struct rusage usage;
    pid_t r;
    while ((r = wait4(child->pid, &raw, block ? 0 : WNOHANG, &usage)) < 0 && errno == EINTR) {
    }
    if (r != child->pid)
        return false;
    child->status = DecodeStatus(raw);
    child->peakRssKb = usage.ru_maxrss;
    child->ended = true;
    Drain(child, 0);  // what the child wrote before it ended; grandchildren may hold the pipes
    return true;
}

void CloseFds(Child *child)
{
    if (child->outFd >= 0)
        close(child->outFd);
    if (child->errFd >= 0)
        close(child->errFd);
    // The -1 marks make a second call harmless, as when Spawn has closed the pipes after a failed
    // fork and the destructor comes later. Closing a stale number could hit an unrelated
    // descriptor.
    child->outFd = child->errFd = -1;
}

void KillAndReap(Child *child)
{
    // After reaping, the id may have been reused, so ended guards the kill. SIGKILL also ends a
    // stopped process, so a child left held by HoldAfterFrames does not block the wait that
    // follows.
    if (child->pid > 0 && !child->ended) {
        kill(child->pid, SIGKILL);
        Reap(child, true);
    }
}

// ------------------------------------------------------------- environment

const char *FindFakeTimeLibrary()
{
    static const char *const kCandidates[] = {
        "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/faketime/libfaketime.so.1",
        "/usr/lib64/faketime/libfaketime.so.1",
        "/usr/local/lib/faketime/libfaketime.so.1",
    };
    for (const char *path : kCandidates)
        if (access(path, R_OK) == 0)
            return path;
    // Travels up through AddPreloads and ChildEnvironment to Spawn, which then starts nothing and
    // explains itself in err.
    return nullptr;
}

std::string NameOf(const std::string &entry)
{
    // An entry without an equals sign counts as its own name: find gives npos, and substr then
    // takes the whole string.
    return entry.substr(0, entry.find('='));
}

// Sets NAME=VALUE, replacing an earlier entry of that name.
void SetEntry(std::vector<std::string> *env, const std::string &entry)
{
    const std::string name = NameOf(entry);
    for (std::string &e : *env)
        if (NameOf(e) == name) {
            e = entry;
            return;
        }
    env->push_back(entry);
}

// A missing name and an empty value both give the empty string, so AddSanitizerDefaults fills in
// an empty setting as well as an absent one.
std::string GetEntry(const std::vector<std::string> &env, const std::string &name)
{
    for (const std::string &e : env)
        if (NameOf(e) == name)
            return e.substr(name.size() + 1);
    return "";
}

// Variables that would make a child's run depend on the test's own setting.
bool Inherited(const std::string &entry)
{
    static const char *const kDropped[] = {"DISPLAY", "LD_PRELOAD", "FAKETIME", "XAUTHORITY"};
    const std::string name = NameOf(entry);
    for (const char *dropped : kDropped)
        if (name == dropped)
            return false;
    // compare gives 0 when the first nine characters match, so FAKETIME_NO_CACHE and its like are
    // dropped; plain FAKETIME is caught by the list above.
    return name.compare(0, 9, "FAKETIME_") != 0;
}

// An AddressSanitizer binary refuses to start behind another preloaded
// library unless told not to check the link order.
void AllowPreload(std::vector<std::string> *env)
{
    const std::string asan = GetEntry(*env, "ASAN_OPTIONS");
    // Options already set are kept, with the new one added after a colon; the search keeps it from
    // being added twice.
    if (COUNTDOWN_SANITIZED && asan.find("verify_asan_link_order=0") == std::string::npos)
        SetEntry(env, "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0");
}

// The test library (test_preload.c) goes in with slow frames, with counted
// frames and in the sanitizer build; libfaketime with a faked clock; the
// run's own library ahead of them.
bool AddPreloads(const RunOptions &options, std::vector<std::string> *env)
{
    std::string preload = options.preload;
    // Joins the libraries with colons in the order of the calls. The loader searches them in that
    // order, so where two define the same function, the earlier one is called first and can reach
    // the next through RTLD_NEXT.
    auto add = [&preload](const std::string &library) { preload += (preload.empty() ? "" : ":") + library; };
    if (COUNTDOWN_SANITIZED || options.swapDelayMs > 0 || !options.frameFile.empty())
        add(COUNTDOWN_TEST_PRELOAD);
    if (options.swapDelayMs > 0)
        SetEntry(env, "COUNTDOWN_TEST_SWAP_DELAY_MS=" + std::to_string(options.swapDelayMs));
    if (!options.frameFile.empty())
        SetEntry(env, "COUNTDOWN_TEST_FRAME_FILE=" + options.frameFile);
    if (!options.fakeTime.empty() || !options.fakeTimeFile.empty()) {
        const char *library = FindFakeTimeLibrary();
        if (!library)
            return false;
        add(library);
        // Only the wall clock is faked; timeouts that the program measures on the monotonic clock
        // keep their true length.
        SetEntry(env, "FAKETIME_DONT_FAKE_MONOTONIC=1");
        // File times stay real; libfaketime's stat wrappers also take a lock
        // it has already destroyed when the leak report reads files at exit.
        SetEntry(env, "NO_FAKE_STAT=1");
        if (!options.fakeTime.empty())
            SetEntry(env, "FAKETIME=" + options.fakeTime);
        if (!options.fakeTimeFile.empty()) {
            SetEntry(env, "FAKETIME_TIMESTAMP_FILE=" + options.fakeTimeFile);
            // Without this, libfaketime would go on using a time it had read before. Now a test
            // can move the clock of a running program by rewriting the file.
            SetEntry(env, "FAKETIME_NO_CACHE=1");
        }
    }
    if (preload.empty())
        return true;
    SetEntry(env, "LD_PRELOAD=" + preload);
    AllowPreload(env);
    return true;
}

// A sanitized program checks with the settings the tests check with, unless
// the environment already says otherwise.
void AddSanitizerDefaults(std::vector<std::string> *env)
{
    const struct {
        const char *name;
        const char *value;
    } kDefaults[] = {{"ASAN_OPTIONS", __asan_default_options()},
                     {"LSAN_OPTIONS", __lsan_default_options()},
                     {"UBSAN_OPTIONS", __ubsan_default_options()}};
    for (const auto &d : kDefaults)
        if (GetEntry(*env, d.name).empty())
            SetEntry(env, std::string(d.name) + "=" + d.value);
}

// Builds the environment from weakest to strongest: inherited variables, sanitizer defaults,
// display, preloads and last options.env, whose entries replace those set before. As Inherited
// drops the test's own DISPLAY, a run that names no display gets none. False means that a fake
// clock was asked for and libfaketime was not found.
bool ChildEnvironment(const RunOptions &options, std::vector<std::string> *env)
{
    for (char **e = environ; *e; e++)
        if (Inherited(*e))
            env->push_back(*e);
    if (COUNTDOWN_SANITIZED)
        AddSanitizerDefaults(env);
    if (!options.display.empty())
        SetEntry(env, "DISPLAY=" + options.display);
    if (!AddPreloads(options, env))
        return false;
    for (const std::string &entry : options.env)
        SetEntry(env, entry);
    return true;
}

// ----------------------------------------------------------------------- X

// A failed request (a window that went away, an area off the screen) makes
// the call fail instead of ending the test program.
int IgnoreXError(Display *, XErrorEvent *)
{
    return 0;
}

struct DisplayCloser {
    void operator()(Display *d) const
    {
        XCloseDisplay(d);
    }
};
using XConnection = std::unique_ptr<Display, DisplayCloser>;

XConnection Connect(const std::string &display)
{
    // The handler belongs to the whole process and not to one connection, so setting it again is
    // harmless and it stays in force after this connection closes. The result is null when the
    // display cannot be opened.
    XSetErrorHandler(IgnoreXError);
    return XConnection(XOpenDisplay(display.c_str()));
}

// The children of w, bottom first; *parent becomes w's parent (0 on failure).
std::vector<Window> Children(Display *d, Window w, Window *parent = nullptr)
{
    Window root, par = 0, *kids = nullptr;
    unsigned int n = 0;
    std::vector<Window> result;
    if (parent)
        *parent = 0;
    if (!XQueryTree(d, w, &root, &par, &kids, &n))
        return result;
    // For a window without children n is 0 and the range is empty. Otherwise Xlib allocated the
    // list, so it is copied and handed back with XFree.
    result.assign(kids, kids + n);
    if (kids)
        XFree(kids);
    if (parent)
        *parent = par;
    return result;
}

// IsViewable means that the window and its ancestors are all mapped. Input-only windows are passed
// over, as they have no pixels to capture.
bool Viewable(Display *d, Window w, XWindowAttributes *attributes)
{
    return XGetWindowAttributes(d, w, attributes) && attributes->map_state == IsViewable &&
           attributes->c_class == InputOutput;
}

std::vector<Window> ViewableChildren(Display *d, Window w)
{
    std::vector<Window> result;
    XWindowAttributes a;
    for (Window child : Children(d, w))
        if (Viewable(d, child, &a))
            result.push_back(child);
    return result;
}

// The topmost viewable top-level window, followed down through single
// viewable children to the window SDL draws into.
bool FindWindow(Display *d, WindowInfo *info)
{
    std::vector<Window> tops = ViewableChildren(d, DefaultRootWindow(d));
    if (tops.empty())
        return false;
    Window w = tops.back();
    for (std::vector<Window> kids; (kids = ViewableChildren(d, w)).size() == 1;)
        w = kids[0];
    XWindowAttributes a;
    Window ignored;
    if (!XGetWindowAttributes(d, w, &a))
        return false;
    // The attributes give a position relative to the parent, so the window's own corner (0, 0) is
    // translated to root coordinates, which Screenshot and SendKey work in.
    if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &info->x, &info->y, &ignored))
        return false;
    info->window = w;
    info->width = a.width;
    info->height = a.height;
    return true;
}

bool HasDeleteProtocol(Display *d, Window w)
{
    Atom *protocols = nullptr;
    int n = 0;
    if (!XGetWMProtocols(d, w, &protocols, &n))
        return false;
    Atom wanted = XInternAtom(d, "WM_DELETE_WINDOW", False);
    bool found = false;
    for (int i = 0; i < n; i++)
        found = found || protocols[i] == wanted;
    XFree(protocols);
    return found;
}

// The window carrying WM_DELETE_WINDOW: w itself, one below it, or one above.
Window ProtocolWindow(Display *d, Window w)
{
    // The search goes level by level: children join the end of the queue while i walks it, so w is
    // tested first, then its children, then theirs. Only when all of these fail does the climb
    // towards the root begin.
    std::vector<Window> queue{w};
    for (size_t i = 0; i < queue.size(); i++) {
        if (HasDeleteProtocol(d, queue[i]))
            return queue[i];
        for (Window child : Children(d, queue[i]))
            queue.push_back(child);
    }
    Window root = DefaultRootWindow(d);
    for (Window up = w; up != root && up != 0;) {
        if (HasDeleteProtocol(d, up))
            return up;
        // Children takes the window by value, so the same variable can receive its parent. A
        // failed query stores 0, which ends the climb.
        Children(d, up, &up);
    }
    return 0;
}

// The child of the root that holds w: where a window manager would put the
// focus (SDL selects key events there, not on its inner window).
Window TopLevel(Display *d, Window w)
{
    Window root = DefaultRootWindow(d), parent;
    while (w != 0 && w != root) {
        Children(d, w, &parent);
        // A parent of 0 means that the query failed; the last window reached is then returned
        // instead of 0.
        if (parent == root || parent == 0)
            return w;
        w = parent;
    }
    return w;
}

int ShiftOf(unsigned long mask)
{
    int shift = 0;
    // Testing mask first ends the loop for 0, which has no set bit to find.
    while (mask && !(mask & 1))
        mask >>= 1, shift++;
    return shift;
}

// Scales a colour field of any width to 0..255. With mask 0xf800 the shift is 11 and bits is 31,
// so a field of 31 gives 255 and a field of 16 gives 16 * 255 / 31 = 131. An empty mask gives 0,
// the divisor 1 standing in for 0.
uint8_t Channel(unsigned long pixel, unsigned long mask)
{
    unsigned long bits = mask >> ShiftOf(mask);
    return (uint8_t)(((pixel & mask) >> ShiftOf(mask)) * 255 / (bits ? bits : 1));
}

struct KeyPlan {
    std::vector<KeyCode> modifiers;
    KeyCode key = 0;
};

bool ParseKeys(Display *d, const std::string &keys, KeyPlan *plan)
{
    static const struct {
        const char *prefix;
        KeySym sym;
    } kModifiers[] = {{"ctrl+", XK_Control_L}, {"shift+", XK_Shift_L}, {"alt+", XK_Alt_L}};
    std::string rest = keys;
    // Repeats until a whole pass strips no prefix, so modifiers may come in any order:
    // "shift+ctrl+q" leaves "q" with Shift and then Ctrl in the plan.
    for (bool more = true; more;) {
        more = false;
        for (const auto &m : kModifiers)
            if (rest.compare(0, strlen(m.prefix), m.prefix) == 0) {
                plan->modifiers.push_back(XKeysymToKeycode(d, m.sym));
                rest = rest.substr(strlen(m.prefix));
                more = true;
            }
    }
    KeySym sym = XStringToKeysym(rest.c_str());
    // A name that Xlib does not know and a key missing from the server's keyboard map both give 0,
    // so SendKey fails before it has sent anything.
    plan->key = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    return plan->key != 0;
}

// ------------------------------------------------------------------ files

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

std::string CurrentTestName()
{
    // The info is null outside a running test, and "harness" takes its place. Parameterized tests
    // have slashes in their names, which would act as directories in a path: "A/Suite.Case/0"
    // becomes "A_Suite.Case_0".
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "harness";
    for (char &c : name)
        if (c == '/')
            c = '_';
    return name;
}

}  // namespace

// ------------------------------------------------------------------ Xvfb

namespace {

// Reads the display number Xvfb writes once it accepts connections.
std::string ReadDisplayNumber(int fd, double timeoutSeconds)
{
    std::string number;
    for (double deadline = Seconds() + timeoutSeconds; Seconds() < deadline;) {
        struct pollfd p = {fd, POLLIN, 0};
        // The 200 ms limit brings the loop back to its deadline even when the server writes
        // nothing.
        if (poll(&p, 1, 200) <= 0)
            continue;
        char c;
        // A newline completes the number. End of file means that the server has gone, and the text
        // read so far is returned; StartXServer takes an empty one as failure.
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
    // Placed directly after the program's path. The server chooses a free display number itself
    // and reports it through the pipe, so test programs running side by side do not compete for
    // one.
    argv.insert(argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
    plan.argv = std::move(argv);
    for (char **e = environ; *e; e++)
        plan.envp.push_back(*e);
    int null = DevNull();
    plan.stdinFd = plan.stdoutFd = plan.stderrFd = null;
    plan.keepFd = fds[1];
    plan.deathSignal = SIGTERM;
    *server = XServer();
    server->pid = ForkExec(plan);
    close(null);
    // While the parent held the write end open, ReadDisplayNumber could not see end of file from a
    // server that died early and would wait out its whole timeout.
    close(fds[1]);
    const std::string number = server->pid > 0 ? ReadDisplayNumber(fds[0], kStepBudget) : "";
    close(fds[0]);
    XConnection d = number.empty() ? nullptr : Connect(":" + number);
    // Covers a failed fork, a server that reported nothing and one that refused the connection;
    // StopXvfb does nothing when there is no process.
    if (!d) {
        StopXvfb(server);
        return false;
    }
    server->display = ":" + number;
    server->width = DisplayWidth(d.get(), DefaultScreen(d.get()));
    server->height = DisplayHeight(d.get(), DefaultScreen(d.get()));
    return true;
}

}  // namespace

bool StartXvfb(XServer *server, int width, int height)
{
    // Without -noreset the server would reset itself whenever its last client left, and the
    // helpers here connect and disconnect for nearly every step.
    return StartXServer(server, {access("/usr/bin/Xvfb", X_OK) == 0 ? "/usr/bin/Xvfb" : "/usr/local/bin/Xvfb",
                                 "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                                 "-nolisten", "tcp", "-noreset"});
}

bool StartXorg(XServer *server, const std::string &config, const std::string &configDir,
               const std::string &log)
{
    return StartXServer(server, {"/usr/bin/Xorg", "-config", config, "-configdir", configDir, "-noreset",
                                 "-nolisten", "tcp", "-logfile", log});
}

void StopXvfb(XServer *server)
{
    if (server->pid <= 0)
        return;
    kill(server->pid, SIGTERM);
    int raw;
    bool ended = false;
    // waitpid has no timeout of its own, so the server is polled for up to ten seconds in which it
    // can clean up after SIGTERM. Only then does SIGKILL follow, with a wait that blocks.
    for (double deadline = Seconds() + 10; !ended && Seconds() < deadline;) {
        ended = waitpid(server->pid, &raw, WNOHANG) == server->pid;
        if (!ended)
            SleepSeconds(0.02);
    }
    if (!ended) {
        kill(server->pid, SIGKILL);
        waitpid(server->pid, &raw, 0);
    }
    // Makes a second stop return at once, without signalling an id that may have been reused.
    server->pid = -1;
    server->display.clear();
}

const XServer &SharedXServer()
{
    struct Shared {
        XServer server;
        Shared()
        {
            // DISPLAY is exported for code inside the test process, such as the SDL window of
            // glcontext::Open; children get theirs through RunOptions. A failed start is recorded
            // as a test failure and leaves the display name empty.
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
    // Built at the first call and destroyed at normal exit, so one server serves all tests of the
    // process.
    static Shared shared;
    return shared.server;
}

// ---------------------------------------------------------------- children

Child::Child(Child &&other) noexcept
{
    *this = std::move(other);
}

Child &Child::operator=(Child &&other) noexcept
{
    if (this == &other)
        return *this;
    // The target may still own a process and pipes from an earlier run, which would be lost when
    // overwritten. The self-assignment check above matters here, since the child would otherwise
    // kill itself.
    KillAndReap(this);
    CloseFds(this);
    pid = other.pid;
    outFd = other.outFd;
    errFd = other.errFd;
    out = std::move(other.out);
    err = std::move(other.err);
    status = other.status;
    peakRssKb = other.peakRssKb;
    ended = other.ended;
    // Ownership has moved, so the source's destructor must find neither a process to kill nor
    // descriptors to close.
    other.pid = other.outFd = other.errFd = -1;
    other.ended = false;
    return *this;
}

Child::~Child()
{
    KillAndReap(this);
    CloseFds(this);
}

// Starts the program and returns without waiting for it. On failure the Child holds no process, so
// callers check pid before relying on it; a program that could not be executed still has a pid and
// ends with 127.
Child Spawn(const RunOptions &options)
{
    Child child;
    ExecPlan plan;
    plan.argv.push_back(options.program.empty() ? COUNTDOWN_BINARY : options.program);
    plan.argv.insert(plan.argv.end(), options.args.begin(), options.args.end());
    if (!ChildEnvironment(options, &plan.envp)) {
        child.err = "harness: libfaketime not found";
        return child;
    }
    plan.cwd = options.cwd.empty() ? DataDir() : options.cwd;
    plan.defaultSignals = options.defaultSignals;
    plan.fakeClock = !options.fakeTime.empty() || !options.fakeTimeFile.empty();
    if (plan.fakeClock)
        SweepStaleFakeTimeState();
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) < 0)
        return child;
    if (pipe2(err, O_CLOEXEC) < 0) {
        close(out[0]), close(out[1]);
        return child;
    }
    int null = DevNull();
    // The program finds end of file on its standard input at once and cannot wait for a terminal.
    plan.stdinFd = null;
    plan.stdoutFd = out[1];
    plan.stderrFd = err[1];
    child.pid = ForkExec(plan);
    // The child has its own copies by now. If the write ends stayed open here, reading would not
    // reach end of file after the program ended.
    close(null), close(out[1]), close(err[1]);
    for (int fd : {out[0], err[0]}) {
        // This affects only the test's read ends. The write ends are separate open files, so the
        // program's own writes still block as usual.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // room for diagnostics while a test is not reading
    }
    child.outFd = out[0];
    child.errFd = err[0];
    if (child.pid < 0)
        CloseFds(&child);
    return child;
}

int Wait(Child *child, double timeoutSeconds, std::string *out, std::string *err)
{
    // Without a process there is nothing to wait for, so the loop below is left at once and the
    // status becomes -1.
    if (child->pid <= 0)
        timeoutSeconds = 0;
    // Draining between the looks matters: a program that writes more than the pipe holds would
    // otherwise block and not end.
    for (double deadline = Seconds() + timeoutSeconds; !Reap(child, false) && Seconds() < deadline;)
        Drain(child, 0.05);
    if (!child->ended) {
        KillAndReap(child);
        // KillAndReap would leave 137 here; -1 tells a timeout apart from a program that was
        // killed by someone else.
        child->status = -1;
    }
    if (out)
        *out = child->out;
    if (err)
        *err = child->err;
    return child->status;
}

bool StillRunning(Child *child, double seconds)
{
    if (child->pid <= 0)
        return false;
    // Returns as soon as the child ends, otherwise after the full time. With seconds 0 it is a
    // single look that does not block.
    for (double deadline = Seconds() + seconds; !Reap(child, false) && Seconds() < deadline;)
        Drain(child, 0.05);
    return !child->ended;
}

std::string ClockStepPreload()
{
    return COUNTDOWN_CLOCKSTEP_PRELOAD;
}

bool StepClockBack(const Child &child)
{
    // The program must run with the library that catches SIGUSR2 (clockstep_preload.c), because
    // the signal's default action ends a process. The step is only noted at first and is used up
    // by the program's next timed wait.
    return child.pid > 0 && kill(child.pid, SIGUSR2) == 0;
}

int Run(const RunOptions &options, double timeoutSeconds, std::string *out, std::string *err)
{
    Child child = Spawn(options);
    if (child.pid < 0) {
        if (err)
            *err = child.err;
        return -1;
    }
    return Wait(&child, timeoutSeconds, out, err);
}

::testing::AssertionResult NoErrorReports(const std::string &err)
{
    static const char *const kReports[] = {"GL error", "AddressSanitizer", "LeakSanitizer", "runtime error",
                                           "UndefinedBehaviorSanitizer"};
    // The text is searched because the exit status alone can miss a report: by default,
    // UndefinedBehaviorSanitizer prints its finding and lets the program go on.
    for (const char *report : kReports)
        if (err.find(report) != std::string::npos)
            return ::testing::AssertionFailure() << "stderr reports \"" << report << "\":\n" << err;
    return ::testing::AssertionSuccess();
}

// ------------------------------------------------------------------ images

Image::Image(int w, int h, uint8_t r, uint8_t g, uint8_t b) : width(w), height(h)
{
    rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < rgb.size(); i += 3)
        rgb[i] = r, rgb[i + 1] = g, rgb[i + 2] = b;
}

bool Drawn(const Image &image)
{
    for (uint8_t value : image.rgb)
        if (value)
            return true;
    return false;
}

// Returns an empty string for a match and a description otherwise, the same convention that
// ExpectPicture expects of a PictureCheck.
std::string CompareImages(const Image &actual, const Image &expected, int tolerance)
{
    std::ostringstream report;
    if (actual.width != expected.width || actual.height != expected.height) {
        report << "size " << actual.width << "x" << actual.height << ", expected " << expected.width << "x"
               << expected.height;
        return report.str();
    }
    long count = 0;
    int worst = -1, worstX = 0, worstY = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < actual.height; y++)
        for (int x = 0; x < actual.width; x++)
            for (int c = 0; c < 3; c++) {
                int diff = abs(actual.At(x, y)[c] - expected.At(x, y)[c]);
                if (diff <= tolerance)
                    continue;
                // count++ gives the old value, so only the first difference sets firstX and
                // firstY; in this scan order it is the leftmost one of the topmost row affected. A
                // pixel that is off in all three channels counts three times.
                if (count++ == 0)
                    firstX = x, firstY = y;
                if (diff > worst)
                    worst = diff, worstX = x, worstY = y;
            }
    if (count == 0)
        return "";
    auto pixel = [](const Image &image, int x, int y) {
        const uint8_t *p = image.At(x, y);
        return "(" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
    };
    report << count << " channel values differ by more than " << tolerance << "; first at (" << firstX << ","
           << firstY << ") " << pixel(actual, firstX, firstY) << " expected "
           << pixel(expected, firstX, firstY) << "; worst " << worst << " at (" << worstX << "," << worstY
           << ") " << pixel(actual, worstX, worstY) << " expected " << pixel(expected, worstX, worstY);
    return report.str();
}

std::string SaveForInspection(const Image &image, const std::string &suffix)
{
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/countdown-test-failures";
    // The result is ignored because the directory may exist already; a real failure shows up when
    // WritePNG cannot create the file.
    mkdir(dir.c_str(), 0777);
    std::string path = dir + "/" + CurrentTestName() + "-" + suffix + ".png";
    return WritePNG(path, image) ? path : "(not saved)";
}

// ----------------------------------------------------------------- windows

bool WaitForWindow(const std::string &display, double timeoutSeconds, WindowInfo *info)
{
    // The time is checked after the look, so a timeout of 0 still makes one attempt, which Launch
    // and PollScreenshot use. A display that cannot be opened counts as no window yet.
    for (double deadline = Seconds() + timeoutSeconds;; SleepSeconds(0.05)) {
        XConnection d = Connect(display);
        if (d && FindWindow(d.get(), info))
            return true;
        if (Seconds() >= deadline)
            return false;
    }
}

::testing::AssertionResult Launch(const RunOptions &options, Child *child, WindowInfo *info,
                                  double timeoutSeconds)
{
    // The window of a program that ran before must be gone first.
    WindowInfo earlier;
    // Without this wait, the look for the new program's window could find the old one and report
    // success too early.
    for (double deadline = Seconds() + 10; WaitForWindow(options.display, 0, &earlier); SleepSeconds(0.05))
        if (Seconds() >= deadline)
            return ::testing::AssertionFailure() << "a window is already open";
    *child = Spawn(options);
    if (child->pid < 0)
        return ::testing::AssertionFailure() << "spawn failed: " << child->err;
    // StillRunning is both the pause between looks and the check for an early end, so a program
    // that dies at once is reported with its output instead of using up the timeout.
    for (double deadline = Seconds() + timeoutSeconds; Seconds() < deadline;) {
        if (WaitForWindow(options.display, 0, info))
            return ::testing::AssertionSuccess();
        if (!StillRunning(child, 0.05))
            return ::testing::AssertionFailure() << "the program ended with status " << child->status
                                                 << " before showing a window; stdout:\n"
                                                 << child->out << "stderr:\n"
                                                 << child->err;
    }
    return ::testing::AssertionFailure() << "no window within " << timeoutSeconds << " s; stderr:\n"
                                         << child->err;
}

bool Screenshot(const std::string &display, const WindowInfo &info, Image *image)
{
    XConnection d = Connect(display);
    if (!d)
        return false;
    // The pixels come from the root window, so the picture shows what is on the screen at that
    // place, including anything that lies over the window. A null result, as for an area reaching
    // off the screen, makes the shot fail.
    XImage *x = XGetImage(d.get(), DefaultRootWindow(d.get()), info.x, info.y, (unsigned)info.width,
                          (unsigned)info.height, AllPlanes, ZPixmap);
    if (!x)
        return false;
    *image = Image(info.width, info.height);
    for (int row = 0; row < info.height; row++)
        for (int col = 0; col < info.width; col++) {
            unsigned long pixel = XGetPixel(x, col, row);
            uint8_t *p = image->At(col, row);
            p[0] = Channel(pixel, x->red_mask);
            p[1] = Channel(pixel, x->green_mask);
            p[2] = Channel(pixel, x->blue_mask);
        }
    XDestroyImage(x);
    return true;
}

bool PollScreenshot(const std::string &display, WindowInfo *info, double timeoutSeconds,
                    const std::function<bool(const Image &)> &match, Image *last)
{
    for (double deadline = Seconds() + timeoutSeconds;; SleepSeconds(0.1)) {
        // SDL may still move or replace its window after first mapping one
        // (full screen with a given size ends up centred in a screen-sized
        // window), so the window is looked up afresh for every shot.
        WindowInfo current;
        if (WaitForWindow(display, 0, &current))
            *info = current;
        // A shot that fails leaves the earlier picture in last, so after a timeout the caller
        // still has the latest one that was taken.
        if (Screenshot(display, *info, last) && match(*last))
            return true;
        if (Seconds() >= deadline)
            return false;
    }
}

PictureCheck Showing(const std::function<bool(const Image &)> &shows, const std::string &what)
{
    // Both arguments are captured by copy, so the check can outlive them. With what "logo", a
    // picture that fails the test gives "no logo".
    return [shows, what](const Image &shot) { return shows(shot) ? std::string() : "no " + what; };
}

::testing::AssertionResult ExpectPicture(const std::string &display, WindowInfo *info,
                                         const PictureCheck &check, const std::string &suffix,
                                         double timeoutSeconds, Image *last)
{
    Image shot;
    // The lambda below overwrites this with the verdict on each shot, so after a timeout it
    // describes the last picture judged. The first text survives only if no shot succeeded.
    std::string wrong = "no screenshot";
    const bool shown = PollScreenshot(
        display, info, timeoutSeconds, [&](const Image &picture) { return (wrong = check(picture)).empty(); },
        &shot);
    if (last)
        *last = shot;
    if (shown)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << "\nscreenshot " << SaveForInspection(shot, suffix);
}

::testing::AssertionResult LaunchShowing(const RunOptions &options, Child *child, WindowInfo *info,
                                         const PictureCheck &check, const std::string &suffix, Image *last)
{
    ::testing::AssertionResult launched = Launch(options, child, info);
    if (!launched)
        return launched;
    return ExpectPicture(options.display, info, check, suffix, kStepBudget, last);
}

bool SendKey(const std::string &display, const WindowInfo &info, const std::string &keys)
{
    XConnection d = Connect(display);
    KeyPlan plan;
    if (!d || !ParseKeys(d.get(), keys, &plan))
        return false;
    Display *dpy = d.get();
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), info.x + info.width / 2, info.y + info.height / 2,
                         CurrentTime);
    // With no window manager running, nothing else would give the window the focus. Should the
    // focused window go away, the focus falls back to whatever lies under the pointer, which was
    // just moved to the window's middle.
    XSetInputFocus(dpy, TopLevel(dpy, info.window), RevertToPointerRoot, CurrentTime);
    // Modifiers go down in order and come up in reverse after the key itself, so none stays
    // pressed on the shared server for the next test.
    for (KeyCode m : plan.modifiers)
        XTestFakeKeyEvent(dpy, m, True, CurrentTime);
    XTestFakeKeyEvent(dpy, plan.key, True, CurrentTime);
    XTestFakeKeyEvent(dpy, plan.key, False, CurrentTime);
    for (auto m = plan.modifiers.rbegin(); m != plan.modifiers.rend(); ++m)
        XTestFakeKeyEvent(dpy, *m, False, CurrentTime);
    // Waits until the server has processed the requests; the program may not have read the
    // resulting events yet when this returns.
    XSync(dpy, False);
    return true;
}

::testing::AssertionResult QuitWithEscape(const std::string &display, const WindowInfo &info, Child *child)
{
    if (!SendKey(display, info, "Escape"))
        return ::testing::AssertionFailure() << "cannot press Escape";
    std::string out, err;
    // A program that does not end within the budget is killed and gives -1, so it fails the check
    // below as well.
    const int status = Wait(child, kStepBudget, &out, &err);
    if (status != 0)
        return ::testing::AssertionFailure()
               << "the program ended with status " << status << " after Escape; stderr:\n"
               << err;
    return NoErrorReports(err);
}

bool CloseWindow(const std::string &display, const WindowInfo &info)
{
    XConnection d = Connect(display);
    if (!d)
        return false;
    Window target = ProtocolWindow(d.get(), info.window);
    if (!target)
        return false;
    XEvent event;
    memset(&event, 0, sizeof event);
    // Builds the message a window manager sends when a user closes a window. Format 32 selects the
    // long fields of data, which carry the protocol's atom and a time. The program stays free to
    // decide how it reacts, so true means only that the message was sent.
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)XInternAtom(d.get(), "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(d.get(), target, False, NoEventMask, &event) != 0;
    XSync(d.get(), False);
    return sent;
}

// ------------------------------------------------- the program's progress

uint64_t FramesSwapped(const std::string &frameFile)
{
    std::ifstream file(frameFile);
    unsigned long long frames = 0;
    // A file that is missing or holds no number counts as 0 frames, as before the first swap.
    return file >> frames ? frames : 0;
}

::testing::AssertionResult WaitForFrames(Child *child, const std::string &frameFile, uint64_t frames)
{
    // Looked at every millisecond, so that a hold stops the run within a frame.
    for (double deadline = Seconds() + kStepBudget; FramesSwapped(frameFile) < frames; SleepSeconds(0.001)) {
        Drain(child, 0);
        // The loop condition looks at the file first, so a program that reached the count and then
        // ended still passes.
        if (child->pid <= 0 || Reap(child, false))
            return ::testing::AssertionFailure()
                   << "the program ended with status " << child->status << " after "
                   << FramesSwapped(frameFile) << " of " << frames << " frames; stderr:\n"
                   << child->err;
        if (Seconds() >= deadline)
            return ::testing::AssertionFailure() << "only " << FramesSwapped(frameFile) << " of " << frames
                                                 << " frames within " << kStepBudget << " s";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HoldAfterFrames(Child *child, const std::string &frameFile, uint64_t more,
                                           double *requested, double *stopped)
{
    if (requested)
        *requested = Seconds();
    ::testing::AssertionResult swapped = WaitForFrames(child, frameFile, FramesSwapped(frameFile) + more);
    if (!swapped)
        return swapped;
    int raw = 0;
    // kill only sends the signal; waitpid with WUNTRACED returns once the stop has taken effect,
    // so the picture cannot change afterwards. The times requested and stopped thus enclose the
    // moment of the hold, and Resume lets the program go on.
    if (kill(child->pid, SIGSTOP) != 0 || waitpid(child->pid, &raw, WUNTRACED) != child->pid ||
        !WIFSTOPPED(raw))
        return ::testing::AssertionFailure() << "the program could not be stopped";
    if (stopped)
        *stopped = Seconds();
    return ::testing::AssertionSuccess();
}

bool Resume(Child *child)
{
    return child->pid > 0 && kill(child->pid, SIGCONT) == 0;
}

::testing::AssertionResult ExpectPictureWithinFrames(const std::string &display, WindowInfo *info,
                                                     const PictureCheck &check, const std::string &suffix,
                                                     Child *child, const std::string &frameFile,
                                                     uint64_t frames)
{
    // The limit is counted in frames drawn, not in seconds, so a slow machine gets as many chances
    // as a fast one. With 40 frames swapped and frames 5, last is 45, and shots are taken while
    // the count read just before them is at most 45.
    const uint64_t last = FramesSwapped(frameFile) + frames;
    Image shot;
    std::string wrong = "no screenshot";
    bool shown = false;
    for (uint64_t swapped = 0; !shown && (swapped = FramesSwapped(frameFile)) <= last; SleepSeconds(0.02)) {
        if (!StillRunning(child, 0))
            return ::testing::AssertionFailure() << "the program ended with status " << child->status;
        WindowInfo current;
        if (WaitForWindow(display, 0, &current))
            *info = current;
        shown = Screenshot(display, *info, &shot) && (wrong = check(shot)).empty();
    }
    if (shown)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << wrong << " within " << frames << " frames\nscreenshot " << SaveForInspection(shot, suffix);
}

// ------------------------------------------------------ the machine factor

namespace {

// The seconds from spawn to first frame of the run MachineFactor makes, on
// an idle machine of the kind the tests' figures come from (15 cores,
// llvmpipe): 0.1 to 0.2 s, a little more in the sanitizer build.
constexpr double kReferenceStartupSeconds = COUNTDOWN_SANITIZED ? 0.3 : 0.2;

// A small windowed run on the shared server to its first frame; the seconds
// that took, or -1 when it did not get there.
double MeasureStartup()
{
    // Declared before the child and therefore destroyed after it: the program is killed first, and
    // only then is the directory it runs in removed.
    TempDir dir;
    if (!WriteSceneFixture(dir, Image(64, 64, 255, 255, 255)))
        return -1;
    RunOptions options = OnSharedDisplay({"-w", "-s", "320x240", "-z", "20", "1500", "%s"}, dir.path);
    options.frameFile = dir.File("frames");
    // Taken after OnSharedDisplay, which may have had to start the X server, so that only the
    // program's own start is measured.
    const double start = Seconds();
    Child child = Spawn(options);
    if (child.pid < 0 || !WaitForFrames(&child, options.frameFile, 1))
        return -1;
    return Seconds() - start;
}

}  // namespace

double MachineStartupSeconds()
{
    // Measured by the first caller and kept, a failure included, so later calls cost nothing and
    // agree with each other.
    static const double seconds = MeasureStartup();
    return seconds;
}

double MachineFactor()
{
    const double seconds = MachineStartupSeconds();
    if (seconds <= 0) {
        ADD_FAILURE() << "the machine factor could not be measured: the program did not start";
        return 1;
    }
    // A fast machine does not shorten the limits: in a plain build, a startup of 0.1 s gives 0.5,
    // which is raised to 1, while 0.8 s gives 4.
    return std::max(1.0, seconds / kReferenceStartupSeconds);
}

double Scaled(double seconds)
{
    return seconds * MachineFactor();
}

// -------------------------------------------------------------------- PNG

bool WriteRawPNG(const std::string &path, int width, int height, int bitDepth, int colorType,
                 const std::vector<uint8_t> &rows, const PNGExtras &extras)
{
    return PNGWriteFile(path, width, height, bitDepth, colorType, rows, extras);
}

bool WritePNG(const std::string &path, const Image &image)
{
    return PNGWriteFile(path, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, image.rgb);
}

// ------------------------------------------------------------------ files

TempDir::TempDir()
{
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/countdown-test-XXXXXX";
    // mkdtemp fills in the six X characters in place. On failure path stays empty, which the
    // destructor and WriteSceneFixture check for.
    if (mkdtemp(&pattern[0]))
        path = pattern;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a directory after its contents, as remove takes only empty ones. FTW_PHYS
    // does not follow symbolic links, so nothing outside the tree is deleted.
    if (!path.empty())
        nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool WriteFile(const std::string &path, const std::string &contents)
{
    // Written beside the target and then renamed over it, so a program that reads the file
    // meanwhile, such as one following a fake clock, finds either the old contents or the new, not
    // a part. The inner block closes the file before the rename.
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!(file << contents) || !file.flush())
            return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0;
}

std::string FakeClockText(time_t t, bool running)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S\n", &tm);
    // libfaketime takes a bare date as a clock that stands still and one after "@" as a start from
    // which it runs. For t = 0 and running true the text is "@1970-01-01 00:00:00" with a newline.
    // It is in UTC, matching the TZ that OnSharedDisplay sets.
    return (running ? "@" : "") + std::string(text);
}

bool CopyFile(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The iterators read the buffer directly and leave the stream's state alone, so this tells
    // whether the source could be opened; an empty source gives an empty copy.
    return in.good() || in.eof() ? WriteFile(to, contents) : false;
}

bool WriteSceneFixture(const TempDir &dir, const Image &background)
{
    // The chain stops at the first failure. An empty path is refused first, since the names would
    // otherwise lead to the root directory.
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

RunOptions OnSharedDisplay(std::vector<std::string> args, const std::string &cwd)
{
    RunOptions options;
    options.args = std::move(args);
    options.cwd = cwd;
    // Starts the shared server if this is its first use. When that failed, display is empty and
    // the run gets no DISPLAY.
    options.display = SharedXServer().display;
    // Local time in the program is then the same on every machine.
    options.env = {"TZ=UTC"};
    return options;
}

}  // namespace harness
