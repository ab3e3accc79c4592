// The display under the video surface, all that the program reaches below
// SDL 1.2 (the SDL 2 that sdl12-compat loads, Xlib and RandR, the display
// server's connection): the pointer grab sdl12-compat makes for full screen,
// the monitors changing while the countdown runs (X11 and Wayland), and the
// display server going away.
#ifndef COUNTDOWN_SCREEN_H
#define COUNTDOWN_SCREEN_H

// Frees the pointer that sdl12-compat grabs (on Wayland: confines) for every
// full-screen surface; call right after each SDL_SetVideoMode. Does nothing
// on classic SDL 1.2, whose full screen keeps the pointer on its monitor.
void ReleaseFullScreenGrab(void);

// Makes the loss of the X connection end the program at once with one line
// on standard error and status 1. Call before SDL starts and after each
// SDL_SetVideoMode.
void ExitOnDisplayLoss(void);
// The same where SDL reports the display's loss as a quit event (SDL 2 on
// Wayland, perhaps on X11): ends the program the same way when SDL's
// connection to the display has failed; returns otherwise. Call on a quit
// event and when the event wait fails.
void ExitIfDisplayLost(void);
// The same when SDL could not start or open: call before saying so. Ends the
// program with the loss's line when the display server has gone meanwhile
// (waiting a quarter of a second at most to see it go); returns otherwise.
void ExitIfDisplayLostOnFailure(void);
// Keeps SDL 2 from decorating its window with libdecor on Wayland, whose
// plugins say the compositor's loss in lines of their own, unless the user
// asked for it. For full screen, which has no decorations; call before SDL
// starts.
void LeaveOutWindowDecorations(void);
// From ScreenOpeningBegin to ScreenOpeningEnd the display server's loss ends
// the program with that line wherever it finds the program: waiting in a
// library on a connection that has failed (SDL 2 waits on Wayland for an
// event that never comes), or faulting in one (Mesa's GLX code reads the null
// reply of a broken connection); any other fault stays what it was. On
// Wayland it holds from the first Begin to the end of the run (Mesa's EGL
// code faults on a swap after the compositor has gone). Begin before SDL
// starts, again before each start of its video and each SDL_SetVideoMode;
// End once a frame has been drawn on the opened surface (after each one is
// harmless and costs a test). While the server stays, the watch costs a
// socket and a thread that sleeps. Nothing is watched off X11 and Wayland.
void ScreenOpeningBegin(void);
void ScreenOpeningEnd(void);

// At most this many monitors are compared; more than that are seen as a change.
static const int kMaxWatchedMonitors = 16;

// One monitor, in the desktop's pixels (X11: the root window's).
struct WatchedMonitor {
    int x, y, width, height;
    int primary;  // 1 for the primary monitor (on Wayland: SDL's first display)
};

// The window the surface is drawn in, as a watch's source sees it.
struct WatchedWindow {
    int x, y, width, height;  // on the desktop (on Wayland, where nothing is placed: 0, 0 and its size)
    int display;              // Wayland: SDL 2's display it is on when new, else -1
    bool isNew;               // Wayland: first seen now (the surface was opened again)
};

struct MonitorWatch;

// What a watch reads and asks through: X11 (RandR on a connection of the
// watch's own, and the window SDL 2 draws in) or, on Wayland, the SDL 2
// library under sdl12-compat. Unit tests stand in sources of their own.
struct MonitorSource {
    // True where the window's size tells the monitor's mode (a compositor
    // sizes a full-screen window to its output), false where a window
    // manager places the window and the watch checks where (X11).
    bool followsWindow;
    // Takes in what the server has told since the last call: true when the
    // monitors may have changed. Never waits.
    bool (*heard)(MonitorWatch *watch);
    // Fills monitors with the monitors now, as many as fit; returns how many there are.
    int (*readMonitors)(MonitorWatch *watch, WatchedMonitor monitors[kMaxWatchedMonitors]);
    // The window the surface is drawn in; false for none, or not shown.
    bool (*readWindow)(MonitorWatch *watch, WatchedWindow *window);
    // The monitor that full screen must fill; false when it is not known.
    bool (*readTarget)(MonitorWatch *watch, WatchedMonitor *monitor);
    // Asks the window manager (on Wayland, the compositor), the tries-th
    // time, to make the window full screen on monitor, the index-th of the
    // watch's (-1: not among them).
    void (*askForMonitor)(MonitorWatch *watch, const WatchedMonitor &monitor, int index, int tries);
};

// Where the window the surface is drawn in stands against the monitor it
// must fill, checked after each opening once the window manager has placed
// it (X11).
struct WindowPlacement {
    bool pending;         // still to be checked (a new window, or it moved)
    int steadyChecks;     // checks in a row that found it where it was
    int waitedChecks;     // checks that found it not shown
    int tries;            // corrections asked for since the window opened
    WatchedMonitor seen;  // where it was at the last check
};

// A new window (Wayland) found at another size than its surface was made
// for, and how many reopenings in a row found the same.
struct StaleOpening {
    int count;
    int width, height;                  // the window's
    int expectedWidth, expectedHeight;  // the surface's, or its display's
};

// A window reopened for a new mode (Wayland) asked once more for full screen
// once it has kept its size for a while, and how many such asks in a row
// changed it.
struct FullScreenAsk {
    bool pending;       // this window is still to be asked
    bool asked;         // this window was asked, and its answer is awaited
    int steadyTicks;    // ticks in a row that found it at the same size
    int display;        // the monitor it was new on, or -1
    int changes;        // asks in a row after which the window changed size
    int width, height;  // its size when asked
    bool afterMode;     // the window before was left for a new mode (not an output come or gone)
};

// What tells the program that the monitors changed, and the monitors as they
// were last seen. Through X11, a second connection to the X server the
// surface is on, told about every change of its monitors (RandR). On Wayland,
// the displays of the SDL 2 library under sdl12-compat, which follows the
// compositor's outputs as they come and go, and the size of the window the
// surface is drawn in, which the compositor sets. A zero-filled record
// watches nothing.
struct MonitorWatch {
    const MonitorSource *source;  // what the watch reads, or null: nothing watched
    void *display;                // X11: the watch's connection (Display *), or null
    int randrEventBase;
    int windowWidth, windowHeight;  // the window's size when last seen (Wayland)
    int openedWidth, openedHeight;  // the surface's size where it fills its monitor, else 0
    StaleOpening staleOpening;      // Wayland: the last new window found at a size not its surface's
    bool seenWindow;                // Wayland: a window was seen (the first one is the start's)
    FullScreenAsk ask;              // Wayland: the reopened window's second request for full screen
    int count;                      // monitors in monitors, or -1 for more than kMaxWatchedMonitors
    WatchedMonitor monitors[kMaxWatchedMonitors];
    WindowPlacement placement;
};

// Starts watching the monitors of the X server SDL is about to draw through,
// before SDL starts and reads them itself: a change made while it starts is
// then a change seen. Leaves the record empty where there is no X server to
// watch or SDL is told to draw otherwise. Never fails.
void MonitorWatchStart(MonitorWatch *outWatch);
// Once SDL's video has started: keeps the X11 watch when SDL draws through
// X11 and the server has RandR 1.5, watches SDL 2's displays when it draws
// through Wayland, and otherwise (classic SDL 1.2 off X11, other drivers)
// empties the record. 0, or -1 after a line on standard error.
int MonitorWatchFollowDriver(MonitorWatch *watch);
// Call after each opening of a full-screen surface, with its size where it
// was made to fill its monitor (0 x 0 for a size given): its window is
// checked against the monitor it must fill once the window manager or the
// compositor has placed it.
void MonitorWatchOpened(MonitorWatch *watch, int width, int height);
// True when the monitors differ from when they were last seen, which they
// then become: the surface must be opened again. Never waits. Through X11 it
// also keeps the window on its monitor: a window manager that put the
// window elsewhere (GNOME Shell maps a new full-screen window on the primary
// now and then) is asked again, a few times, then one line on standard
// error says where it stays. On Wayland a window it has not seen before
// (the surface was opened again) is where the monitors are now seen from,
// and once it has stood still it is made full screen once more, which has a
// compositor that kept it at a mode gone since (sway) lay it out afresh;
// SDL 2 brings its state up to date as it takes the compositor's events in,
// which the loop's wait for events has it do. When nothing happened it
// costs, through X11, a non-blocking read of the connection (about 0.3 us);
// on Wayland, reading SDL 2's state (about 0.04 us with two displays).
bool MonitorWatchChanged(MonitorWatch *watch);
// Waits until the X11 watch hears of a change, or at most milliseconds;
// elsewhere, the milliseconds. For the time no monitor can be filled.
void MonitorWatchWait(MonitorWatch *watch, int milliseconds);
// Closes the watch's connection, lets go of the library, and empties it;
// harmless on an empty record.
void MonitorWatchStop(MonitorWatch *watch);

#endif
