// The program's window on an X server, met as a user meets it: found, sent
// keys, closed the way a window manager closes it.
#ifndef COUNTDOWN_HARNESS_WINDOWS_H
#define COUNTDOWN_HARNESS_WINDOWS_H

#include <string>

namespace harness {

// The window the program draws into (SDL's inner window) on the X server.
struct WindowInfo {
    unsigned long window = 0;  // X window id
    int x = 0, y = 0;          // position on the root window
    int width = 0, height = 0;
};

// Waits up to timeoutSeconds for a viewable top-level window to appear.
bool WaitForWindow(const std::string &display, double timeoutSeconds, WindowInfo *info);

// Key presses through XTest, to the given window (focus is set first).
// keys like "Escape", "c", "ctrl+c".
bool SendKey(const std::string &display, const WindowInfo &info, const std::string &keys);

// Sends WM_DELETE_WINDOW, as a window manager does when the user closes it.
bool CloseWindow(const std::string &display, const WindowInfo &info);

}  // namespace harness

#endif
