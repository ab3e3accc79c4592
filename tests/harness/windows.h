// The program's window on an X server, met as a user meets it: found, sent
// keys, closed, minimised and shown again the way a window manager does it,
// covered by another window.
#ifndef COUNTDOWN_HARNESS_WINDOWS_H
#define COUNTDOWN_HARNESS_WINDOWS_H

#include <string>
#include <vector>

namespace harness {

// The window the program draws into (SDL's inner window) on the X server.
struct WindowInfo {
    unsigned long window = 0;  // X window id
    int x = 0, y = 0;          // position on the root window
    int width = 0, height = 0;
};

// Waits up to timeoutSeconds for a viewable top-level window to appear.
bool WaitForWindow(const std::string &display, double timeoutSeconds, WindowInfo *info);

// One of the program's windows (by its class, "countdown"), and whether it is shown.
struct ProgramWindow {
    WindowInfo info;
    bool shown = false;
};

// The program's windows on the X server, shown or not, wherever a window
// manager put them.
std::vector<ProgramWindow> FindProgramWindows(const std::string &display);

// The program's own window, the first of them shown; false when none is.
bool FindProgramWindow(const std::string &display, WindowInfo *info);

// Key presses through XTest, to the given window (focus is set first).
// keys like "Escape", "c", "ctrl+c".
bool SendKey(const std::string &display, const WindowInfo &info, const std::string &keys);

// Sends WM_DELETE_WINDOW, as a window manager does when the user closes it.
bool CloseWindow(const std::string &display, const WindowInfo &info);

// Asks the window manager to minimise the window (WM_CHANGE_STATE, as its
// title bar's button does), and to show it again (_NET_ACTIVE_WINDOW, as a
// task bar does).
bool MinimiseWindow(const std::string &display, const WindowInfo &info);
bool ShowWindowAgain(const std::string &display, const WindowInfo &info);

// A plain white window of the test's own over the program's, as a terminal
// opened over it, there from the constructor on (once the server has drawn
// it, when shown() is true) until Close or the record's end: closing it
// uncovers the program's window.
class CoveringWindow {
public:
    CoveringWindow(const std::string &display, const WindowInfo &over);
    ~CoveringWindow();
    CoveringWindow(const CoveringWindow &) = delete;
    CoveringWindow &operator=(const CoveringWindow &) = delete;
    bool shown() const
    {
        return connection_ != nullptr;
    }
    void Close();

private:
    void *connection_ = nullptr;  // Display *: its window goes with it
};

}  // namespace harness

#endif
