// Children of the test: fork and exec with nothing allocated in between,
// the child's environment (the preloads, libfaketime, the sanitizers'
// settings), its pipes read while waiting and its end collected.
#include "harness/processes.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <utility>

#include "harness/fixtures.h"
#include "harness/servers.h"

#include "harness/internal.h"

// Runs programs under test and reports how they end. Spawn turns RunOptions into an ExecPlan
// (arguments, environment, directory, descriptors), and ForkExec starts it; the returned Child
// owns the process id and the read ends of two pipes. Wait and StillRunning alternate between
// Reap, which collects the exit status without blocking, and Drain, which moves pipe output into
// the Child's strings so that a talkative program does not stall on a full pipe. Launch,
// QuitWithEscape, Run and RunTool build on these, and destroying a Child kills a process that is
// still running.
extern char **environ;

// The test program's own sanitizer settings (sanitizer_options.cpp).
extern "C" const char *__asan_default_options();
extern "C" const char *__lsan_default_options();
extern "C" const char *__ubsan_default_options();

namespace harness {

using detail::DevNull;
using detail::Drain;
using detail::ExecPlan;
using detail::ForkExec;
using detail::Reap;
using detail::SleepSeconds;

namespace {

// The result points into the strings themselves, so the vector passed in must outlive it and stay
// unchanged. The closing null pointer is the end mark execve needs for both argv and envp.
std::vector<char *> CStrings(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (std::string &s : strings)
        result.push_back(&s[0]);
    result.push_back(nullptr);
    return result;
}

// The message goes to descriptor 2, which ExecChild has already redirected, so it turns up in the
// captured stderr. Uses _exit because exit would run the test program's own exit handlers and
// flush its copied stdio buffers in the child.
void ChildFail(const char *what)
{
    // Only async-signal-safe calls between fork and exec.
    ssize_t ignored = write(2, what, strlen(what));
    ignored = write(2, "\n", 1);
    (void)ignored;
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
    // Digits are written by hand, as snprintf is not async-signal-safe. They come out lowest
    // first: id 407 is stored as 7, 0, 4, and the loop below copies them backwards to give 407
    // again.
    char digits[24];
    int n = 0;
    for (long pid = (long)getpid(); pid > 0 && n < (int)sizeof digits; pid /= 10)
        digits[n++] = (char)('0' + pid % 10);
    static const char *const kPrefixes[] = {"/dev/shm/sem.faketime_sem_", "/dev/shm/faketime_shm_"};
    for (const char *prefix : kPrefixes) {
        // Large enough without a check: the longer prefix has 26 characters, and with at most 24
        // digits and the terminator that makes 51 bytes.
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
    // Set before the directory is opened, so a failed opendir is not tried again by later spawns.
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
            const long pid = atol(entry->d_name + length);
            // Signal 0 delivers nothing and just tests whether the process exists. Any error but
            // ESRCH, such as EPERM for another user's process, means the id is in use and its
            // files must stay. A name without digits gives 0 from atol and is skipped, since kill
            // with id 0 would address the caller's process group.
            if (pid > 0 && kill((pid_t)pid, 0) < 0 && errno == ESRCH)
                unlink((std::string("/dev/shm/") + entry->d_name).c_str());
        }
    }
}

// Runs in the forked child, where a lock held by another thread of the test at the time of the
// fork stays locked for good. That is why argv and envp arrive ready made and nothing here may
// allocate.
[[noreturn]] void ExecChild(const ExecPlan &plan, char **argv, char **envp)
{
    // Must come before the getppid check. A parent that dies after this call triggers the signal,
    // and one that died earlier shows up as a changed parent id; in the reverse order a death
    // between the two steps would go unnoticed.
    prctl(PR_SET_PDEATHSIG, plan.deathSignal);
    if (getppid() != plan.parent)
        _exit(127);  // the test ended before the fork took effect
    // The copies made by dup2 do not inherit the close-on-exec flag, so 0, 1 and 2 survive execve
    // while the originals opened with O_CLOEXEC vanish.
    if (plan.stdinFd >= 0)
        dup2(plan.stdinFd, 0);
    if (plan.stdoutFd >= 0)
        dup2(plan.stdoutFd, 1);
    if (plan.stderrFd >= 0)
        dup2(plan.stderrFd, 2);
    // Clears close-on-exec, so this one descriptor stays open in the new program under its present
    // number.
    if (plan.keepFd >= 0)
        fcntl(plan.keepFd, F_SETFD, 0);
    // Handlers are reset by execve, but an ignored signal stays ignored across it. Without this, a
    // test run started with SIGINT ignored would pass that on to the child.
    if (plan.defaultSignals) {
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
    }
    signal(SIGPIPE, SIG_DFL);
    // The signal mask also survives execve, so a signal blocked in the forking thread would stay
    // blocked in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The process id does not change across execve, so the names cleared here are the ones
    // libfaketime will use in the new program.
    if (plan.fakeClock)
        RemoveStaleFakeTimeState();
    if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) < 0)
        ChildFail("harness: chdir failed");
    // execve does not search PATH, so argv[0] has to be a path; a relative one is resolved after
    // the chdir above, from plan.cwd. The call returns just on failure.
    execve(argv[0], argv, envp);
    ChildFail("harness: exec failed");
    _exit(127);
}

}  // namespace

namespace detail {

// Takes the plan by value because CStrings needs strings it can point into as mutable characters.
// Both arrays are built before the fork to keep allocation out of the child. Returns -1 when fork
// fails; a failed exec shows later, as exit status 127.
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

}  // namespace detail

namespace {

// Folds both kinds of ending into one number, as shells do: exit(3) gives 3, and death by SIGKILL
// (9) gives 128 + 9 = 137.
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
    // The descriptor must be non-blocking, as Spawn sets it. The loop reads until the pipe is
    // empty, and on a blocking descriptor that last read would hang while the writer stays alive.
    char buffer[65536];
    for (;;) {
        ssize_t n = read(*fd, buffer, sizeof buffer);
        if (n > 0) {
            sink->append(buffer, (size_t)n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means the pipe is empty for now and leaves it open. End of file and other errors
        // close it and store -1, which makes Drain pass over it from then on.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            close(*fd);
            *fd = -1;
        }
        return;
    }
}

}  // namespace

namespace detail {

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
    // With both pipes closed there is nothing to poll, yet the child may still run. Sleeping keeps
    // the loops in Wait and StillRunning from spinning.
    if (fds[0].fd < 0 && fds[1].fd < 0) {
        SleepSeconds(seconds);
        return;
    }
    // Seconds become milliseconds, so 0.05 waits up to 50 ms and 0 just looks. A timeout and an
    // interrupted poll both return here; callers loop and come back.
    if (poll(fds, 2, (int)(seconds * 1000)) <= 0)
        return;
    for (int i = 0; i < 2; i++)
        if (fds[i].revents)
            ReadAvailable(streams[i].fd, streams[i].sink);
}

// True once the child's end has been collected, on this call or an earlier one. The ended flag
// prevents a second wait4 on an id the kernel may have given to another process. With block false,
// a running child makes wait4 return 0, and the result is false.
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

}  // namespace detail

namespace {

void CloseFds(Child *child)
{
    if (child->outFd >= 0)
        close(child->outFd);
    if (child->errFd >= 0)
        close(child->errFd);
    child->outFd = child->errFd = -1;
}

// SIGKILL cannot be caught or ignored and ends a stopped process too, which is what lets the
// blocking Reap return. Reap also gathers the output still in the pipes.
void KillAndReap(Child *child)
{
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
    return nullptr;
}

std::string NameOf(const std::string &entry)
{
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

// An absent variable and an empty one both give an empty string. For the entry TZ=UTC and the name
// TZ, the value starts at index 2 + 1 = 3.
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
    // The nine characters include the underscore, so plain FAKETIME does not match here and needs
    // its place in the list above.
    return name.compare(0, 9, "FAKETIME_") != 0;
}

// An AddressSanitizer binary refuses to start behind another preloaded
// library unless told not to check the link order.
void AllowPreload(std::vector<std::string> *env)
{
    const std::string asan = GetEntry(*env, "ASAN_OPTIONS");
    if (COUNTDOWN_SANITIZED && asan.find("verify_asan_link_order=0") == std::string::npos)
        SetEntry(env, "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0");
}

// The test library (test_preload.c) goes in with slow frames, with counted
// frames or ticks and in the sanitizer build; libfaketime with a faked clock; the
// run's own library ahead of them.
bool AddPreloads(const RunOptions &options, std::vector<std::string> *env)
{
    // Libraries are joined with colons in loading order. A run with its own a.so, a swap delay and
    // a fake clock gets a.so first, then the test library, then libfaketime.
    std::string preload = options.preload;
    auto add = [&preload](const std::string &library) { preload += (preload.empty() ? "" : ":") + library; };
    if (COUNTDOWN_SANITIZED || options.swapDelayMs > 0 || !options.frameFile.empty() ||
        !options.tickFile.empty())
        add(COUNTDOWN_TEST_PRELOAD);
    if (options.swapDelayMs > 0)
        SetEntry(env, "COUNTDOWN_TEST_SWAP_DELAY_MS=" + std::to_string(options.swapDelayMs));
    if (!options.frameFile.empty())
        SetEntry(env, "COUNTDOWN_TEST_FRAME_FILE=" + options.frameFile);
    if (!options.tickFile.empty())
        SetEntry(env, "COUNTDOWN_TEST_TICK_FILE=" + options.tickFile);
    if (!options.fakeTime.empty() || !options.fakeTimeFile.empty()) {
        const char *library =
            options.fakeTimeLibrary.empty() ? FindFakeTimeLibrary() : options.fakeTimeLibrary.c_str();
        if (!library || access(library, R_OK) != 0)
            return false;
        add(library);
        SetEntry(env, "FAKETIME_DONT_FAKE_MONOTONIC=1");
        // File times stay real; libfaketime's stat wrappers also take a lock
        // it has already destroyed when the leak report reads files at exit.
        SetEntry(env, "NO_FAKE_STAT=1");
        if (!options.fakeTime.empty())
            SetEntry(env, "FAKETIME=" + options.fakeTime);
        // The test can move the clock by rewriting this file during the run. FAKETIME_NO_CACHE
        // makes libfaketime read it afresh instead of keeping an earlier value for a while.
        if (!options.fakeTimeFile.empty()) {
            SetEntry(env, "FAKETIME_TIMESTAMP_FILE=" + options.fakeTimeFile);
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

bool ChildEnvironment(const RunOptions &options, std::vector<std::string> *env)
{
    for (char **e = environ; *e; e++)
        if (Inherited(*e))
            env->push_back(*e);
    // Has to precede AddPreloads: AllowPreload appends to ASAN_OPTIONS, and once that is non-empty
    // the defaults would no longer be filled in.
    if (COUNTDOWN_SANITIZED)
        AddSanitizerDefaults(env);
    if (!options.display.empty())
        SetEntry(env, "DISPLAY=" + options.display);
    if (!AddPreloads(options, env))
        return false;
    // Applied last, so a run's own entries win over the inherited and the computed ones. An
    // LD_PRELOAD given here replaces the whole list built by AddPreloads.
    for (const std::string &entry : options.env)
        SetEntry(env, entry);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- children

Child::Child(Child &&other) noexcept
{
    *this = std::move(other);
}

Child &Child::operator=(Child &&other) noexcept
{
    if (this == &other)
        return *this;
    // The process held so far is killed and its pipes closed before the members are overwritten;
    // otherwise it would be left running with nobody to reap it.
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
    // Leaves the source owning nothing, so its destructor neither kills the moved process nor
    // closes the moved descriptors.
    other.pid = other.outFd = other.errFd = -1;
    other.ended = false;
    return *this;
}

Child::~Child()
{
    KillAndReap(this);
    CloseFds(this);
}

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
    // Close-on-exec keeps these pipes out of other children. A write end inherited by an unrelated
    // process would hold back end of file after this child has ended.
    if (pipe2(out, O_CLOEXEC) < 0)
        return child;
    if (pipe2(err, O_CLOEXEC) < 0) {
        close(out[0]), close(out[1]);
        return child;
    }
    int null = DevNull();
    plan.stdinFd = null;
    plan.stdoutFd = out[1];
    plan.stderrFd = err[1];
    child.pid = ForkExec(plan);
    // The parent must drop its copies of the write ends, or the pipes would not reach end of file
    // while the parent itself holds them open.
    close(null), close(out[1]), close(err[1]);
    for (int fd : {out[0], err[0]}) {
        // Affects the read ends alone; the two ends of a pipe have separate status flags, so the
        // child still writes to ordinary blocking descriptors.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        fcntl(fd, F_SETPIPE_SZ, 1 << 20);  // room for diagnostics while a test is not reading
    }
    child.outFd = out[0];
    child.errFd = err[0];
    if (child.pid < 0)
        CloseFds(&child);
    return child;
}

// Returns the decoded status, or -1 when the child did not start or was killed at the timeout. The
// -1 replaces the 137 that KillAndReap records, which keeps a timeout apart from a SIGKILL sent by
// someone else. Output gathered up to then is handed over in either case.
int Wait(Child *child, double timeoutSeconds, std::string *out, std::string *err)
{
    if (child->pid <= 0)
        timeoutSeconds = 0;
    for (double deadline = Seconds() + timeoutSeconds; !Reap(child, false) && Seconds() < deadline;)
        Drain(child, 0.05);
    if (!child->ended) {
        KillAndReap(child);
        child->status = -1;
    }
    if (out)
        *out = child->out;
    if (err)
        *err = child->err;
    return child->status;
}

// Watches for up to the given time and returns early when the child ends. It drains the pipes
// meanwhile, so callers can use it as a pause; with 0 seconds it is a single look.
bool StillRunning(Child *child, double seconds)
{
    if (child->pid <= 0)
        return false;
    for (double deadline = Seconds() + seconds; !Reap(child, false) && Seconds() < deadline;)
        Drain(child, 0.05);
    return !child->ended;
}

bool WaitUntilStopped(const Child &child, double timeoutSeconds)
{
    const double deadline = Seconds() + timeoutSeconds;
    for (;; SleepSeconds(0.01)) {
        std::ifstream stat("/proc/" + std::to_string(child.pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The line looks like "1234 (name) T 1 ...", with the state letter after the last closing
        // parenthesis. Reading it does not reap the child, so its status remains for Wait.
        const size_t state = line.rfind(')');  // the name may hold spaces and parentheses
        if (state != std::string::npos && line.compare(state + 1, 3, " T ") == 0)
            return true;
        // Z: ended; the line is empty once it is gone.
        if (line.empty() || (state != std::string::npos && line.compare(state + 1, 3, " Z ") == 0) ||
            Seconds() >= deadline)
            return false;
    }
}

int Run(const RunOptions &options, double timeoutSeconds, std::string *out, std::string *err)
{
    Child child = Spawn(options);
    // Nothing was started, so the -1 comes with the reason Spawn left in err, if any; *out is not
    // touched.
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
    for (const char *report : kReports)
        if (err.find(report) != std::string::npos)
            return ::testing::AssertionFailure() << "stderr reports \"" << report << "\":\n" << err;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Launch(const RunOptions &options, Child *child, WindowInfo *info,
                                  double timeoutSeconds)
{
    // The window of a program that ran before must be gone first.
    WindowInfo earlier;
    for (double deadline = Seconds() + 10; WaitForWindow(options.display, 0, &earlier); SleepSeconds(0.05))
        if (Seconds() >= deadline)
            return ::testing::AssertionFailure() << "a window is already open";
    *child = Spawn(options);
    if (child->pid < 0)
        return ::testing::AssertionFailure() << "spawn failed: " << child->err;
    for (double deadline = Seconds() + timeoutSeconds; Seconds() < deadline;) {
        if (WaitForWindow(options.display, 0, info))
            return ::testing::AssertionSuccess();
        // Doubles as the 50 ms pause between looks for the window, and reports a program that ends
        // early at once instead of using up the timeout.
        if (!StillRunning(child, 0.05))
            return ::testing::AssertionFailure() << "the program ended with status " << child->status
                                                 << " before showing a window; stdout:\n"
                                                 << child->out << "stderr:\n"
                                                 << child->err;
    }
    return ::testing::AssertionFailure() << "no window within " << timeoutSeconds << " s; stderr:\n"
                                         << child->err;
}

::testing::AssertionResult QuitWithEscape(const std::string &display, const WindowInfo &info, Child *child)
{
    if (!SendKey(display, info, "Escape"))
        return ::testing::AssertionFailure() << "cannot press Escape";
    std::string out, err;
    const int status = Wait(child, kStepBudget, &out, &err);
    if (status != 0)
        return ::testing::AssertionFailure()
               << "the program ended with status " << status << " after Escape; stderr:\n"
               << err;
    return NoErrorReports(err);
}

::testing::AssertionResult RunTool(const std::string &program, std::vector<std::string> args,
                                   const std::string &dir, std::string *out)
{
    RunOptions options;
    options.program = program;
    options.args = std::move(args);
    options.cwd = dir;
    std::string stdoutText, err;
    const int status = Run(options, 170, &stdoutText, &err);
    if (out)
        *out = stdoutText;
    if (status == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << program << " ended with status " << status << ":\n"
                                         << stdoutText << err;
}

RunOptions OnSharedDisplay(std::vector<std::string> args, const std::string &cwd)
{
    RunOptions options;
    options.args = std::move(args);
    options.cwd = cwd;
    options.display = SharedXServer().display;
    options.env = {"TZ=UTC"};
    return options;
}

bool ReadHoldings(pid_t pid, Holdings *out)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    FILE *status = fopen((proc + "/status").c_str(), "r");
    if (!status)
        return false;
    char line[256];
    while (fgets(line, sizeof line, status)) {
        // A line that does not match leaves the field as it was, so each line can be tried against
        // both patterns.
        sscanf(line, "VmRSS: %ld", &out->rssKb);
        sscanf(line, "Threads: %d", &out->threads);
    }
    fclose(status);
    DIR *fds = opendir((proc + "/fd").c_str());
    if (!fds)
        return false;
    out->fds = 0;
    // Each open descriptor is one entry named by its number; the test on the first character
    // leaves out "." and "..".
    while (const struct dirent *entry = readdir(fds))
        out->fds += entry->d_name[0] != '.';
    closedir(fds);
    return true;
}

::testing::AssertionResult HoldsAsBefore(const Holdings &before, const Holdings &after, long maxGrowthKb)
{
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (after.threads != before.threads)
        result = ::testing::AssertionFailure()
                 << "threads " << before.threads << " -> " << after.threads << "; ";
    // Each failure starts from the message so far, so one result can list threads, descriptors and
    // memory together. Threads and descriptors must match exactly; fewer than before fails as
    // well.
    if (after.fds != before.fds)
        result = ::testing::AssertionFailure()
                 << result.message() << "descriptors " << before.fds << " -> " << after.fds << "; ";
    // Growth equal to the limit already fails: with 400 KiB allowed, 50000 to 50399 passes and
    // 50000 to 50400 does not. Shrinking passes, and sanitizer builds skip this check.
    if (!COUNTDOWN_SANITIZED && after.rssKb - before.rssKb >= maxGrowthKb)
        result = ::testing::AssertionFailure()
                 << result.message() << "resident memory " << before.rssKb << " KiB -> " << after.rssKb
                 << " KiB, " << maxGrowthKb << " KiB more allowed";
    return result;
}

}  // namespace harness
