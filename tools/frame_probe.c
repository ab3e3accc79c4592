/* Preloaded into countdown by scripts/bench and by the tests, to watch the
 * real program run without changing it. It writes lines to the file named by
 * COUNTDOWN_PROBE_REPORT (nothing without it):
 *
 *   scaling VALUE          SDL12COMPAT_OPENGL_SCALING as SDL_Init found it,
 *                          or "(unset)"
 *   first_swap_realtime_us N   the wall clock when the first frame was shown
 *   surface WxH MODE       the video surface, MODE "fullscreen" or "window"
 *   renderer TEXT          the OpenGL renderer
 *   allocations N          the program's own allocations before the first frame
 *   mark frames N allocations N cpu_us N monotonic_us N slow_us N
 *   count frames N cpu_us N monotonic_us N   the counts when a SIGUSR1 came
 *   second S read_us R swap_us W after_us P   the first frame drawn for the
 *                          wall clock's second S: R is the clock reading it
 *                          was drawn for, W the wall clock once its swap
 *                          returned, P the wall clock once the swap before it
 *                          returned (0 for the first frame)
 *
 * A mark is written for each SIGUSR1, once a whole frame has been drawn since
 * the signal; two marks bracket whole frames. A count is written for each
 * SIGUSR1 at once, from the signal handler, frames or not: two of them
 * measure a run that draws nothing. Frames are buffer swaps;
 * allocations are the calls to malloc, calloc, realloc and operator new made
 * straight from the program's own code (not from the libraries it uses),
 * counted only by the variant built with PROBE_COUNT_ALLOCATIONS, which wraps
 * the allocator (0 otherwise); cpu_us is the CPU time of all the process's
 * threads; slow_us sums, over the frames that came more than a quarter of a
 * second after the one before (the longest tick the program's animation
 * follows), the time beyond that quarter second. A frame's clock reading is
 * the first gettimeofday the swapping thread makes after the previous swap:
 * the program reads the clock once a frame, before it draws. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <GL/gl.h>
#include <SDL.h>

/* ---------------------------------------------------------------- counters */

static uint64_t gFrames;                 /* buffer swaps so far */
static uint64_t gAllocations;            /* the program's own allocation calls so far */
static volatile sig_atomic_t gMarkState; /* 1: asked, 2: one swap since */
static uint64_t gLastSwapUs;             /* the monotonic clock at the previous swap; 0 before the first */
static uint64_t gSlowUs;                 /* time beyond kProbeSlowFrameUs in each frame slower than it */
static int gReportFd = -1;
/* The first gettimeofday of this thread since its last swap, microseconds; 0 for none. */
static __thread uint64_t gFrameReadUs __attribute__((tls_model("initial-exec")));
static uint64_t gLastSwapRealUs; /* the wall clock at the previous swap; 0 before the first */
static time_t gShownSecond; /* the second of the last frame swapped; 0 before the first */

#if PROBE_COUNT_ALLOCATIONS
/* The executable's code segments: a caller there is the program itself. */
static struct {
    uintptr_t start, end;
} gProgramCode[4];
static int gProgramCodeCount;

static void FindProgramCode(void)
{
    const ElfW(Phdr) *phdr = (const ElfW(Phdr) *)getauxval(AT_PHDR);
    size_t count = getauxval(AT_PHNUM);
    uintptr_t base = 0;
    for (size_t i = 0; phdr && i < count; i++)
        if (phdr[i].p_type == PT_PHDR)
            base = (uintptr_t)phdr - phdr[i].p_vaddr;
    for (size_t i = 0; phdr && i < count && gProgramCodeCount < 4; i++) {
        if (phdr[i].p_type != PT_LOAD || !(phdr[i].p_flags & PF_X))
            continue;
        gProgramCode[gProgramCodeCount].start = base + phdr[i].p_vaddr;
        gProgramCode[gProgramCodeCount].end = base + phdr[i].p_vaddr + phdr[i].p_memsz;
        gProgramCodeCount++;
    }
}

/* Counts an allocation call when it comes straight from the program. */
static void CountCaller(const void *caller)
{
    uintptr_t at = (uintptr_t)caller;
    for (int i = 0; i < gProgramCodeCount; i++)
        if (at >= gProgramCode[i].start && at < gProgramCode[i].end) {
            __atomic_add_fetch(&gAllocations, 1, __ATOMIC_RELAXED);
            return;
        }
}

/* ---------------------------------------------------------------- allocator */

static void *(*gNextMalloc)(size_t);
static void *(*gNextCalloc)(size_t, size_t);
static void *(*gNextRealloc)(void *, size_t);
static void (*gNextFree)(void *);
static void *(*gNextNew)(size_t);
static void *(*gNextNewArray)(size_t);
static __thread int gResolving __attribute__((tls_model("initial-exec")));

/* What dlsym itself asks for while the real allocator is being looked up. */
static _Alignas(16) unsigned char gBootstrap[16384];
static size_t gBootstrapUsed;

static int IsBootstrap(const void *p)
{
    return (const unsigned char *)p >= gBootstrap &&
           (const unsigned char *)p < gBootstrap + sizeof gBootstrap;
}

/* A zero-filled block from the arena, never reused; null when it is full. */
static void *BootstrapAlloc(size_t size)
{
    size_t at = __atomic_fetch_add(&gBootstrapUsed, (size + 15) & ~(size_t)15, __ATOMIC_RELAXED);
    if (at + size > sizeof gBootstrap)
        return NULL;
    return gBootstrap + at;
}

/* Looks up the allocator and operator new behind this library, once;
 * allocations made meanwhile come from the arena. */
static void Resolve(void)
{
    if (gResolving)
        return;
    gResolving = 1;
    gNextMalloc = (void *(*)(size_t))dlsym(RTLD_NEXT, "malloc");
    gNextCalloc = (void *(*)(size_t, size_t))dlsym(RTLD_NEXT, "calloc");
    gNextRealloc = (void *(*)(void *, size_t))dlsym(RTLD_NEXT, "realloc");
    gNextFree = (void (*)(void *))dlsym(RTLD_NEXT, "free");
    gNextNew = (void *(*)(size_t))dlsym(RTLD_NEXT, "_Znwm");
    gNextNewArray = (void *(*)(size_t))dlsym(RTLD_NEXT, "_Znam");
    gResolving = 0;
}

void *malloc(size_t size)
{
    if (!gNextMalloc)
        Resolve();
    if (!gNextMalloc)
        return BootstrapAlloc(size);
    CountCaller(__builtin_return_address(0));
    return gNextMalloc(size);
}

void *calloc(size_t count, size_t size)
{
    if (!gNextCalloc)
        Resolve();
    if (!gNextCalloc)
        return count && size > SIZE_MAX / count ? NULL : BootstrapAlloc(count * size);
    CountCaller(__builtin_return_address(0));
    return gNextCalloc(count, size);
}

/* A block from the arena moved to the real heap; its old size is unknown,
 * so as much is copied as the arena holds after it. */
static void *MoveBootstrap(void *p, size_t size)
{
    void *fresh = malloc(size);
    size_t room = (size_t)(gBootstrap + sizeof gBootstrap - (unsigned char *)p);
    if (fresh)
        memcpy(fresh, p, size < room ? size : room);
    return fresh;
}

void *realloc(void *p, size_t size)
{
    if (!gNextRealloc)
        Resolve();
    if (IsBootstrap(p))
        return MoveBootstrap(p, size);
    if (!gNextRealloc)
        return p ? NULL : BootstrapAlloc(size);
    CountCaller(__builtin_return_address(0));
    return gNextRealloc(p, size);
}

void free(void *p)
{
    if (!p || IsBootstrap(p))
        return;
    if (!gNextFree)
        Resolve();
    if (gNextFree)
        gNextFree(p);
}

/* operator new(size_t) and operator new[](size_t) */
void *_Znwm(size_t size)
{
    if (!gNextNew)
        Resolve();
    CountCaller(__builtin_return_address(0));
    return gNextNew(size);
}

void *_Znam(size_t size)
{
    if (!gNextNewArray)
        Resolve();
    CountCaller(__builtin_return_address(0));
    return gNextNewArray(size);
}

#endif /* PROBE_COUNT_ALLOCATIONS */

/* ------------------------------------------------------------------ report */

static const uint64_t kProbeSlowFrameUs = 250000;

static uint64_t Microseconds(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

static uint64_t CpuMicroseconds(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (uint64_t)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
           (uint64_t)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

static void Report(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void Report(const char *format, ...)
{
    if (gReportFd < 0)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0)
        return;
    if ((size_t)n >= sizeof line)
        n = sizeof line - 1, line[n - 1] = '\n';
    ssize_t written = write(gReportFd, line, (size_t)n); /* one line, one append */
    (void)written;
}

static void ReportFirstFrame(void)
{
    Report("first_swap_realtime_us %llu\n", (unsigned long long)Microseconds(CLOCK_REALTIME));
    SDL_Surface *(*surface)(void) = (SDL_Surface * (*)(void)) dlsym(RTLD_DEFAULT, "SDL_GetVideoSurface");
    SDL_Surface *s = surface ? surface() : NULL;
    if (s)
        Report("surface %dx%d %s\n", s->w, s->h, (s->flags & SDL_FULLSCREEN) ? "fullscreen" : "window");
    const GLubyte *(*getString)(GLenum) = (const GLubyte *(*)(GLenum))dlsym(RTLD_DEFAULT, "glGetString");
    const char *renderer = getString ? (const char *)getString(GL_RENDERER) : NULL;
    Report("renderer %s\n", renderer ? renderer : "(unknown)");
    Report("allocations %llu\n", (unsigned long long)__atomic_load_n(&gAllocations, __ATOMIC_RELAXED));
}

/* Appends text to line, which has room for size bytes and holds *n. Safe in a
 * signal handler. */
static void AppendText(char *line, size_t size, size_t *n, const char *text)
{
    while (*text && *n < size)
        line[(*n)++] = *text++;
}

/* Appends value in decimal. Safe in a signal handler. */
static void AppendNumber(char *line, size_t size, size_t *n, uint64_t value)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    while (count && *n < size)
        line[(*n)++] = digits[--count];
}

/* Writes the count line, without stdio or the heap: it runs in the handler. */
static void ReportCount(void)
{
    char line[128];
    size_t n = 0;
    AppendText(line, sizeof line, &n, "count frames ");
    AppendNumber(line, sizeof line, &n, __atomic_load_n(&gFrames, __ATOMIC_RELAXED));
    AppendText(line, sizeof line, &n, " cpu_us ");
    AppendNumber(line, sizeof line, &n, CpuMicroseconds());
    AppendText(line, sizeof line, &n, " monotonic_us ");
    AppendNumber(line, sizeof line, &n, Microseconds(CLOCK_MONOTONIC));
    AppendText(line, sizeof line, &n, "\n");
    if (gReportFd >= 0) {
        ssize_t written = write(gReportFd, line, n); /* one line, one append */
        (void)written;
    }
}

static void OnMarkSignal(int sig)
{
    (void)sig;
    int saved = errno;
    ReportCount();
    errno = saved;
    if (gMarkState == 0)
        gMarkState = 1;
}

/* ------------------------------------------------------------------ clock */

int gettimeofday(struct timeval *restrict tv, void *restrict tz)
{
    static int (*next)(struct timeval *restrict, void *restrict);
    if (!next)
        next = (int (*)(struct timeval *restrict, void *restrict))dlsym(RTLD_NEXT, "gettimeofday");
    int result = next ? next(tv, tz) : -1;
    if (result == 0 && !gFrameReadUs)
        gFrameReadUs = (uint64_t)tv->tv_sec * 1000000u + (uint64_t)tv->tv_usec;
    return result;
}

/* Reports the frame just swapped when it is the first drawn for its second. */
static void ReportNewSecond(void)
{
    uint64_t read = gFrameReadUs, after = gLastSwapRealUs;
    gFrameReadUs = 0;
    gLastSwapRealUs = Microseconds(CLOCK_REALTIME);
    time_t second = (time_t)(read / 1000000u);
    if (!read || second == gShownSecond)
        return;
    gShownSecond = second;
    Report("second %lld read_us %llu swap_us %llu after_us %llu\n", (long long)second,
           (unsigned long long)read, (unsigned long long)gLastSwapRealUs, (unsigned long long)after);
}

/* -------------------------------------------------------------------- SDL */

int SDL_Init(Uint32 flags)
{
    static int (*next)(Uint32);
    if (!next)
        next = (int (*)(Uint32))dlsym(RTLD_NEXT, "SDL_Init");
    const char *scaling = getenv("SDL12COMPAT_OPENGL_SCALING");
    Report("scaling %s\n", scaling ? scaling : "(unset)");
    return next ? next(flags) : -1;
}

void SDL_GL_SwapBuffers(void)
{
    static void (*next)(void);
    if (!next)
        next = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    if (next)
        next();
    ReportNewSecond();
    uint64_t frames = ++gFrames; /* the main thread alone swaps */
    uint64_t now = Microseconds(CLOCK_MONOTONIC);
    if (gLastSwapUs && now - gLastSwapUs > kProbeSlowFrameUs)
        gSlowUs += now - gLastSwapUs - kProbeSlowFrameUs;
    gLastSwapUs = now;
    if (frames == 1)
        ReportFirstFrame();
    if (gMarkState == 2) {
        Report("mark frames %llu allocations %llu cpu_us %llu monotonic_us %llu slow_us %llu\n",
               (unsigned long long)frames,
               (unsigned long long)__atomic_load_n(&gAllocations, __ATOMIC_RELAXED),
               (unsigned long long)CpuMicroseconds(), (unsigned long long)now, (unsigned long long)gSlowUs);
        gMarkState = 0;
    } else if (gMarkState == 1) {
        gMarkState = 2; /* the next frame starts after the signal */
    }
}

__attribute__((constructor)) static void StartProbe(void)
{
#if PROBE_COUNT_ALLOCATIONS
    Resolve();
    FindProgramCode();
#endif
    const char *path = getenv("COUNTDOWN_PROBE_REPORT");
    if (path && *path)
        gReportFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnMarkSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, NULL);
}
