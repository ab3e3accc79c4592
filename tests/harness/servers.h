// Private X servers for the tests: an Xvfb or an Xorg of a test's own, the
// Xvfb the whole test program shares, and a window manager on any of them.
#ifndef COUNTDOWN_HARNESS_SERVERS_H
#define COUNTDOWN_HARNESS_SERVERS_H

#include <sys/types.h>

#include <string>

#include <gtest/gtest.h>

namespace harness {

struct Child;

// A private Xvfb on a free display number (-displayfd).
struct XServer {
    pid_t pid = -1;
    std::string display;  // ":N"
    int width = 0;        // screen size in pixels
    int height = 0;
};

// Starts Xvfb with one screen of width x height x 24; false on failure.
// The server dies with the test process.
bool StartXvfb(XServer *server, int width, int height);
// Starts Xorg (needs root) with the config file config, no other config
// files (configDir an empty directory) and its log in log; false on failure.
// With the dummy driver it needs no graphics card, console or input device.
bool StartXorg(XServer *server, const std::string &config, const std::string &configDir,
               const std::string &log);
// Stops a server of either kind.
void StopXvfb(XServer *server);

// Starts openbox on the display and waits until it manages windows; *wm is
// its run. With config, openbox reads that file (its rc.xml) in place of the
// system's, which fills in what it leaves out.
::testing::AssertionResult StartWindowManager(const std::string &display, Child *wm,
                                              const std::string &config = "");

// One Xvfb of 1600x1200 for the whole test process, started on first use;
// also exported as DISPLAY for this process and its children.
const XServer &SharedXServer();

}  // namespace harness

#endif
