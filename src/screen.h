// The display under the video surface: the pointer grab sdl12-compat makes
// for full screen, the monitors changing while the countdown runs (X11 and
// Wayland), and the display server going away.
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

// The calls of the SDL 2 library under sdl12-compat that the Wayland watch
// reads; its SDL_Rect is four ints.
struct Sdl2WatchCalls {
    int (*displayCount)(void);                                           // SDL_GetNumVideoDisplays
    int (*displayBounds)(int index, int *rect);                          // SDL_GetDisplayBounds
    void *(*currentWindow)(void);                                        // SDL_GL_GetCurrentWindow
    void (*windowSize)(void *window, int *w, int *h);                    // SDL_GetWindowSize
    void *(*windowData)(void *window, const char *name);                 // SDL_GetWindowData
    void *(*setWindowData)(void *window, const char *name, void *data);  // SDL_SetWindowData
};

// What tells the program that the monitors changed, and the monitors as they
// were last seen. Through X11, a second connection to the X server the
// surface is on, told about every change of its monitors (RandR). On Wayland,
// the displays of the SDL 2 library under sdl12-compat, which follows the
// compositor's outputs as they come and go, and the size of the window the
// surface is drawn in, which the compositor sets. A zero-filled record
// watches nothing.
struct MonitorWatch {
    void *display;  // X11: Display *, or null
    int randrEventBase;
    void *sdl2;  // Wayland: the SDL 2 library, held open while its calls are used; or null
    Sdl2WatchCalls calls;
    int windowWidth, windowHeight;  // the window's size when last seen
    int count;                      // monitors in monitors, or -1 for more than kMaxWatchedMonitors
    WatchedMonitor monitors[kMaxWatchedMonitors];
};

// Starts watching the monitors: through X11 when SDL draws through it and the
// server has RandR 1.5, on Wayland when SDL 2 (under sdl12-compat) draws
// through it; otherwise (classic SDL 1.2 off X11, other drivers) leaves the
// record empty. Call with SDL's video started. 0, or -1 after a line on
// standard error.
int MonitorWatchStart(MonitorWatch *outWatch);
// True when the monitors differ from when they were last seen, which they
// then become; never waits. On Wayland a window it has not seen before (the
// surface was opened again) is where the monitors are now seen from; SDL 2
// brings its state up to date as it takes the compositor's events in, which
// the loop's wait for events has it do. When nothing happened it costs,
// through X11, a non-blocking read of the connection (about 0.3 us); on
// Wayland, reading SDL 2's state (about 0.04 us with two displays).
bool MonitorWatchChanged(MonitorWatch *watch);
// Closes the watch's connection, lets go of the library, and empties it;
// harmless on an empty record.
void MonitorWatchStop(MonitorWatch *watch);

#endif
