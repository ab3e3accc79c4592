/* Preloaded into the countdown binary by the test harness:
 *
 * - With slow frames. COUNTDOWN_TEST_SWAP_DELAY_MS=N makes every buffer swap
 *   N ms slower, as on a machine whose frames outlast the tick.
 *
 * - Counting frames. COUNTDOWN_TEST_FRAME_FILE=PATH makes every buffer swap
 *   write the number of swaps so far into that file, as one line of fixed
 *   width at its start: the tests measure the program's progress in frames.
 *
 * - Counting ticks. COUNTDOWN_TEST_TICK_FILE=PATH makes every tick event the
 *   program takes from SDL's queue (SDL_PollEvent returning SDL_USEREVENT)
 *   write the number of ticks so far into that file, the same way: a run that
 *   draws nothing still shows its progress.
 *
 * - With a held-up start-up. COUNTDOWN_TEST_HOLD_OPEN=NAME makes fopen of a
 *   file of that name (no directory) write "test_preload: holding NAME" on
 *   standard error and wait, for as long as the process lives, before it
 *   opens the file, as a stuck disk would.
 *
 * - With a fault as the surface opens. COUNTDOWN_TEST_FAULT_IN_VIDEO_MODE=1
 *   makes the first SDL_SetVideoMode stop the process (SIGSTOP) and, once it
 *   is continued, read through a null pointer, as Mesa's GLX code does when
 *   the X connection breaks under it.
 *
 * - Held at a message to the display server. COUNTDOWN_TEST_STOP_AT_MESSAGE=N
 *   makes the program stop itself (SIGSTOP) just before it sends its Nth
 *   message to the display server (the X server, the compositor), whichever
 *   library sends it, so that a test can take the server away at
 *   that moment; continued, it sends it 50 ms later. COUNTDOWN_TEST_MESSAGE_FILE=PATH gets the number of messages
 *   sent before the first buffer swap, written at that swap.
 *
 * - In the sanitizer build, to keep libraries loaded (keep_loaded.c). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static long gSwapDelayMs;       /* added to every buffer swap */
static void (*gRealSwap)(void); /* the library's SDL_GL_SwapBuffers */
static int gFrameFd = -1;       /* COUNTDOWN_TEST_FRAME_FILE, open for writing */
static uint64_t gFrames;        /* swaps so far; the main thread alone swaps */
static int gTickFd = -1;        /* COUNTDOWN_TEST_TICK_FILE, open for writing */
static uint64_t gTicks;         /* tick events taken so far, by the main thread */
static long gStopAtMessage;     /* COUNTDOWN_TEST_STOP_AT_MESSAGE, or 0 */
static int gMessageFd = -1;     /* COUNTDOWN_TEST_MESSAGE_FILE, open for writing */
static long gMessages;          /* sent so far on local stream sockets */

__attribute__((constructor)) static void StartPreload(void)
{
    const char *delay = getenv("COUNTDOWN_TEST_SWAP_DELAY_MS");
    gSwapDelayMs = delay ? atol(delay) : 0;
    const char *frames = getenv("COUNTDOWN_TEST_FRAME_FILE");
    if (frames && *frames)
        gFrameFd = open(frames, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const char *ticks = getenv("COUNTDOWN_TEST_TICK_FILE");
    if (ticks && *ticks)
        gTickFd = open(ticks, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const char *stop = getenv("COUNTDOWN_TEST_STOP_AT_MESSAGE");
    gStopAtMessage = stop ? atol(stop) : 0;
    const char *messages = getenv("COUNTDOWN_TEST_MESSAGE_FILE");
    if (messages && *messages)
        gMessageFd = open(messages, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    /* The program's own messages are meant, not those of the programs it
     * starts (SDL's session bus may start dbus-launch, which talks to the X
     * server). */
    unsetenv("COUNTDOWN_TEST_STOP_AT_MESSAGE");
    unsetenv("COUNTDOWN_TEST_MESSAGE_FILE");
}

/* Whether fd is a connection to a display server: a local stream socket
 * whose other end is an X server's (".../.X11-unix/XN", abstract or not) or
 * a Wayland compositor's ("wayland-..."); not the session bus's, say. */
static int ToDisplayServer(int fd)
{
    struct sockaddr_un peer;
    socklen_t size = sizeof peer;
    int type = 0;
    socklen_t typeSize = sizeof type;
    memset(&peer, 0, sizeof peer);
    if (getpeername(fd, (struct sockaddr *)&peer, &size) != 0 || peer.sun_family != AF_UNIX ||
        getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_STREAM)
        return 0;
    const char *path = peer.sun_path[0] ? peer.sun_path : peer.sun_path + 1;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    return strstr(path, "/.X11-unix/X") != NULL || strncmp(name, "wayland-", 8) == 0;
}

/* Counts a message about to go out on fd to the display server, and stops
 * the process before the one asked for. Continued, the message goes out a
 * moment later: the threads that the server's going woke (the program's
 * watchdog) have run by then, as they would have, had the server gone while
 * the program was busy with something else; without the moment, on a loaded
 * machine, the sending thread could as well run first and a library say the
 * failure in its own words (Mesa's "failed to create drawable"). */
static void CountMessage(int fd)
{
    if ((gStopAtMessage <= 0 && gMessageFd < 0) || !ToDisplayServer(fd))
        return;
    if (__atomic_add_fetch(&gMessages, 1, __ATOMIC_SEQ_CST) != gStopAtMessage)
        return;
    raise(SIGSTOP);
    struct timespec moment = {0, 50000000};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &moment, &moment) != 0) {
    }
}

ssize_t sendmsg(int fd, const struct msghdr *message, int flags)
{
    static ssize_t (*realSendmsg)(int, const struct msghdr *, int);
    if (!realSendmsg)
        realSendmsg = (ssize_t(*)(int, const struct msghdr *, int))dlsym(RTLD_NEXT, "sendmsg");
    CountMessage(fd);
    return realSendmsg(fd, message, flags);
}

ssize_t writev(int fd, const struct iovec *parts, int count)
{
    static ssize_t (*realWritev)(int, const struct iovec *, int);
    if (!realWritev)
        realWritev = (ssize_t(*)(int, const struct iovec *, int))dlsym(RTLD_NEXT, "writev");
    CountMessage(fd);
    return realWritev(fd, parts, count);
}

ssize_t send(int fd, const void *data, size_t size, int flags)
{
    static ssize_t (*realSend)(int, const void *, size_t, int);
    if (!realSend)
        realSend = (ssize_t(*)(int, const void *, size_t, int))dlsym(RTLD_NEXT, "send");
    CountMessage(fd);
    return realSend(fd, data, size, flags);
}

/* Writes count into fd as one line at its start, in one write of the whole
 * line, so that a reader sees the old count or the new. */
static void WriteCount(int fd, uint64_t count)
{
    char line[24];
    int n = snprintf(line, sizeof line, "%20llu\n", (unsigned long long)count);
    if (fd >= 0 && n > 0) {
        ssize_t ignored = pwrite(fd, line, (size_t)n, 0);
        (void)ignored;
    }
}

static void CountFrame(void)
{
    WriteCount(gFrameFd, ++gFrames);
}

void SDL_GL_SwapBuffers(void)
{
    if (!gRealSwap)
        gRealSwap = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    if (gSwapDelayMs > 0) {
        struct timespec delay = {gSwapDelayMs / 1000, (gSwapDelayMs % 1000) * 1000000L};
        clock_nanosleep(CLOCK_MONOTONIC, 0, &delay, NULL);
    }
    if (gMessageFd >= 0 && gFrames == 0) {
        char line[24];
        int n = snprintf(line, sizeof line, "%ld\n", __atomic_load_n(&gMessages, __ATOMIC_SEQ_CST));
        ssize_t ignored = pwrite(gMessageFd, line, (size_t)n, 0);
        (void)ignored;
    }
    if (gRealSwap)
        gRealSwap();
    CountFrame();
}

/* SDL 1.2's SDL_Event begins with its type, one byte; SDL_USEREVENT is 24
 * (SDL_events.h). Declared here without SDL's header, as SDL_SetVideoMode
 * below is. */
enum { kSdlUserEvent = 24 };

int SDL_PollEvent(void *event)
{
    static int (*realPoll)(void *);
    if (!realPoll)
        realPoll = (int (*)(void *))dlsym(RTLD_NEXT, "SDL_PollEvent");
    int got = realPoll ? realPoll(event) : 0;
    if (got && event && *(const uint8_t *)event == kSdlUserEvent && gTickFd >= 0)
        WriteCount(gTickFd, ++gTicks);
    return got;
}

FILE *fopen(const char *path, const char *mode)
{
    static FILE *(*realOpen)(const char *, const char *);
    if (!realOpen)
        realOpen = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
    const char *hold = getenv("COUNTDOWN_TEST_HOLD_OPEN");
    if (hold && *hold && strcmp(path, hold) == 0) {
        static const char kPrefix[] = "test_preload: holding ";
        ssize_t ignored = write(2, kPrefix, sizeof kPrefix - 1);
        ignored = write(2, hold, strlen(hold));
        ignored = write(2, "\n", 1);
        (void)ignored;
        /* A handled signal does not cut the wait short, as it would not cut
         * short a read from a stuck disk; only the process's end does. */
        for (;;)
            pause();
    }
    return realOpen ? realOpen(path, mode) : NULL;
}

/* Read through as the fault; volatile, so that the compiler cannot see the
 * null and put a trap of its own in place of the read. */
static int *volatile gNowhere;

void *SDL_SetVideoMode(int width, int height, int bpp, unsigned int flags)
{
    static void *(*realSetVideoMode)(int, int, int, unsigned int);
    static int faulted;
    if (!realSetVideoMode)
        realSetVideoMode = (void *(*)(int, int, int, unsigned int))dlsym(RTLD_NEXT, "SDL_SetVideoMode");
    const char *fault = getenv("COUNTDOWN_TEST_FAULT_IN_VIDEO_MODE");
    if (fault && strcmp(fault, "1") == 0 && !faulted) {
        faulted = 1;
        raise(SIGSTOP);
        return (void *)(intptr_t)*gNowhere;
    }
    return realSetVideoMode ? realSetVideoMode(width, height, bpp, flags) : NULL;
}
