// The harness where the program's own tests cannot show it: a test process
// that dies (a ctest timeout kills it with SIGKILL) leaves none of its
// servers behind, nor anything they started, nor a server that has changed
// its user on the way (sway, started through setpriv as nobody, as root).
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Processes of the process groups given that have not ended: "pid (name)".
std::vector<std::string> LivingInGroups(const std::set<long> &groups)
{
    std::vector<std::string> living;
    DIR *proc = opendir("/proc");
    if (!proc)
        return {"(no /proc)"};
    while (const struct dirent *entry = readdir(proc)) {
        const long pid = atol(entry->d_name);
        if (pid <= 0)
            continue;
        FILE *f = fopen(("/proc/" + std::string(entry->d_name) + "/stat").c_str(), "r");
        if (!f)
            continue;
        char line[512] = "";
        const bool read = fgets(line, sizeof line, f) != nullptr;
        fclose(f);
        const char *close = read ? strrchr(line, ')') : nullptr;
        char state = 0;
        long ppid = 0, group = 0;
        if (!close || sscanf(close + 1, " %c %ld %ld", &state, &ppid, &group) != 3)
            continue;
        const char *open = strchr(line, '(');
        if (state != 'Z' && groups.count(group))
            living.push_back(std::to_string(pid) + " " + std::string(open, close + 1));
    }
    closedir(proc);
    return living;
}

// What the dying test process starts: an Xvfb, and a server that starts a
// child of its own, through setpriv as nobody when run as root. It writes
// the servers' pids to fd, once the child is there, and is killed.
[[noreturn]] void StartServersAndDie(int fd)
{
    harness::XServer xvfb;
    if (!harness::StartXvfb(&xvfb, 64, 64))
        _exit(2);
    harness::RunOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", "sleep 600 & echo started; exec sleep 600"};
    if (geteuid() == 0) {
        const struct passwd *nobody = getpwnam("nobody");
        if (!nobody)
            _exit(3);
        options.args.insert(options.args.begin(),
                            {"--reuid=" + std::to_string(nobody->pw_uid),
                             "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "/bin/sh"});
        options.program = "/usr/bin/setpriv";
    }
    options.server = true;
    harness::Child server = harness::Spawn(options);
    while (server.out.find("started") == std::string::npos)
        if (!harness::StillRunning(&server, 0.05))
            _exit(4);
    const std::string pids = std::to_string(xvfb.pid) + " " + std::to_string(server.pid) + "\n";
    if (write(fd, pids.data(), pids.size()) != (ssize_t)pids.size())
        _exit(5);
    raise(SIGKILL);
    _exit(6);
}

TEST(Servers, EndWithATestProcessThatIsKilled)
{
    // The servers, orphaned, come to this process, which reaps them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);  // the servers hold none of it
    const pid_t dying = fork();
    ASSERT_GE(dying, 0);
    if (dying == 0) {
        close(fds[0]);
        StartServersAndDie(fds[1]);
    }
    close(fds[1]);
    std::string said;
    char buffer[256];
    for (ssize_t n; said.find('\n') == std::string::npos && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, (size_t)n);
    close(fds[0]);
    int raw = 0;
    ASSERT_EQ(waitpid(dying, &raw, 0), dying);
    ASSERT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) << "the test process ended with " << raw;
    long xvfb = 0, server = 0;
    ASSERT_EQ(sscanf(said.c_str(), "%ld %ld", &xvfb, &server), 2) << said;
    const std::set<long> groups = {xvfb, server};
    std::vector<std::string> living;
    for (double deadline = harness::Seconds() + harness::kStepBudget;
         !(living = LivingInGroups(groups)).empty() && harness::Seconds() < deadline;) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        usleep(20000);
    }
    std::string names;
    for (const std::string &process : living)
        names += " " + process;
    EXPECT_TRUE(living.empty()) << "still running after the test process was killed:" << names;
    for (const std::string &process : living)
        kill((pid_t)atol(process.c_str()), SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace
