#include "screen.h"

#include <dlfcn.h>
#include <pthread.h>
#include <poll.h>
#include <stdint.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stddef.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>

// What lies under SDL 1.2 is reached here through SDL 2's own headers, not
// SDL 1.2's: the two declare the same names differently and cannot share a
// file. So nothing of SDL 1.2 is called here either; SDL 2 tells what
// sdl12-compat's SDL 1.2 is doing.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <wayland-client-core.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

// ---------------------------------------------------------------------------
// The SDL 2 library under sdl12-compat

// The calls of SDL 2 that this file makes, typed as SDL 2 declares them.
struct Sdl2Library {
    decltype(&SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
    decltype(&SDL_GL_GetCurrentWindow) GL_GetCurrentWindow;
    decltype(&SDL_SetWindowGrab) SetWindowGrab;
    decltype(&SDL_GetWindowWMInfo) GetWindowWMInfo;
    decltype(&SDL_GetNumVideoDisplays) GetNumVideoDisplays;
    decltype(&SDL_GetDisplayBounds) GetDisplayBounds;
    decltype(&SDL_GetWindowSize) GetWindowSize;
    decltype(&SDL_GetWindowData) GetWindowData;
    decltype(&SDL_SetWindowData) SetWindowData;
    decltype(&SDL_GetWindowDisplayIndex) GetWindowDisplayIndex;
    decltype(&SDL_GetWindowFlags) GetWindowFlags;
    decltype(&SDL_SetWindowFullscreen) SetWindowFullscreen;
};

struct Sdl2Call {
    const char *name;
    size_t offset;  // of its member in Sdl2Library
};

// clang-format off
static const Sdl2Call kSdl2Calls[] = {
    {"SDL_GetCurrentVideoDriver", offsetof(Sdl2Library, GetCurrentVideoDriver)},
    {"SDL_GL_GetCurrentWindow",   offsetof(Sdl2Library, GL_GetCurrentWindow)},
    {"SDL_SetWindowGrab",         offsetof(Sdl2Library, SetWindowGrab)},
    {"SDL_GetWindowWMInfo",       offsetof(Sdl2Library, GetWindowWMInfo)},
    {"SDL_GetNumVideoDisplays",   offsetof(Sdl2Library, GetNumVideoDisplays)},
    {"SDL_GetDisplayBounds",      offsetof(Sdl2Library, GetDisplayBounds)},
    {"SDL_GetWindowSize",         offsetof(Sdl2Library, GetWindowSize)},
    {"SDL_GetWindowData",         offsetof(Sdl2Library, GetWindowData)},
    {"SDL_SetWindowData",         offsetof(Sdl2Library, SetWindowData)},
    {"SDL_GetWindowDisplayIndex", offsetof(Sdl2Library, GetWindowDisplayIndex)},
    {"SDL_GetWindowFlags",        offsetof(Sdl2Library, GetWindowFlags)},
    {"SDL_SetWindowFullscreen",   offsetof(Sdl2Library, SetWindowFullscreen)},
};
// clang-format on
static_assert(sizeof kSdl2Calls / sizeof kSdl2Calls[0] * sizeof(void *) == sizeof(Sdl2Library),
              "a row of kSdl2Calls for each call");

// The calls, once looked up.
struct Sdl2State {
    bool lookedUp;
    bool found;  // every call was there
    Sdl2Library calls;
};
static Sdl2State gSdl2;

// SDL 2's calls, or null where SDL 1.2 is not sdl12-compat (classic SDL 1.2
// has no SDL 2 under it) or SDL 2 lacks one of them. Looked up at the first
// call, on the main thread, in the library sdl12-compat loaded as the program
// started, which stays for the run.
static const Sdl2Library *Sdl2(void)
{
    if (gSdl2.lookedUp)
        return gSdl2.found ? &gSdl2.calls : nullptr;
    gSdl2.lookedUp = true;
    void *library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    for (const Sdl2Call &call : kSdl2Calls) {
        void *address = dlsym(library, call.name);
        if (!address)
            return nullptr;
        memcpy((char *)&gSdl2.calls + call.offset, &address, sizeof address);
    }
    gSdl2.found = true;
    return &gSdl2.calls;
}

// The video driver SDL draws through ("x11", "wayland", ...), as SDL 2 under
// sdl12-compat names it; null before its video starts, and on classic SDL
// 1.2, which draws through X11 wherever it can reach the X server.
static const char *VideoDriver(void)
{
    const Sdl2Library *sdl2 = Sdl2();
    return sdl2 ? sdl2->GetCurrentVideoDriver() : nullptr;
}

// Whether SDL's started video draws through the driver named.
static bool DrawsThrough(const char *name)
{
    const char *driver = VideoDriver();
    return driver && strcmp(driver, name) == 0;
}

// The SDL 2 window that sdl12-compat's surface is drawn in, or null.
static SDL_Window *Sdl2Window(const Sdl2Library *sdl2)
{
    return sdl2 ? sdl2->GL_GetCurrentWindow() : nullptr;
}

// What SDL 2 tells of the window the surface is drawn in; false where it
// tells nothing (no window, or classic SDL 1.2).
static bool Sdl2WindowInfo(SDL_SysWMinfo *info)
{
    const Sdl2Library *sdl2 = Sdl2();
    SDL_Window *window = Sdl2Window(sdl2);
    memset(info, 0, sizeof *info);
    SDL_VERSION(&info->version);
    return window && sdl2->GetWindowWMInfo(window, info);
}

// ---------------------------------------------------------------------------
// The pointer

// sdl12-compat grabs the pointer whenever the surface is full screen, as
// classic SDL 1.2 did with its one X screen; beside a laptop's own monitor
// that traps the presenter's mouse on the projector, and on Wayland the
// confinement it sends has brought weston 14 down. It has no setting against
// it, and SDL_WM_GrabInput(SDL_GRAB_OFF) does not override its full-screen
// rule, so the grab is taken back one level down, in the SDL 2 library
// sdl12-compat has loaded (on classic SDL 1.2 there is nothing to undo).
// SDL 2 keeps the window's grab setting and applies it again on each focus
// change, so clearing it once per surface holds.
void ReleaseFullScreenGrab(void)
{
    const Sdl2Library *sdl2 = Sdl2();
    SDL_Window *window = Sdl2Window(sdl2);
    if (window)
        sdl2->SetWindowGrab(window, SDL_FALSE);
}

// ---------------------------------------------------------------------------
// The display going away

// The servers a witness connects to.
enum WitnessedServer { kNoServer, kXServer, kCompositor };

// What the program knows of the display's loss: the lines that say it, made
// while there is time to, so that a fault handler only has to write them;
// whether one is being said; and a connection of the program's own to the
// display server, never used, which tells whether the server is still there,
// with the thread that waits on it and what SIGSEGV and SIGBUS did before.
// The witness lives from before SDL starts its video until the surface has
// shown its first frame, and again around each reopening; on Wayland it stays
// for the whole run.
struct DisplayLoss {
    char xServerLine[256] = "ExitOnXServerLoss: lost the connection to the X server\n";
    std::atomic<bool> said{false};   // a loss line is going out: the program ends
    std::atomic<int> witnessFd{-1};  // the witness's socket, or -1
    WitnessedServer server = kNoServer;
    pid_t serverPid = 0;         // the witnessed server's process, as its socket tells; 0 unknown
    const char *line = nullptr;  // what says the witnessed server's loss
    int wake = -1;               // an eventfd that ends the watchdog, or -1
    pthread_t watchdog = {};
    struct sigaction saved[2] = {};
};
static DisplayLoss gLoss;
static const char kCompositorLossLine[] =
    "ExitIfDisplayLost: lost the connection to the Wayland compositor\n";
static const int kFaultSignals[2] = {SIGSEGV, SIGBUS};

// Writes line (the display's loss) and ends the program with status 1,
// without the clean-up of exit, which would run while other threads (the tick
// thread, the rasteriser's) still use what it tears down. The first of the
// threads that see the loss says it; any other waits for the end. Safe in a
// signal handler.
[[noreturn]] static void ExitSaying(const char *line)
{
    if (gLoss.said.exchange(true)) {
        for (;;)
            pause();
    }
    ssize_t written = write(STDERR_FILENO, line, strlen(line));
    (void)written;
    _exit(1);
}

[[noreturn]] static void ExitOnXServerLoss(void)
{
    ExitSaying(gLoss.xServerLine);
}

// Xlib's own handler says it in two lines and calls exit.
static int ExitOnXIOError(Display *)
{
    ExitOnXServerLoss();
}

// A stream socket connected to the local address given, or -1.
static int ConnectLocalSocket(const struct sockaddr_un *address, socklen_t size)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, (const struct sockaddr *)address, size) == 0)
        return fd;
    close(fd);
    return -1;
}

// A bare socket connected to the local X server that DISPLAY names, as Xlib
// connects (the abstract name first, then the file), without a word of the
// protocol: only the server's end closing it is wanted. -1 for a server
// reached otherwise (TCP) or not at all.
static int ConnectToXServerSocket(void)
{
    const char *name = getenv("DISPLAY");
    const char *colon = name ? strrchr(name, ':') : nullptr;
    if (!colon || !(colon == name || strncmp(name, "unix:", 5) == 0))
        return -1;
    char *end = nullptr;
    long number = strtol(colon + 1, &end, 10);
    if (end == colon + 1 || number < 0 || (*end && *end != '.'))
        return -1;
    for (int abstract = 1; abstract >= 0; abstract--) {
        struct sockaddr_un address;
        memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        int length =
            snprintf(address.sun_path + abstract, sizeof address.sun_path - 1, "/tmp/.X11-unix/X%ld", number);
        socklen_t size = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + abstract + length);
        int fd = ConnectLocalSocket(&address, size);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

// A bare socket connected to the Wayland compositor, where libwayland
// connects (WAYLAND_DISPLAY, wayland-0 by default, in XDG_RUNTIME_DIR unless
// a path). -1 when there is none to connect to.
static int ConnectToCompositorSocket(void)
{
    const char *name = getenv("WAYLAND_DISPLAY");
    const char *dir = getenv("XDG_RUNTIME_DIR");
    if (!name || !*name)
        name = "wayland-0";
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    int length = name[0] == '/' ? snprintf(address.sun_path, sizeof address.sun_path, "%s", name)
                 : dir          ? snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", dir, name)
                                : -1;
    if (length < 0 || (size_t)length >= sizeof address.sun_path)
        return -1;
    return ConnectLocalSocket(&address, sizeof address);
}

// A witness of server, or -1.
static int ConnectWitness(WitnessedServer server)
{
    return server == kXServer      ? ConnectToXServerSocket()
           : server == kCompositor ? ConnectToCompositorSocket()
                                   : -1;
}

// The process at the other end of the local socket fd, or 0 when unknown.
static pid_t PeerProcess(int fd)
{
    struct ucred peer = {};
    socklen_t size = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? peer.pid : 0;
}

// Whether the witness's connection has been closed by the server's end. A
// dying server's connections close a moment apart, so this waits up to
// waitMs for it; with the server there, only a crash is that much later.
// Safe in a signal handler.
static bool DisplayServerGone(int waitMs)
{
    struct pollfd p = {gLoss.witnessFd, POLLIN, 0};
    if (p.fd < 0 || poll(&p, 1, waitMs) <= 0)
        return false;
    char c;
    return (p.revents & (POLLHUP | POLLERR)) || recv(p.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

static void RestoreFaultActions(void)
{
    for (int i = 0; i < 2; i++)
        sigaction(kFaultSignals[i], &gLoss.saved[i], nullptr);
}

// Mesa's GLX code, as the surface opens, reads the null reply of a connection
// that broke under it as a reply (through xcb, which calls no Xlib handler),
// its Wayland EGL code faults on a swap after the compositor has gone, and
// SDL 2's Wayland start faults in its clean-up when the compositor goes
// during it: a fault then is the server's loss, and is said as such. Any
// other fault goes on to what handled it before (the default, or a
// sanitizer's report).
static void ExitOnFaultAfterDisplayLoss(int signal, siginfo_t *info, void *)
{
    if (DisplayServerGone(250))
        ExitSaying(gLoss.line);
    RestoreFaultActions();
    // A fault comes again as the instruction runs again; a signal sent by
    // kill or raise would not, so it is sent again.
    if (info->si_code <= 0)
        raise(signal);
}

// Whether the witness's connection shows the server's end closed; drains
// anything the server sent, which it never does unasked.
static bool WitnessClosed(const struct pollfd &p)
{
    if (p.revents & (POLLHUP | POLLERR))
        return true;
    char buffer[256];
    return recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0;
}

// The watchdog: libraries wait on a connection that has failed (SDL 2, as the
// surface opens on Wayland, waits for the compositor's first configure event
// for good), so a thread of its own waits on the witness and ends the program
// as soon as the server's end closes. X servers also close a connection that
// has not sent its set-up within a minute, while they stay; so a closed
// witness is the server's loss only when the same server takes a new
// connection, and another witness takes its place then. Another server may
// have taken the gone one's name meanwhile (a display manager starting X
// again, the next of a test suite's servers): its process tells them apart.
static void *WatchForDisplayLoss(void *)
{
    for (;;) {
        struct pollfd p[2] = {{gLoss.witnessFd, POLLIN, 0}, {gLoss.wake, POLLIN, 0}};
        if (poll(p, 2, -1) < 0 || !(p[0].revents || p[1].revents))
            continue;
        if (p[1].revents)
            return nullptr;
        if (!WitnessClosed(p[0]))
            continue;
        const int fresh = ConnectWitness(gLoss.server);
        if (fresh < 0 || PeerProcess(fresh) != gLoss.serverPid) {
            if (fresh >= 0)
                close(fresh);
            ExitSaying(gLoss.line);
        }
        close(gLoss.witnessFd.exchange(fresh));
    }
}

// Starts the watchdog, with every signal blocked in it, so that those meant
// for the program go to its other threads. Without one (no thread to be
// had), only a fault or a failed call says the loss.
static void StartWatchdog(void)
{
    gLoss.wake = eventfd(0, EFD_CLOEXEC);
    if (gLoss.wake < 0)
        return;
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    if (pthread_create(&gLoss.watchdog, nullptr, WatchForDisplayLoss, nullptr) != 0) {
        close(gLoss.wake);
        gLoss.wake = -1;
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

static void StopWatchdog(void)
{
    if (gLoss.wake < 0)
        return;
    const uint64_t one = 1;
    ssize_t written = write(gLoss.wake, &one, sizeof one);
    (void)written;
    pthread_join(gLoss.watchdog, nullptr);
    close(gLoss.wake);
    gLoss.wake = -1;
}

// The server that SDL's started video draws through, as a witness sees it;
// none before it starts.
static WitnessedServer DrawnThrough(void)
{
    return DrawsThrough("wayland") ? kCompositor : DrawsThrough("x11") ? kXServer : kNoServer;
}

// Whether SDL_VIDEODRIVER, unset or a list of names, lets SDL try the driver named.
static bool DriverAllowed(const char *name)
{
    const char *asked = getenv("SDL_VIDEODRIVER");
    if (!asked || !*asked)
        return true;
    const size_t length = strlen(name);
    return strncmp(asked, name, length) == 0 && (asked[length] == '\0' || asked[length] == ',');
}

// Connects the witness to the server SDL's video draws through, or will:
// before its start, the X server where DISPLAY names a local one that takes
// the connection (SDL tries X11 first, and sdl12-compat holds a program
// linked with Xlib to it), else the compositor, as SDL_VIDEODRIVER lets.
static void StartWitness(void)
{
    WitnessedServer server = kNoServer;
    int fd = -1;
    if (VideoDriver()) {
        server = DrawnThrough();
        fd = ConnectWitness(server);
    } else if (DriverAllowed("x11") && (fd = ConnectWitness(kXServer)) >= 0) {
        server = kXServer;
    } else if (DriverAllowed("wayland")) {
        server = kCompositor;
        fd = ConnectWitness(server);
    }
    // SDL's own connection will fail and say why, or reaches the server otherwise.
    if (fd < 0)
        return;
    gLoss.server = server;
    gLoss.serverPid = PeerProcess(fd);
    gLoss.line = server == kCompositor ? kCompositorLossLine : gLoss.xServerLine;
    gLoss.witnessFd = fd;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = ExitOnFaultAfterDisplayLoss;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 2; i++)
        sigaction(kFaultSignals[i], &action, &gLoss.saved[i]);
    StartWatchdog();
}

// The handlers go first, so that no fault finds the witness half closed.
static void StopWitness(void)
{
    if (gLoss.witnessFd < 0)
        return;
    RestoreFaultActions();
    StopWatchdog();
    close(gLoss.witnessFd.exchange(-1));
    gLoss.server = kNoServer;
}

void ScreenOpeningBegin(void)
{
    // A hidden driver in place of the server foreseen may be SDL's fallback
    // once that server has gone: the witness stays then.
    const WitnessedServer drawn = DrawnThrough();
    if (gLoss.witnessFd >= 0 && (drawn == kNoServer || drawn == gLoss.server))
        return;     // still there from the start, or on Wayland from the first opening
    StopWitness();  // SDL went to another server than foreseen
    StartWitness();
}

void ScreenOpeningEnd(void)
{
    if (gLoss.server != kCompositor)
        StopWitness();
}

// SDL 2 may see the X connection fail and report a quit without calling
// Xlib's handler, so SDL's connection is made to answer: failed, it calls
// the handler, which is this program's once the surface is open.
static void ExitIfXServerLost(void)
{
    SDL_SysWMinfo info;
    if (!Sdl2WindowInfo(&info) || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return;
    XNoOp(info.info.x11.display);
    XSync(info.info.x11.display, False);
}

// The Wayland connection that SDL 2 reports failed ends the program.
static void ExitIfCompositorLost(void)
{
    SDL_SysWMinfo info;
    if (!Sdl2WindowInfo(&info) || info.subsystem != SDL_SYSWM_WAYLAND || !info.info.wl.display)
        return;
    // libwayland-client is SDL 2's to load, when it draws through Wayland.
    void *wayland = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!wayland)
        return;
    auto error = (decltype(&wl_display_get_error))dlsym(wayland, "wl_display_get_error");
    if (error && error(info.info.wl.display) != 0)
        ExitSaying(kCompositorLossLine);
    dlclose(wayland);
}

void ExitIfDisplayLost(void)
{
    if (DrawsThrough("x11"))
        ExitIfXServerLost();
    else if (DrawsThrough("wayland"))
        ExitIfCompositorLost();
}

// SDL's failure may come a moment before the witness's connection closes.
void ExitIfDisplayLostOnFailure(void)
{
    if (DisplayServerGone(250))
        ExitSaying(gLoss.line);
}

// The hint of SDL 2 that lets it decorate windows with libdecor on Wayland.
static const char kAllowLibdecor[] = "SDL_VIDEO_WAYLAND_ALLOW_LIBDECOR";

// Where the compositor draws no window frames (weston), SDL 2 has libdecor's
// plugins draw one, and those of Debian 13 (cairo and GTK, under SDL 2.32)
// keep room for it in full screen too: the picture ended 12 pixels short of
// the output on the right and at the bottom. The plugins also keep a
// connection of their own to the compositor; when it goes, GTK's says so in
// lines of its own ("Error reading events from display") and ends the
// program before it can say the loss. A full-screen window has no
// decorations to draw, so SDL 2 is told not to load libdecor then.
void LeaveOutWindowDecorations(void)
{
    setenv(kAllowLibdecor, "0", 0);
}

// Installed before SDL starts, for a server lost during start-up, and again
// once its video has, since SDL 2 may install a handler of its own.
void ExitOnDisplayLoss(void)
{
    // A write to a closed display connection must fail and reach the handler,
    // not kill the program with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const char *name = XDisplayName(nullptr);
    snprintf(gLoss.xServerLine, sizeof gLoss.xServerLine,
             "ExitOnXServerLoss: lost the connection to the X server \"%s\"\n", name ? name : "");
    XSetIOErrorHandler(ExitOnXIOError);
}

// ---------------------------------------------------------------------------
// Monitor changes

// The monitors the watch's source lists now, zero-filled past them; count -1
// for more than kMaxWatchedMonitors.
static void ReadWatchedMonitors(MonitorWatch *watch, int *count, WatchedMonitor monitors[kMaxWatchedMonitors])
{
    memset(monitors, 0, sizeof(WatchedMonitor) * kMaxWatchedMonitors);
    const int n = watch->source->readMonitors(watch, monitors);
    *count = n <= kMaxWatchedMonitors ? n : -1;
}

// Whether the monitors read now differ from those last seen; they become them.
static bool TakeMonitors(MonitorWatch *watch, int count, const WatchedMonitor monitors[kMaxWatchedMonitors])
{
    if (count == watch->count && memcmp(monitors, watch->monitors, sizeof watch->monitors) == 0)
        return false;
    watch->count = count;
    memcpy(watch->monitors, monitors, sizeof watch->monitors);
    return true;
}

// --- Through X11: RandR on a connection of the watch's own

// The active monitors as RandR lists them.
static int RandrReadMonitors(MonitorWatch *watch, WatchedMonitor monitors[kMaxWatchedMonitors])
{
    Display *display = (Display *)watch->display;
    int n = 0;
    XRRMonitorInfo *info = XRRGetMonitors(display, DefaultRootWindow(display), True, &n);
    for (int i = 0; i < n && i < kMaxWatchedMonitors; i++)
        monitors[i] = {info[i].x, info[i].y, info[i].width, info[i].height, info[i].primary ? 1 : 0};
    if (info)
        XRRFreeMonitors(info);
    return n;
}

// Takes in the RandR events that came; only those were asked for.
static bool RandrHeard(MonitorWatch *watch)
{
    Display *display = (Display *)watch->display;
    bool heard = false;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        XRRUpdateConfiguration(&event);
        heard = true;
    }
    return heard;
}

// The X window SDL 2 draws the surface in, or 0.
static Window SurfaceXWindow(void)
{
    SDL_SysWMinfo info;
    if (!Sdl2WindowInfo(&info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// Where the window is on the screen; false while it is not shown.
static bool RandrReadWindow(MonitorWatch *watch, WatchedWindow *out)
{
    Display *display = (Display *)watch->display;
    const Window window = SurfaceXWindow();
    XWindowAttributes a;
    Window child;
    int x = 0, y = 0;
    if (!window || !XGetWindowAttributes(display, window, &a) || a.map_state != IsViewable ||
        !XTranslateCoordinates(display, window, a.root, 0, 0, &x, &y, &child))
        return false;
    *out = {x, y, a.width, a.height, -1, false};
    return true;
}

// The display sdl12-compat opens full screen on: the one
// SDL_VIDEO_FULLSCREEN_DISPLAY (or SDL_VIDEO_FULLSCREEN_HEAD) numbers when
// there is such a display, else SDL 2's first, the primary.
static int FullScreenDisplayIndex(int displays)
{
    const char *named = getenv("SDL_VIDEO_FULLSCREEN_DISPLAY");
    if (!named)
        named = getenv("SDL_VIDEO_FULLSCREEN_HEAD");
    const int index = named ? atoi(named) : 0;
    return index >= 0 && index < displays ? index : 0;
}

// SDL 2's bounds of the display full screen goes to.
static bool Sdl2ReadTarget(MonitorWatch *, WatchedMonitor *monitor)
{
    const Sdl2Library *sdl2 = Sdl2();
    const int displays = sdl2 ? sdl2->GetNumVideoDisplays() : 0;
    SDL_Rect bounds;
    if (displays <= 0 || sdl2->GetDisplayBounds(FullScreenDisplayIndex(displays), &bounds) != 0)
        return false;
    *monitor = {bounds.x, bounds.y, bounds.w, bounds.h, 0};
    return true;
}

// Sends the window manager a request about window (EWMH: a client message
// to the root window).
static void AskWindowManager(Display *display, Window window, const char *type, const long data[5])
{
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    memcpy(event.xclient.data.l, data, 5 * sizeof(long));
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureNotifyMask | SubstructureRedirectMask,
               &event);
}

// Asks for the window full screen on monitor. First as EWMH has it, full
// screen over the monitor that Xinerama numbers so (RandR 1.5 numbers its
// monitors in the same order); when that did not take, out of full screen,
// moved onto the monitor and full screen again, where a window manager
// makes a window full screen on the monitor it stands on.
static void RandrAskForMonitor(MonitorWatch *watch, const WatchedMonitor &monitor, int index, int tries)
{
    Display *display = (Display *)watch->display;
    const Window window = SurfaceXWindow();
    if (!window)
        return;
    const long kRemove = 0, kAdd = 1, kFromApplication = 1;
    const long fullScreen = (long)XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    if (tries == 1 && index >= 0) {
        const long monitors[5] = {index, index, index, index, kFromApplication};
        AskWindowManager(display, window, "_NET_WM_FULLSCREEN_MONITORS", monitors);
    } else {
        const long remove[5] = {kRemove, fullScreen, 0, kFromApplication, 0};
        AskWindowManager(display, window, "_NET_WM_STATE", remove);
        XMoveResizeWindow(display, window, monitor.x, monitor.y, (unsigned)monitor.width,
                          (unsigned)monitor.height);
    }
    const long add[5] = {kAdd, fullScreen, 0, kFromApplication, 0};
    AskWindowManager(display, window, "_NET_WM_STATE", add);
    XFlush(display);
}

// --- On Wayland: the displays of SDL 2, which follows the compositor's outputs

// SDL 2's displays as it lists them now.
static int Sdl2ReadMonitors(MonitorWatch *, WatchedMonitor monitors[kMaxWatchedMonitors])
{
    const Sdl2Library *sdl2 = Sdl2();
    const int n = sdl2->GetNumVideoDisplays();
    for (int i = 0; i < n && i < kMaxWatchedMonitors; i++) {
        SDL_Rect bounds = {0, 0, 0, 0};
        sdl2->GetDisplayBounds(i, &bounds);
        monitors[i] = {bounds.x, bounds.y, bounds.w, bounds.h, i == 0 ? 1 : 0};
    }
    return n;
}

// SDL 2 is read at each tick; nothing tells of a change.
static bool Sdl2Heard(MonitorWatch *)
{
    return true;
}

// The name under which the watch marks a window it has seen.
static const char kSeenWindowData[] = "countdown.watched";

// The window's size; a window not marked yet is new, and marked.
static bool Sdl2ReadWindow(MonitorWatch *watch, WatchedWindow *out)
{
    const Sdl2Library *sdl2 = Sdl2();
    SDL_Window *window = Sdl2Window(sdl2);
    if (!window)
        return false;
    *out = {0, 0, 0, 0, -1, !sdl2->GetWindowData(window, kSeenWindowData)};
    sdl2->GetWindowSize(window, &out->width, &out->height);
    if (out->isNew) {
        sdl2->SetWindowData(window, kSeenWindowData, watch);
        out->display = sdl2->GetWindowDisplayIndex(window);
    }
    return true;
}

// Asks for full screen again: out of it and back, since SDL 2 sends nothing
// for a window already full screen. The compositor lays the window out at
// its output's mode of now.
static void Sdl2AskForMonitor(MonitorWatch *, const WatchedMonitor &, int, int)
{
    const Sdl2Library *sdl2 = Sdl2();
    SDL_Window *window = Sdl2Window(sdl2);
    const Uint32 flags = window ? sdl2->GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
    if (!flags)
        return;
    sdl2->SetWindowFullscreen(window, 0);
    sdl2->SetWindowFullscreen(window, flags);
    ReleaseFullScreenGrab();  // SDL 2 grabs again for full screen
}

// clang-format off
static const MonitorSource kRandrSource = {false, RandrHeard, RandrReadMonitors, RandrReadWindow, Sdl2ReadTarget, RandrAskForMonitor};
static const MonitorSource kSdl2Source  = {true,  Sdl2Heard,  Sdl2ReadMonitors,  Sdl2ReadWindow,  nullptr,        Sdl2AskForMonitor};
// clang-format on

// --- Following the window (Wayland)

// Reopenings in a row that found the new window at the same size, not the
// one its surface was made for.
static const int kMaxStaleOpenings = 3;

// The first sight of a new window, after a start of SDL's video: the
// monitors it read are where changes are seen from. The compositor gives a
// full-screen window its output's mode of now; the surface was made for the
// mode SDL read as its video started (its display keeps that one): a mode
// set in between (one of a burst) has not been followed yet. The same sizes
// found a few times in a row at most, for a compositor that keeps another
// size; in a burst they differ from one reopening to the next.
static bool FirstSightChanged(MonitorWatch *watch, const WatchedWindow &window, int count,
                              const WatchedMonitor monitors[kMaxWatchedMonitors])
{
    watch->windowWidth = window.width;
    watch->windowHeight = window.height;
    TakeMonitors(watch, count, monitors);
    const int index = window.display;
    const bool filling = watch->openedWidth > 0;
    const int expectedWidth = filling                       ? watch->openedWidth
                              : index >= 0 && index < count ? monitors[index].width
                                                            : window.width;
    const int expectedHeight = filling                       ? watch->openedHeight
                               : index >= 0 && index < count ? monitors[index].height
                                                             : window.height;
    const bool stale = window.width != expectedWidth || window.height != expectedHeight;
    StaleOpening *last = &watch->staleOpening;
    const bool again = last->count > 0 && last->width == window.width && last->height == window.height &&
                       last->expectedWidth == expectedWidth && last->expectedHeight == expectedHeight;
    if (!stale) {
        *last = {};
        return false;
    }
    *last = {again ? last->count + 1 : 1, window.width, window.height, expectedWidth, expectedHeight};
    return last->count <= kMaxStaleOpenings;
}

// Ticks a reopened window keeps its size before it is asked again for full
// screen, and after, before its size then is the ask's answer (sway gives a
// client 200 ms to answer each step); the asks in a row that may change its
// size.
static const int kSteadyTicksBeforeAsking = 12;
static const int kSteadyTicksAfterAsking = 30;
static const int kMaxFullScreenAsks = 3;

// Sway (1.7) lets a window of a fixed size float (SDL 2 gives a window that
// is not resizable its size as its least and its largest), and a floating
// window takes the size the program draws at, full screen or not. A reopening
// whose video start read the output's mode just before it changed again (one
// of a burst) therefore keeps the old mode for good: SDL 2 (2.26) reads an
// output's mode only once, so nothing on the program's side differs. A new
// request for full screen has sway lay the window out at the output's mode
// of now. So each window reopened for a new mode, once it has stood still,
// is asked again, once, and once it stands still again a size other than
// before is followed as a new mode; the sizes in between (out of full screen
// and back) are not.
// A compositor that answers every ask with another size gets a few, then
// one line. True when the answer is a new size.
static bool AskAgainForFullScreen(MonitorWatch *watch, bool resized, int count,
                                  const WatchedMonitor monitors[kMaxWatchedMonitors])
{
    FullScreenAsk *ask = &watch->ask;
    if (!ask->pending && !ask->asked)
        return false;
    ask->steadyTicks = resized ? 0 : ask->steadyTicks + 1;
    if (ask->steadyTicks < (ask->asked ? kSteadyTicksAfterAsking : kSteadyTicksBeforeAsking))
        return false;
    ask->steadyTicks = 0;
    if (ask->asked) {
        const bool answered = watch->windowWidth != ask->width || watch->windowHeight != ask->height;
        *ask = {false, false, 0, -1, answered ? ask->changes + 1 : 0, 0, 0, answered};
        return answered;
    }
    ask->pending = false;
    if (ask->changes >= kMaxFullScreenAsks) {
        if (ask->changes++ == kMaxFullScreenAsks)
            fprintf(stderr,
                    "MonitorWatchChanged: the compositor gives the window another size whenever it is made "
                    "full screen again; it stays at %dx%d\n",
                    watch->windowWidth, watch->windowHeight);
        return false;
    }
    ask->asked = true;
    ask->width = watch->windowWidth;
    ask->height = watch->windowHeight;
    const int index = ask->display >= 0 && ask->display < count ? ask->display : -1;
    const WatchedMonitor none = {0, 0, 0, 0, 0};
    watch->source->askForMonitor(watch, index >= 0 ? monitors[index] : none, index, ask->changes + 1);
    return false;
}

// On Wayland the compositor tells SDL 2 of its outputs, and SDL 2 keeps its
// list of displays to match as outputs go and come; sdl12-compat passes none
// of it on to the program. SDL 2 (2.26) leaves a display's size as it first
// saw it, but the compositor makes a full-screen window follow its output's
// mode, and SDL 2 then gives the window that size. So the watch reads both:
// the list, for an output gone or added (sway, when the output under a
// full-screen window goes, moves the window at its size onto a workspace of
// another output that is not shown), and the window's size, for a new mode.
// Read at each tick rather than told by an event watch: sdl12-compat's event
// filter sees SDL 2's events first and may drop them, and SDL forgets its
// watches each time its video restarts; a read is a few loads. A fresh start
// of SDL's video, which a reopening is, reads every output's mode afresh, so
// the first sight of a new window is taken as the start, or the stale sizes
// of the old list would count as a change.
static bool FollowedWindowChanged(MonitorWatch *watch)
{
    if (!watch->source->heard(watch))
        return false;
    int count = 0;
    WatchedMonitor monitors[kMaxWatchedMonitors];
    ReadWatchedMonitors(watch, &count, monitors);
    // No output left: the window stays, unseen, until one comes. SDL 2
    // (2.26) faults as its video stops with a window whose output has gone
    // and no other to stand for it, so there is nothing to reopen onto.
    if (count == 0) {
        TakeMonitors(watch, count, monitors);
        return false;
    }
    WatchedWindow window;
    const bool seen = watch->source->readWindow(watch, &window);
    if (seen && window.isNew) {
        const bool ask = watch->seenWindow && watch->ask.afterMode;
        watch->seenWindow = true;
        const bool changed = FirstSightChanged(watch, window, count, monitors);
        watch->ask = {ask, false, 0, window.display, watch->ask.changes, 0, 0, changed};
        return changed;
    }
    const bool resized = seen && (window.width != watch->windowWidth || window.height != watch->windowHeight);
    if (seen) {
        watch->windowWidth = window.width;
        watch->windowHeight = window.height;
    }
    const bool monitorsChanged = TakeMonitors(watch, count, monitors);
    if (monitorsChanged || (resized && !watch->ask.asked)) {
        watch->ask = {};
        watch->ask.afterMode = !monitorsChanged;
        return true;
    }
    return seen && AskAgainForFullScreen(watch, resized, count, monitors);
}

// --- Placing the window (X11)

// Checks in a row that must find the window where it was before it is taken
// as placed: the window manager frames, maps and makes a window full screen
// in steps, a few ticks apart.
static const int kSteadyChecks = 12;
// Checks that may find the window not shown before it is left alone.
static const int kMaxWaitedChecks = 600;
// Corrections asked of a window manager that keeps the window elsewhere.
static const int kMaxPlacementTries = 3;

// Whether the centre of area lies on monitor.
static bool CentredOn(const WatchedMonitor &area, const WatchedMonitor &monitor)
{
    const int x = area.x + area.width / 2, y = area.y + area.height / 2;
    return x >= monitor.x && x < monitor.x + monitor.width && y >= monitor.y &&
           y < monitor.y + monitor.height;
}

// Where monitor is in the watch's list, or -1.
static int WatchedMonitorIndex(const MonitorWatch *watch, const WatchedMonitor &monitor)
{
    for (int i = 0; i < watch->count; i++) {
        const WatchedMonitor &m = watch->monitors[i];
        if (m.x == monitor.x && m.y == monitor.y && m.width == monitor.width && m.height == monitor.height)
            return i;
    }
    return -1;
}

// One check of the window's placement, at a tick: once it has stood still
// for kSteadyChecks checks, it must be on the monitor full screen goes to,
// or the window manager is asked to put it there.
static void CheckPlacement(MonitorWatch *watch)
{
    const MonitorSource *source = watch->source;
    WindowPlacement *p = &watch->placement;
    WatchedWindow window;
    if (!source->readWindow(watch, &window)) {
        p->pending = ++p->waitedChecks < kMaxWaitedChecks;
        p->steadyChecks = 0;
        return;
    }
    const WatchedMonitor at = {window.x, window.y, window.width, window.height, 0};
    if (memcmp(&at, &p->seen, sizeof at) != 0) {
        p->seen = at;
        p->steadyChecks = 0;
        return;
    }
    if (++p->steadyChecks < kSteadyChecks)
        return;
    p->pending = false;
    WatchedMonitor monitor;
    if (!source->readTarget(watch, &monitor) || CentredOn(at, monitor))
        return;
    if (p->tries == kMaxPlacementTries) {
        fprintf(stderr,
                "MonitorWatchChanged: the window manager keeps the window at %dx%d+%d+%d, off its monitor "
                "%dx%d+%d+%d\n",
                at.width, at.height, at.x, at.y, monitor.width, monitor.height, monitor.x, monitor.y);
        p->tries++;
        return;
    }
    if (p->tries > kMaxPlacementTries)
        return;
    p->tries++;
    p->pending = true;
    p->steadyChecks = 0;
    source->askForMonitor(watch, monitor, WatchedMonitorIndex(watch, monitor), p->tries);
}

// Through X11 the monitors are read when RandR says something changed, and
// the window's placement is checked while it is pending.
static bool PlacedWindowChanged(MonitorWatch *watch)
{
    if (watch->source->heard(watch)) {
        int count = 0;
        WatchedMonitor monitors[kMaxWatchedMonitors];
        ReadWatchedMonitors(watch, &count, monitors);
        if (TakeMonitors(watch, count, monitors)) {
            memset(&watch->placement, 0, sizeof watch->placement);  // the surface is to be opened again
            return true;
        }
    }
    if (watch->placement.pending)
        CheckPlacement(watch);
    return false;
}

// --- The watch

// The X11 watch's connection: the RandR events of the root window asked for,
// then the monitors read, so that no change falls between the two. Null,
// with nothing said, where the server cannot be reached or has no RandR 1.5
// (no monitors to tell apart): SDL then says what it finds.
static Display *OpenRandrWatch(int *eventBase)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    int errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor) ||
        major * 100 + minor < 105) {
        XCloseDisplay(display);
        return nullptr;
    }
    XRRSelectInput(display, DefaultRootWindow(display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    return display;
}

// Starts the X11 watch on display, reading its first monitors.
static void StartRandrWatch(MonitorWatch *watch, Display *display)
{
    watch->display = display;
    watch->source = &kRandrSource;
    ReadWatchedMonitors(watch, &watch->count, watch->monitors);
}

// SDL reads the monitors as its video starts, and the watch must have its
// first look before that: a change in between (a projector switching modes
// as the countdown starts) would be in the watch's first state and in none
// of SDL's, and never followed. So the X11 watch is opened before SDL starts,
// wherever SDL may go on to draw through X11 (its choice, unless
// SDL_VIDEODRIVER names another, is X11 whenever a server is there), and let
// go once SDL has said it draws otherwise.
void MonitorWatchStart(MonitorWatch *outWatch)
{
    memset(outWatch, 0, sizeof *outWatch);
    const char *asked = getenv("SDL_VIDEODRIVER");
    if (asked && *asked && strcmp(asked, "x11") != 0)
        return;
    Display *display = OpenRandrWatch(&outWatch->randrEventBase);
    if (display)
        StartRandrWatch(outWatch, display);
}

int MonitorWatchFollowDriver(MonitorWatch *watch)
{
    // Classic SDL 1.2 draws through X11 where the watch could reach it.
    if (!Sdl2())
        return 0;
    if (DrawsThrough("wayland")) {
        MonitorWatchStop(watch);
        watch->source = &kSdl2Source;
        ReadWatchedMonitors(watch, &watch->count, watch->monitors);
        return 0;
    }
    if (!DrawsThrough("x11")) {
        MonitorWatchStop(watch);
        return 0;
    }
    if (watch->display)
        return 0;
    // Not reached before SDL started, or it had no RandR 1.5 then.
    Display *display = OpenRandrWatch(&watch->randrEventBase);
    if (display) {
        StartRandrWatch(watch, display);
        return 0;
    }
    Display *reached = XOpenDisplay(nullptr);
    if (reached) {
        XCloseDisplay(reached);  // no monitors to tell apart
        return 0;
    }
    ExitIfDisplayLostOnFailure();
    fprintf(stderr, "MonitorWatchStart: cannot open display \"%s\"\n", XDisplayName(nullptr));
    return -1;
}

void MonitorWatchOpened(MonitorWatch *watch, int width, int height)
{
    watch->openedWidth = width;
    watch->openedHeight = height;
    memset(&watch->placement, 0, sizeof watch->placement);
    const MonitorSource *source = watch->source;
    WatchedMonitor target;
    watch->placement.pending =
        source && source->readTarget && source->askForMonitor && source->readTarget(watch, &target);
}

bool MonitorWatchChanged(MonitorWatch *watch)
{
    const MonitorSource *source = watch->source;
    if (!source)
        return false;
    return source->followsWindow ? FollowedWindowChanged(watch) : PlacedWindowChanged(watch);
}

void MonitorWatchWait(MonitorWatch *watch, int milliseconds)
{
    Display *display = (Display *)watch->display;
    if (display && XPending(display))
        return;
    struct pollfd p = {display ? ConnectionNumber(display) : -1, POLLIN, 0};
    poll(&p, display ? 1 : 0, milliseconds);
}

void MonitorWatchStop(MonitorWatch *watch)
{
    if (watch->display)
        XCloseDisplay((Display *)watch->display);
    memset(watch, 0, sizeof *watch);
}
