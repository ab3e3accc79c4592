// The display under the video surface: the pointer grab sdl12-compat makes
// for full screen, the monitors changing while the countdown runs, and the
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
// Between these two, around SDL_SetVideoMode, a segmentation or bus fault
// after the X server has gone is said as the server's loss too (Mesa's GLX
// code faults on a connection broken under it); any other fault stays what
// it was. Nothing is watched outside them, nor off X11.
void ScreenOpeningBegin(void);
void ScreenOpeningEnd(void);

// At most this many monitors are compared; more than that are seen as a change.
static const int kMaxWatchedMonitors = 16;

// One monitor of the X screen, in root-window pixels.
struct WatchedMonitor {
    int x, y, width, height;
    int primary;  // 1 for the primary monitor
};

// A second connection to the X server the surface is on, told about every
// change of its monitors (RandR), and the monitors as they were last seen.
// A zero-filled record watches nothing.
struct MonitorWatch {
    void *display;  // Display *, or null when not watching
    int randrEventBase;
    int count;  // monitors in monitors, or -1 for more than kMaxWatchedMonitors
    WatchedMonitor monitors[kMaxWatchedMonitors];
};

// Starts watching the monitors of the X server in DISPLAY when SDL draws
// through X11 and the server has RandR 1.5; otherwise leaves the record
// empty. 0, or -1 after a line on standard error.
int MonitorWatchStart(MonitorWatch *outWatch);
// Reads the watch's pending events without waiting: true when the monitors
// differ from when they were last seen, which they then become. When nothing
// happened it costs a non-blocking read of the connection (about 0.3 us).
bool MonitorWatchChanged(MonitorWatch *watch);
// Closes the watch's connection and empties it; harmless on an empty record.
void MonitorWatchStop(MonitorWatch *watch);

#endif
