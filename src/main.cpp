// countdown: a full-screen countdown display. The command line and the
// countdown target, the SDL/OpenGL shell (start-up, event loop, tick thread,
// projection modes, shutdown) and the scene the shell drives: the rotating
// background, the assembling logo and the countdown line with its end fade.
#include "main.h"

#include <assert.h>
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <memory>

#include <GL/gl.h>
#include <GL/glu.h>

#include "object.h"
#include "screen.h"
#include "texture.h"
#include "util.h"

// ---------------------------------------------------------------------------
// Run settings

static bool gWindowedMode = false;         // -w: a window instead of full screen
static bool gUseDefaultWindowSize = true;  // cleared by a valid -s
int gWindowWidth = 1024;                   // pixels; the desktop's width when full screen
int gWindowHeight = 768;                   // pixels
static char *gFontFilename = nullptr;      // heap string, or null for the default font
static int gFontSize = 60;                 // points; also the line's bottom margin in pixels
static char *gDisplayString = nullptr;     // heap string holding at least one "%s"
static time_t gTimeToCountdownTo = 0;      // the target, seconds since the epoch

// The clock the countdown is read from. A clock time counts on the wall
// clock; a duration on the monotonic clock from start-up, so that a step of
// the wall clock leaves it alone. Its instants start at the wall clock's
// whole second at start-up, so that the line shows the whole duration first
// and the fade ends it as a clock time's does.
struct CountdownClock {
    bool monotonic;          // a duration
    time_t startSecond;      // the wall clock's whole second at start-up
    int64_t startMonotonic;  // the monotonic clock then, ns
};
static CountdownClock gCountdownClock;
static int64_t MonotonicNanoseconds(void);

// ---------------------------------------------------------------------------
// Shell state

static SDL_Surface *gMainWindow = nullptr;    // the video surface; a success marker
static struct timeval gLastTickTimeAbsolute;  // when the previous tick happened
static float gLastTickDelta = 0;              // seconds, length of the current tick
static bool gIsRenderMode2D = false;          // which projection is current
static MonitorWatch gMonitorWatch;            // full screen: the monitors, to follow them

// The time no surface can be opened (no monitor is left), which a reopening
// tries again until one opens.
struct NoSurface {
    bool said;  // the line that says it has been written since the last surface
};
static NoSurface gNoSurface = {};

// What is on the screen, as far as a tick needs to know it: a frame that
// cannot differ from it, or that nobody can see, is neither drawn nor swapped.
struct OnScreen {
    bool black;   // a wholly black frame was swapped, and nothing has disturbed it since
    bool hidden;  // the window is not shown (minimised)
};
static OnScreen gOnScreen;

// Something besides the program's frames has changed what the screen shows
// (part of the window uncovered, a new surface) or whether it is seen at all:
// from the next tick on, frames are drawn while shown.
static void MarkScreenStale(bool shown)
{
    gOnScreen.black = false;
    gOnScreen.hidden = !shown;
}

// The thread that pushes the tick events.
struct TickThread {
    pthread_t thread;
    bool started;            // thread runs and must be joined
    std::atomic<bool> stop;  // asks thread to end
    // True from the push of a tick event until the main loop takes it. At most
    // one tick waits in SDL's queue, so a frame slower than the interval cannot
    // fill the queue with ticks and crowd out the keys, window close and quit
    // events.
    std::atomic<bool> pending;
    sem_t pushed;  // posted with each tick event pushed; wakes WaitForEvent
};
static TickThread gTickThread;

static const int64_t kNanosecondsPerSecond = 1000000000;
static const int64_t kTickInterval = 16000000;  // ns between tick events
// The longest tick the animation follows, in seconds: a clock step cannot
// jerk it, and frames slower than this play it slower.
static const float kMaxTickDelta = 0.25f;

// ---------------------------------------------------------------------------
// Scene state

static const char *const kDefaultFont = "tevrin_-_SMonohand.ttf";
static const char *const kBackgroundFile = "julia-1024-gray.png";
static const char *const kBinFile = "vylogobin.obj";
static const char *const kBoxFile = "vylogobox.obj";

static TTF_Font *gFont = nullptr;
static void *gFontFileData = nullptr;   // the font file's bytes, which gFont reads from
static Texture gTexDisplayStringLeft;   // the text before the first "%s"
static Texture gTexDisplayStringRight;  // the text after it
static Texture gTexNumbers[10];         // digits, indexed by value
static Texture gTexColon;

static Texture gTexBackground;
static float gBackgroundAngle = 0;              // degrees, grows without bound
static const float kBackgroundTurnRate = 5.0f;  // degrees per second

static const float kBinBoxScale = 0.05f;   // both meshes, mesh units to eye units
static const float kBinLifetime = 5.0f;    // seconds of one appearance
static const float kBinFadeTime = 1.0f;    // seconds of the fade-in and of the fade-out
static const float kBinBoxRadius = 50.0f;  // fan pivot from the bin, and boxes from the pivot
static const float kBoxAngleDelta = 9.0f;  // degrees between boxes; also each box's fade-in
static const float kBoxColors[kBoxCount][3] = {
    {0.4f, 0.4f, 0.4f},              // grey, next to the bin
    {0.58431f, 0.52941f, 0.46275f},  // greyish tan
    {0.77647f, 0.47451f, 0.21961f},  // ochre
    {0.92549f, 0.33333f, 0.0f},      // orange
    {1.0f, 0.25098f, 0.0f},          // orange-red
    {1.0f, 0.17647f, 0.0f},          // red, the top of the fan
};
static const float kBinColor[3] = {0.38431f, 0.39608f, 0.39216f};

static Object gVyLogoBin;
static Object gVyLogoBox;
Vector3 gBinPos;
float gBinAngle = 0;
float gBinLifeLeft = 0;
float gBoxAngles[kBoxCount];

// ---------------------------------------------------------------------------
// Command line

static const char *const kUsage =
    "Usage: %s [options] TIME DISPLAY-STRING\n"
    "\n"
    "Displays the text DISPLAY-STRING until the specified time TIME is reached.\n"
    "TIME must be a 4-digit 24-hour time (e.g. 1500 for 3:00pm).  If\n"
    "DISPLAY-STRING contains the string %%s, it is replaced by a timer\n"
    "that counts down the time remaining until TIME.\n"
    "\n"
    "Options:\n"
    "  -h, --help            Display this information\n"
    "  -w, --windowed        Run in windowed mode (default fullscreen)\n"
    "  -s, --size=SIZE       Use SIZE for window size (e.g. 640x480)\n"
    "  -f, --font=FONT       Use FONT for text font (TTF filename)\n"
    "  -z, --font-size=SIZE  Use font size of SIZE\n";

static const char *const kWhiteSpace = " \t\n\v\f\r";
static const long kMaxDurationSeconds = 99 * 3600;  // the longest duration TIME may give

// Flushes standard output: 0, or -1 after a line on standard error naming
// caller when not all of it could be written (a full disk, /dev/full), so
// that nobody takes help that never arrived for a success.
static int FlushStandardOutput(const char *caller)
{
    if (fflush(stdout) == 0 && !ferror(stdout))
        return 0;
    fprintf(stderr, "%s: cannot write to standard output: %s\n", caller, strerror(errno));
    return -1;
}

// Prints the usage text: 0, or -1 as FlushStandardOutput.
static int Usage(const char *argv0)
{
    printf(kUsage, argv0);
    return FlushStandardOutput("Usage");
}

// Prints "countdown VERSION": 0, or -1 as FlushStandardOutput.
static int PrintVersion(void)
{
    printf("countdown %s\n", COUNTDOWN_VERSION);
    return FlushStandardOutput("PrintVersion");
}

// Prints message (a format for one string) and the usage text, then ends the
// process with status 1. Command-line problems go to standard output.
[[noreturn]] static void ExitWithUsage(const char *argv0, const char *message, const char *arg)
{
    if (message)
        printf(message, arg);
    Usage(argv0);
    exit(1);
}

[[noreturn]] static void ExitOutOfMemory(void)
{
    fprintf(stderr, "ParseOptions: out of memory\n");
    exit(1);
}

// Reads a decimal int the way "%d" does (leading white space and a sign
// allowed, anything after the digits left), except that a value outside the
// int range is refused rather than wrapped. Returns the text after the number,
// or null when there is no valid number.
static const char *ScanInt(const char *text, int *value)
{
    char *end = nullptr;
    errno = 0;
    long parsed = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return nullptr;
    *value = (int)parsed;
    return end;
}

static bool ParseSize(const char *arg)
{
    const char *rest = ScanInt(arg, &gWindowWidth);
    if (!rest || *rest != 'x' || !ScanInt(rest + 1, &gWindowHeight))
        return false;
    return gWindowWidth > 0 && gWindowHeight > 0;
}

static bool ParseFontSize(const char *arg)
{
    return ScanInt(arg, &gFontSize) && gFontSize > 0;
}

// The digits at *text as a number, which must not pass limit; *text moves past
// them. False when there are none or they pass the limit.
static bool ScanDigits(const char **text, long limit, long *value)
{
    const char *p = *text;
    long number = 0;
    for (; isdigit((unsigned char)*p); p++) {
        number = number * 10 + (*p - '0');
        if (number > limit)
            return false;
    }
    if (p == *text)
        return false;
    *text = p;
    *value = number;
    return true;
}

// A clock time: hours and minutes as one number ("1500", "930", "5"), or with
// a colon before two digits of minutes ("15:00", "9:30"). Returns the text
// after it, or null.
static const char *ParseClockTime(const char *text, CountdownTime *outTime)
{
    long number = 0;
    if (!ScanDigits(&text, 2359, &number))
        return nullptr;
    long hour = number / 100, minute = number % 100;
    if (*text == ':') {
        if (!isdigit((unsigned char)text[1]) || !isdigit((unsigned char)text[2]))
            return nullptr;
        hour = number;
        minute = (text[1] - '0') * 10 + (text[2] - '0');
        text += 3;
    }
    if (hour > 23 || minute > 59)
        return nullptr;
    outTime->hour = (int)hour;
    outTime->minute = (int)minute;
    return text;
}

// A duration after its "+": one to three parts in the order h, m, s, each a
// number and its unit ("90s", "10m", "1h30m", "2h15m30s"), 1 s to 99 h in
// all. Returns the text after it, or null.
static const char *ParseDuration(const char *text, CountdownTime *outTime)
{
    // clang-format off
    static const struct {
        char unit;
        long seconds;
    } kUnits[] = {
        {'h', 3600},
        {'m', 60},
        {'s', 1},
    };
    // clang-format on
    const size_t kUnitCount = sizeof kUnits / sizeof kUnits[0];
    long total = 0;
    size_t next = 0;  // the first unit a part may still have
    do {
        long number = 0;
        if (!ScanDigits(&text, kMaxDurationSeconds, &number))
            return nullptr;
        while (next < kUnitCount && kUnits[next].unit != *text)
            next++;
        if (next == kUnitCount)
            return nullptr;
        total += number * kUnits[next++].seconds;
        text++;
    } while (isdigit((unsigned char)*text));
    if (total < 1 || total > kMaxDurationSeconds)
        return nullptr;
    outTime->isDuration = true;
    outTime->seconds = (int)total;
    return text;
}

bool ParseTime(CountdownTime *outTime, const char *arg)
{
    *outTime = CountdownTime{};
    const char *text = arg + strspn(arg, kWhiteSpace);
    const char *rest = *text == '+' ? ParseDuration(text + 1, outTime) : ParseClockTime(text, outTime);
    if (rest && rest[strspn(rest, kWhiteSpace)] == '\0')
        return true;
    *outTime = CountdownTime{};
    return false;
}

// getopt_long's value for an option that has no letter of its own.
static const int kVersionOption = 256;

// The options, one row each; getopt_long's short options are made from the
// rows' letters (kShortOptions), and the build writes the table into the
// launcher (dist/launcher.cmake).
// clang-format off
static constexpr struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"windowed", no_argument, nullptr, 'w'},
    {"size", required_argument, nullptr, 's'},
    {"font", required_argument, nullptr, 'f'},
    {"font-size", required_argument, nullptr, 'z'},
    {"version", no_argument, nullptr, kVersionOption},
    {nullptr, 0, nullptr, 0},
};
// clang-format on

// getopt_long's short option string: each row's letter, with one colon for a
// required value and two for an optional one.
struct ShortOptions {
    char text[3 * (sizeof kLongOptions / sizeof kLongOptions[0]) + 1];
};

static constexpr ShortOptions MakeShortOptions(void)
{
    ShortOptions options{};
    size_t length = 0;
    for (const struct option &row : kLongOptions) {
        if (!row.name || row.val > CHAR_MAX)  // no letter of its own
            continue;
        options.text[length++] = (char)row.val;
        for (int colon = 0; colon < row.has_arg; colon++)
            options.text[length++] = ':';
    }
    return options;
}

static constexpr ShortOptions kShortOptions = MakeShortOptions();

// Acts on the options left to right; ends the process after help or the
// version, or at the first invalid value.
static void ParseFlags(int argc, char **argv)
{
    int opt;
    while ((opt = getopt_long(argc, argv, kShortOptions.text, kLongOptions, nullptr)) != -1) {
        switch (opt) {
        case 'h':
            exit(Usage(argv[0]) < 0 ? 1 : 0);
        case kVersionOption:
            exit(PrintVersion() < 0 ? 1 : 0);
        case 'w':
            gWindowedMode = true;
            break;
        case 's':
            if (!ParseSize(optarg))
                ExitWithUsage(argv[0], "Invalid window size: %s\n", optarg);
            gUseDefaultWindowSize = false;
            break;
        case 'f':
            free(gFontFilename);
            gFontFilename = mystrdup(optarg);
            if (!gFontFilename)
                ExitOutOfMemory();
            break;
        case 'z':
            if (!ParseFontSize(optarg))
                ExitWithUsage(argv[0], "Invalid font size: %s\n", optarg);
            break;
        case '?':
            ExitWithUsage(argv[0], nullptr, nullptr);
        default:
            break;
        }
    }
}

// The local clock's reading at t on timegm's scale: a later reading is a
// larger number, and a reading of hour:minute:00 is a multiple of 60.
static time_t LocalClockReading(time_t t)
{
    struct tm local;
    localtime_r(&t, &local);
    return timegm(&local);
}

// Where the clock jumps over the reading wall: the first second of (lo, hi]
// that reads later than wall, given that lo reads earlier and hi later.
static time_t JumpOver(time_t wall, time_t lo, time_t hi)
{
    while (hi - lo > 1) {
        time_t mid = lo + (hi - lo) / 2;
        if (LocalClockReading(mid) > wall)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// The first instant not before from at which the clock reads wall, or, when
// the clock skips that reading, the instant it jumps over it. False when
// there is none.
static bool FirstInstantReading(time_t wall, time_t from, time_t *instant)
{
    struct tm fields;
    gmtime_r(&wall, &fields);
    // The reading taken as standard time and as daylight-saving time: an
    // hour the clock repeats gives two instants, one it skips none, and each
    // instant that exists is one of the two, whatever mktime guessed before.
    time_t guesses[2];
    bool reads = false, found = false;
    for (int isdst = 0; isdst < 2; isdst++) {
        struct tm guess = fields;
        guess.tm_isdst = isdst;
        guesses[isdst] = mktime(&guess);
        if (LocalClockReading(guesses[isdst]) != wall)
            continue;
        reads = true;
        if (guesses[isdst] >= from && (!found || guesses[isdst] < *instant)) {
            *instant = guesses[isdst];
            found = true;
        }
    }
    if (reads)
        return found;

    // Skipped: taken with the offsets before and after the jump, the two
    // guesses read one side of wall each.
    time_t lo = guesses[0] < guesses[1] ? guesses[0] : guesses[1];
    time_t hi = guesses[0] < guesses[1] ? guesses[1] : guesses[0];
    if (LocalClockReading(lo) >= wall || LocalClockReading(hi) <= wall)
        return false;
    *instant = JumpOver(wall, lo, hi);
    return *instant >= from;
}

// The instants come from mktime and the local clock's offsets, not from a
// scan of the clock minute by minute from now (a simpler rule, about 30
// lines): a scan in steps of 60 s keeps the seconds field of its first
// minute, so after a change that is no whole number of minutes (Monrovia,
// 1972: -0:44:30 to GMT) it never reads HH:MM:00 again and misses the target.
// The price of this rule: only today's and tomorrow's readings are looked at,
// so a day skipped whole (Apia, 2011-12-30) is not seen as jumped over.
time_t CountdownTarget(time_t now, int hour, int minute)
{
    struct tm local;
    localtime_r(&now, &local);
    const time_t from = now - local.tm_sec;  // the start of the current minute
    // Today's or tomorrow's reading; a clock lacking both (no zone does)
    // counts as having reached it.
    time_t target = from;
    bool found = false;
    for (int day = 0; day < 2; day++) {
        struct tm wanted = local;
        wanted.tm_mday += day;
        wanted.tm_hour = hour;
        wanted.tm_min = minute;
        wanted.tm_sec = 0;
        time_t instant = 0;
        if (FirstInstantReading(timegm(&wanted), from, &instant) && (!found || instant < target)) {
            target = instant;
            found = true;
        }
    }
    return target;
}

// Sets the target, and for a duration starts the countdown's clock from now.
static void StartCountdownClock(const CountdownTime *countdownTime)
{
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    if (!countdownTime->isDuration) {
        gTimeToCountdownTo = CountdownTarget(wall.tv_sec, countdownTime->hour, countdownTime->minute);
        return;
    }
    gCountdownClock = CountdownClock{true, wall.tv_sec, MonotonicNanoseconds()};
    gTimeToCountdownTo = wall.tv_sec + countdownTime->seconds;
}

static void ParseOptions(int argc, char **argv)
{
    ParseFlags(argc, argv);

    int positional = argc - optind;
    if (positional > 2) {
        printf("Unknown options:");
        for (int i = optind + 2; i < argc; i++)
            printf(" %s", argv[i]);
        printf("\n");
        ExitWithUsage(argv[0], nullptr, nullptr);
    }
    if (positional == 1)
        ExitWithUsage(argv[0], "Missing required DISPLAY-STRING\n", nullptr);
    if (positional == 0)
        ExitWithUsage(argv[0], "Missing required TIME and DISPLAY-STRING\n", nullptr);

    const char *timeArg = argv[argc - 2];
    CountdownTime countdownTime;
    if (!ParseTime(&countdownTime, timeArg))
        ExitWithUsage(argv[0], "Invalid TIME: %s\n", timeArg);
    StartCountdownClock(&countdownTime);

    gDisplayString = mystrdup(argv[argc - 1]);
    if (!gDisplayString)
        ExitOutOfMemory();
    if (!strstr(gDisplayString, "%s"))
        ExitWithUsage(argv[0], "DISPLAY-STRING missing %%s for time left\n", nullptr);
}

// ---------------------------------------------------------------------------
// Projection modes

static void SetPerspective(void)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, (double)gWindowWidth / (double)gWindowHeight, 1, 1000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

static void SetRenderMode2D(void)
{
    if (gIsRenderMode2D)
        return;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, gWindowWidth, gWindowHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    gIsRenderMode2D = true;
}

void SetRenderMode3D(void)
{
    if (!gIsRenderMode2D)
        return;
    SetPerspective();
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    gIsRenderMode2D = false;
}

// ---------------------------------------------------------------------------
// Countdown line and end fade

// Whole seconds from now to the target, never negative.
static int SecondsLeft(time_t now)
{
    int remaining = (int)(gTimeToCountdownTo - now);
    return remaining < 0 ? 0 : remaining;
}

// The whole of the open file from its start, in a heap buffer (release with
// free()) of *outSize bytes; null, after one line, on a read error or when out
// of memory.
static void *ReadFontFile(SDL_RWops *file, int *outSize)
{
    int size = SDL_RWseek(file, 0, RW_SEEK_END);
    if (size < 0 || SDL_RWseek(file, 0, RW_SEEK_SET) < 0) {
        fprintf(stderr, "TTF_OpenFont: %s: cannot be read\n", gFontFilename);
        return nullptr;
    }
    void *data = malloc(size ? size : 1);
    if (!data) {
        fprintf(stderr, "LoadCountdownText: out of memory\n");
        return nullptr;
    }
    if (SDL_RWread(file, data, 1, size) != size) {
        fprintf(stderr, "TTF_OpenFont: %s: cannot be read\n", gFontFilename);
        free(data);
        return nullptr;
    }
    *outSize = size;
    return data;
}

// Opens gFont from a copy of its file in memory. FreeType reads a glyph from
// the font's file whenever SDL_ttf renders it anew, long after the open, and
// the text is rendered again on each new surface; SDL_ttf 2.0 keeps rendered
// glyphs in 257 slots by code point, so a line whose letters share a slot
// (the Turkish dotless i and the digit 0) has them read again. From memory it
// no longer matters what became of the file. The file is first opened as a
// font, with TTF_OpenFont's lines, so that anything but a font is refused
// before it is read whole.
static int OpenCountdownFont(void)
{
    SDL_RWops *file = SDL_RWFromFile(gFontFilename, "rb");
    if (!file) {
        fprintf(stderr, "TTF_OpenFont: %s\n", SDL_GetError());
        return -1;
    }
    TTF_Font *fromFile = TTF_OpenFontRW(file, 0, gFontSize);
    if (!fromFile) {
        fprintf(stderr, "TTF_OpenFont: %s\n", TTF_GetError());
        SDL_RWclose(file);
        return -1;
    }
    TTF_CloseFont(fromFile);
    int size = 0;
    gFontFileData = ReadFontFile(file, &size);
    SDL_RWclose(file);
    if (!gFontFileData)
        return -1;
    SDL_RWops *memory = SDL_RWFromConstMem(gFontFileData, size);
    gFont = memory ? TTF_OpenFontRW(memory, 1, gFontSize) : nullptr;
    if (!gFont) {
        fprintf(stderr, "TTF_OpenFont: %s\n", TTF_GetError());
        return -1;
    }
    return 0;
}

// Renders every piece of text the line is built from with the open font.
static int MakeCountdownText(void)
{
    static const uint8_t kWhite[3] = {255, 255, 255};
    const char *mark = strstr(gDisplayString, "%s");
    size_t leftLength = mark - gDisplayString;
    std::unique_ptr<char, decltype(&free)> left(static_cast<char *>(malloc(leftLength + 1)), free);
    if (!left) {
        fprintf(stderr, "MakeCountdownText: out of memory\n");
        return -1;
    }
    memcpy(left.get(), gDisplayString, leftLength);
    left.get()[leftLength] = '\0';
    if (TextureCreateText(&gTexDisplayStringLeft, gFont, left.get(), kWhite) < 0 ||
        TextureCreateText(&gTexDisplayStringRight, gFont, mark + 2, kWhite) < 0)
        return -1;

    for (int i = 0; i < 10; i++) {
        const char digit[2] = {(char)('0' + i), '\0'};
        if (TextureCreateText(&gTexNumbers[i], gFont, digit, kWhite) < 0)
            return -1;
    }
    return TextureCreateText(&gTexColon, gFont, ":", kWhite);
}

// Opens the font (the file read once, here) and renders the line's text.
static int LoadCountdownText(void)
{
    if (!gFontFilename)
        gFontFilename = mystrdup(kDefaultFont);
    if (!gFontFilename) {
        fprintf(stderr, "LoadCountdownText: out of memory\n");
        return -1;
    }
    // Checked before the open, which a FIFO would block.
    if (CheckRegularFile(gFontFilename, nullptr) < 0) {
        fprintf(stderr, "TTF_OpenFont: %s: not a regular file\n", gFontFilename);
        return -1;
    }
    if (OpenCountdownFont() < 0)
        return -1;
    return MakeCountdownText();
}

static void FreeCountdownText(void)
{
    TextureFree(&gTexDisplayStringLeft);
    TextureFree(&gTexDisplayStringRight);
    for (Texture &digit : gTexNumbers)
        TextureFree(&digit);
    TextureFree(&gTexColon);
}

static int RenderNumber(int num, int minDigits, int x, int y)
{
    assert(num >= 0);
    char digits[16];
    snprintf(digits, sizeof digits, "%0*d", minDigits, num);
    int advance = 0;
    for (const char *ptr = digits; *ptr; ptr++) {
        const Texture &digit = gTexNumbers[*ptr - '0'];
        TextureRender(&digit, x + advance, y);
        advance += digit.width;
    }
    return advance;
}

// Width of a time text made of digits and colons, from their textures.
static int TimeTextWidth(const char *text)
{
    int width = 0;
    for (const char *ptr = text; *ptr; ptr++) {
        if (*ptr == ':') {
            width += gTexColon.width;
            continue;
        }
        assert(*ptr >= '0' && *ptr <= '9');
        width += gTexNumbers[*ptr - '0'].width;
    }
    return width;
}

// Draws the line with remaining whole seconds as its time text.
static void RenderCountdownLine(int remaining)
{
    int hoursLeft = remaining / 3600;
    int minutesLeft = (remaining / 60) % 60;
    int secondsLeft = remaining % 60;

    char timeText[32];
    if (hoursLeft < 1)
        snprintf(timeText, sizeof timeText, "%02d:%02d", minutesLeft, secondsLeft);
    else
        snprintf(timeText, sizeof timeText, "%d:%02d:%02d", hoursLeft, minutesLeft, secondsLeft);

    int width = gTexDisplayStringLeft.width + TimeTextWidth(timeText) + gTexDisplayStringRight.width;
    int height = gTexDisplayStringLeft.height > gTexDisplayStringRight.height ? gTexDisplayStringLeft.height
                                                                              : gTexDisplayStringRight.height;
    int x0 = (gWindowWidth - width) / 2;
    int y = gWindowHeight - height - gFontSize;

    int x = x0;
    TextureRender(&gTexDisplayStringLeft, x, y);
    x += gTexDisplayStringLeft.width;
    if (hoursLeft > 0) {
        x += RenderNumber(hoursLeft, 1, x, y);
        TextureRender(&gTexColon, x, y);
        x += gTexColon.width;
    }
    x += RenderNumber(minutesLeft, 2, x, y);
    TextureRender(&gTexColon, x, y);
    x += gTexColon.width;
    x += RenderNumber(secondsLeft, 2, x, y);
    TextureRender(&gTexDisplayStringRight, x, y);
    x += gTexDisplayStringRight.width;
    assert(x == x0 + width);
}

// The end fade darkens the picture from clear to black, linearly, beginning
// this long before the target; half dark at the target itself.
static const int kEndFadeLead = 1;         // seconds
static const float kEndFadeLength = 2.0f;  // seconds
static const float kMicrosecondsPerSecond = 1e6f;

// The end fade's darkness at now, from 0 kEndFadeLead seconds before the
// target to 1 (black) kEndFadeLength seconds later.
static float EndFadeAlpha(const struct timeval *now)
{
    float fadeoutTime =
        now->tv_usec / kMicrosecondsPerSecond + (float)(now->tv_sec - gTimeToCountdownTo + kEndFadeLead);
    if (fadeoutTime < 0)
        fadeoutTime = 0;
    if (fadeoutTime > kEndFadeLength)
        fadeoutTime = kEndFadeLength;
    return fadeoutTime / kEndFadeLength;
}

// Whether the frame at now is wholly black: the end fade is complete, and
// its opaque black covers the whole window.
static bool FrameIsBlack(const struct timeval *now)
{
    return SecondsLeft(now->tv_sec) <= kEndFadeLead && EndFadeAlpha(now) >= 1;
}

// Darkens the picture over the seconds around the target; remaining is
// SecondsLeft at now.
static void RenderEndFade(const struct timeval *now, int remaining)
{
    if (remaining > kEndFadeLead)
        return;
    float alpha = EndFadeAlpha(now);

    glPushMatrix();
    glLoadIdentity();
    glBindTexture(GL_TEXTURE_2D, 0);
    glColor4f(0, 0, 0, alpha);
    glBegin(GL_QUADS);
    glVertex2i(0, 0);
    glVertex2i(0, gWindowHeight);
    glVertex2i(gWindowWidth, gWindowHeight);
    glVertex2i(gWindowWidth, 0);
    glEnd();
    glPopMatrix();
}

// ---------------------------------------------------------------------------
// Rotating background

static void UpdateBackground(float delta)
{
    gBackgroundAngle += delta * kBackgroundTurnRate;
}

static void RenderBackground(void)
{
    // Opaque texels replace what is below them: blending would give the same
    // pixels, at a cost that grows with the screen.
    if (gTexBackground.hasAlpha)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, (GLuint)gTexBackground.texture);
    glPushMatrix();
    glTranslatef(gWindowWidth / 2.0f, gWindowHeight / 2.0f, 0);
    glRotatef(gBackgroundAngle, 0, 0, 1);
    glColor4f(0.25f, 0.25f, 0.25f, 1);

    // Half the window's diagonal: the square then covers the window at any angle.
    float s = 0.5f * sqrtf((float)(gWindowWidth * gWindowWidth + gWindowHeight * gWindowHeight));
    float maxS = gTexBackground.maxS, maxT = gTexBackground.maxT;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-s, -s);
    glTexCoord2f(0, maxT);
    glVertex2f(-s, s);
    glTexCoord2f(maxS, maxT);
    glVertex2f(s, s);
    glTexCoord2f(maxS, 0);
    glVertex2f(s, -s);
    glEnd();
    glPopMatrix();
    glEnable(GL_BLEND);  // the logo and the text blend
}

// ---------------------------------------------------------------------------
// Logo animation

void ResetAnimation(void)
{
    float z = RandFloatRange(-600, -80);
    float x = RandFloatRange(z / -3, z / 3);
    float y = RandFloatRange(z / -8, z / 3);
    gBinPos = Vector3{x, y, z};
    gBinAngle = RandFloatRange(-45, 45);
    gBinLifeLeft = kBinLifetime;
    for (int i = 0; i < kBoxCount; i++)
        gBoxAngles[i] = -i * kBoxAngleDelta;
}

void UpdateLogo(float delta)
{
    gBinLifeLeft -= delta;
    if (gBinLifeLeft <= 0)
        ResetAnimation();
    // Each box swings its 180 degrees in half an appearance.
    float step = delta * 180 / (kBinLifetime / 2);
    for (int i = 0; i < kBoxCount; i++) {
        float rest = 180 - i * kBoxAngleDelta;
        gBoxAngles[i] += step;
        if (gBoxAngles[i] >= rest)
            gBoxAngles[i] = rest;
    }
}

float LogoAlpha(void)
{
    if (gBinLifeLeft < kBinFadeTime)
        return gBinLifeLeft / kBinFadeTime;
    if (gBinLifeLeft >= kBinLifetime - kBinFadeTime)
        return (kBinLifetime - gBinLifeLeft) / kBinFadeTime;
    return 1;
}

// The box around a mesh's positions, in mesh units.
struct MeshBounds {
    Vector3 low, high;
    bool empty;  // the mesh draws nothing
};

static MeshBounds gBinBounds;
static MeshBounds gBoxBounds;

static MeshBounds MeasureMesh(const Object *mesh)
{
    MeshBounds bounds = {{0, 0, 0}, {0, 0, 0}, mesh->faces.len == 0 || mesh->verts.len == 0};
    for (size_t i = 0; i < mesh->verts.len; i++) {
        const Vector3 &v = mesh->verts.a[i];
        bounds.low =
            i ? Vector3{fminf(bounds.low.x, v.x), fminf(bounds.low.y, v.y), fminf(bounds.low.z, v.z)} : v;
        bounds.high =
            i ? Vector3{fmaxf(bounds.high.x, v.x), fmaxf(bounds.high.y, v.y), fmaxf(bounds.high.z, v.z)} : v;
    }
    return bounds;
}

// One part of the logo, handed over under the modelview it is drawn with.
typedef void (*LogoPartVisitor)(Object *mesh, const MeshBounds *bounds, const float *rgb, float alpha,
                                void *context);

// Sets up each part of the logo in turn from the current modelview and hands
// it to visit: the one sequence of transforms that both draws the logo and
// bounds where it draws.
static void VisitLogo(LogoPartVisitor visit, void *context)
{
    glTranslatef(gBinPos.x, gBinPos.y, gBinPos.z);
    glRotatef(gBinAngle, 0, 1, 0);
    float alpha = LogoAlpha();

    glPushMatrix();
    glScalef(kBinBoxScale, kBinBoxScale, kBinBoxScale);
    visit(&gVyLogoBin, &gBinBounds, kBinColor, alpha, context);
    glPopMatrix();

    glTranslatef(kBinBoxRadius, 10, 0);  // the fan's pivot
    for (int i = 0; i < kBoxCount; i++) {
        float angle = gBoxAngles[i];
        if (angle < 0)
            continue;
        float boxAlpha = alpha;
        if (angle < kBoxAngleDelta && angle / kBoxAngleDelta < alpha)
            boxAlpha = angle / kBoxAngleDelta;
        glPushMatrix();
        glRotatef(angle, 0, 0, 1);
        glTranslatef(kBinBoxRadius, 0, 0);
        glScalef(kBinBoxScale, kBinBoxScale, kBinBoxScale);
        visit(&gVyLogoBox, &gBoxBounds, kBoxColors[i], boxAlpha, context);
        glPopMatrix();
    }
}

static void DrawLogoPart(Object *mesh, const MeshBounds *, const float *rgb, float alpha, void *)
{
    glColor4f(rgb[0], rgb[1], rgb[2], alpha);
    ObjectRender(mesh);
}

// Where the logo's parts can put fragments, in window coordinates.
struct LogoFootprint {
    GLdouble projection[16];  // the current projection, column-major
    GLint viewport[4];        // x, y, width, height
    double x0, y0, x1, y1;    // the rectangle so far; empty while x0 > x1
    bool unbounded;           // a corner at or behind the near plane, or not a number
};

// Grows the footprint by the projected corners of the part's bounds.
static void MeasureLogoPart(Object *, const MeshBounds *bounds, const float *, float, void *context)
{
    LogoFootprint *footprint = static_cast<LogoFootprint *>(context);
    if (bounds->empty)
        return;
    GLdouble modelview[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    const GLdouble *p = footprint->projection;
    for (int corner = 0; corner < 8; corner++) {
        const double v[3] = {corner & 1 ? bounds->high.x : bounds->low.x,
                             corner & 2 ? bounds->high.y : bounds->low.y,
                             corner & 4 ? bounds->high.z : bounds->low.z};
        double eye[4], clip[4];
        for (int row = 0; row < 4; row++)
            eye[row] = modelview[row] * v[0] + modelview[4 + row] * v[1] + modelview[8 + row] * v[2] +
                       modelview[12 + row];
        for (int row = 0; row < 4; row++)
            clip[row] = p[row] * eye[0] + p[4 + row] * eye[1] + p[8 + row] * eye[2] + p[12 + row] * eye[3];
        if (!(clip[3] > 0 && clip[2] >= -clip[3])) {
            footprint->unbounded = true;
            return;
        }
        const GLint *view = footprint->viewport;
        double x = view[0] + (clip[0] / clip[3] + 1) * 0.5 * view[2];
        double y = view[1] + (clip[1] / clip[3] + 1) * 0.5 * view[3];
        footprint->x0 = fmin(footprint->x0, x);
        footprint->x1 = fmax(footprint->x1, x);
        footprint->y0 = fmin(footprint->y0, y);
        footprint->y1 = fmax(footprint->y1, y);
    }
}

// Pixels the footprint rectangle is grown by on each side: far more than the
// difference between this arithmetic and the driver's (single precision,
// vertices snapped to a fraction of a pixel).
static const int kLogoFootprintMargin = 2;

// Clears the depth buffer where the logo can draw this frame: only the logo
// tests depth (2D mode has the test off, so nothing else reads or writes the
// buffer), and it puts fragments only inside the projection of its parts'
// boxes, so depth left over elsewhere is never read. A full clear of depth
// each frame would cost a fifth of a frame in a software renderer. The
// projection of a box with every corner in front of the near plane lies in
// the rectangle around its projected corners; when a corner is at or behind
// the near plane, the whole buffer is cleared.
static void ClearLogoDepth(void)
{
    LogoFootprint footprint = {};
    glGetDoublev(GL_PROJECTION_MATRIX, footprint.projection);
    glGetIntegerv(GL_VIEWPORT, footprint.viewport);
    footprint.x0 = footprint.y0 = HUGE_VAL;
    footprint.x1 = footprint.y1 = -HUGE_VAL;
    glPushMatrix();
    VisitLogo(MeasureLogoPart, &footprint);
    glPopMatrix();
    if (footprint.unbounded) {
        glClear(GL_DEPTH_BUFFER_BIT);
        return;
    }
    const GLint *view = footprint.viewport;
    double x0 = fmax(floor(footprint.x0) - kLogoFootprintMargin, view[0]);
    double y0 = fmax(floor(footprint.y0) - kLogoFootprintMargin, view[1]);
    double x1 = fmin(ceil(footprint.x1) + kLogoFootprintMargin, view[0] + view[2]);
    double y1 = fmin(ceil(footprint.y1) + kLogoFootprintMargin, view[1] + view[3]);
    if (!(x0 < x1 && y0 < y1))
        return;  // nothing drawn, or all of it outside the window
    glScissor((GLint)x0, (GLint)y0, (GLsizei)(x1 - x0), (GLsizei)(y1 - y0));
    glEnable(GL_SCISSOR_TEST);
    glClear(GL_DEPTH_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

void RenderLogo(void)
{
    ClearLogoDepth();
    VisitLogo(DrawLogoPart, nullptr);
}

// Compiles both meshes for the current surface.
static void MakeLogoLists(void)
{
    ObjectMakeDisplayList(&gVyLogoBin);
    ObjectMakeDisplayList(&gVyLogoBox);
}

static void FreeLogoLists(void)
{
    ObjectFreeDisplayList(&gVyLogoBin);
    ObjectFreeDisplayList(&gVyLogoBox);
}

int LoadLogo(void)
{
    if (ObjectLoad(&gVyLogoBin, kBinFile) < 0 || ObjectLoad(&gVyLogoBox, kBoxFile) < 0)
        return -1;
    MakeLogoLists();
    gBinBounds = MeasureMesh(&gVyLogoBin);
    gBoxBounds = MeasureMesh(&gVyLogoBox);
    ResetAnimation();
    return 0;
}

void FreeLogo(void)
{
    ObjectFree(&gVyLogoBin);
    ObjectFree(&gVyLogoBox);
}

// ---------------------------------------------------------------------------
// Scene operations
//
// The scene's files are read once, by AppInit at start-up: the font stays open
// on a copy of its file, the background's decoded pixels and the meshes stay in
// memory. What lives in OpenGL (the text textures, the background texture,
// the display lists) goes with its surface: AppReleaseGraphics releases it,
// and AppMakeGraphics makes it again from memory on the next surface, so that
// files deleted, replaced or unreadable by then change nothing.

static TextureImage gBackgroundImage;  // the background's pixels, for each new surface

// Uploads the background's pixels as its texture; 0 or -1.
static int MakeBackground(void)
{
    const TextureImage &image = gBackgroundImage;
    return TextureCreate(&gTexBackground, image.width, image.height, image.bpp, image.pixels);
}

// Reads each file of the scene, once, and makes its OpenGL objects on the
// current surface: the font and the line's text, the background, the meshes
// and their lists, then the logo's first appearance; 0, or -1 at the first
// failure.
static int AppInit(void)
{
    if (LoadCountdownText() < 0)
        return -1;
    if (TextureImageLoadPNG(&gBackgroundImage, kBackgroundFile) < 0 || MakeBackground() < 0)
        return -1;
    return LoadLogo();
}

// Makes the scene's OpenGL objects on a new surface from what AppInit read;
// 0 or -1.
static int AppMakeGraphics(void)
{
    if (MakeCountdownText() < 0 || MakeBackground() < 0)
        return -1;
    MakeLogoLists();
    return 0;
}

// Releases what the scene holds in OpenGL; keeps what was read from the
// files, for AppMakeGraphics.
static void AppReleaseGraphics(void)
{
    FreeCountdownText();
    TextureFree(&gTexBackground);
    FreeLogoLists();
}

static void AppShutdown(void)
{
    AppReleaseGraphics();
    TextureImageFree(&gBackgroundImage);
    if (gFont) {
        TTF_CloseFont(gFont);
        gFont = nullptr;
    }
    free(gFontFileData);
    gFontFileData = nullptr;
    free(gFontFilename);
    gFontFilename = nullptr;
    free(gDisplayString);
    gDisplayString = nullptr;
    FreeLogo();
}

// Clears the colour buffer unless the background covers it: an opaque
// background is drawn without blending (RenderBackground) on a square that
// covers the window at any turn, so it sets every pixel whatever was there.
// The depth buffer is the logo's, which clears it where it draws.
static void ClearColour(void)
{
    if (gTexBackground.hasAlpha || !gTexBackground.texture)
        glClear(GL_COLOR_BUFFER_BIT);
}

static void AppRender(const struct timeval *now)
{
    ClearColour();
    RenderBackground();
    SetRenderMode3D();
    glBindTexture(GL_TEXTURE_2D, 0);
    RenderLogo();
    SetRenderMode2D();
    glColor4f(1, 1, 1, 1);
    int remaining = SecondsLeft(now->tv_sec);
    RenderCountdownLine(remaining);
    RenderEndFade(now, remaining);
    SDL_GL_SwapBuffers();
}

// The countdown's clock at monotonic (ns), for a duration.
static struct timespec DurationClock(int64_t monotonic)
{
    int64_t elapsed = monotonic - gCountdownClock.startMonotonic;
    return {gCountdownClock.startSecond + (time_t)(elapsed / kNanosecondsPerSecond),
            (long)(elapsed % kNanosecondsPerSecond)};
}

// The countdown's clock now, read once: the wall clock, or a duration's.
static void ReadCountdownClock(struct timeval *now)
{
    if (!gCountdownClock.monotonic) {
        gettimeofday(now, nullptr);
        return;
    }
    struct timespec reading = DurationClock(MonotonicNanoseconds());
    now->tv_sec = reading.tv_sec;
    now->tv_usec = (suseconds_t)(reading.tv_nsec / 1000);
}

float ComputeTickDelta(const struct timeval *previous, const struct timeval *now)
{
    int64_t elapsed =
        (int64_t)(now->tv_sec - previous->tv_sec) * 1000000 + (now->tv_usec - previous->tv_usec);
    float delta = (float)elapsed / 1e6f;
    if (delta < 0)
        return 0;
    return delta > kMaxTickDelta ? kMaxTickDelta : delta;
}

static void AppTick(void)
{
    // The one clock reading of this frame: the tick length, and the instant
    // the countdown and the fade are drawn for.
    struct timeval now;
    ReadCountdownClock(&now);
    gLastTickDelta = ComputeTickDelta(&gLastTickTimeAbsolute, &now);
    gLastTickTimeAbsolute = now;
    // Nothing to show: the scene stands still meanwhile, and carries on from
    // where it stood when a frame is drawn again.
    if (gOnScreen.hidden || (gOnScreen.black && FrameIsBlack(&now)))
        return;

    UpdateBackground(gLastTickDelta);
    UpdateLogo(gLastTickDelta);
    AppRender(&now);
    gOnScreen.black = FrameIsBlack(&now);

    GLenum error;
    while ((error = glGetError()) != GL_NO_ERROR)
        fprintf(stderr, "GL error: %d\n", (int)error);
}

// ---------------------------------------------------------------------------
// Shell

// Pushes a tick event unless one is already waiting.
static void PushTick(void)
{
    if (gTickThread.pending.exchange(true))
        return;
    SDL_Event event;
    memset(&event, 0, sizeof event);
    event.type = SDL_USEREVENT;
    event.user.code = 0;
    event.user.data1 = nullptr;
    event.user.data2 = nullptr;
    if (SDL_PushEvent(&event) < 0) {
        gTickThread.pending = false;  // the queue was full: the next wake tries again
        return;
    }
    sem_post(&gTickThread.pushed);
}

// The first 16 ms tick after a second's tick comes this much later: a second
// is 62.5 intervals, so the schedule's ticks then fall on the next whole
// second too, and the one before it leaves a whole interval for its frame.
static const int64_t kTickAfterSecond =
    kNanosecondsPerSecond % kTickInterval ? kNanosecondsPerSecond % kTickInterval : kTickInterval;

static int64_t MonotonicNanoseconds(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * kNanosecondsPerSecond + now.tv_nsec;
}

// The 16 ms schedule alone draws a new second 0 to 16 ms late, whatever the
// frame costs, and two screens side by side would flip apart; so the wall
// clock's next whole second takes the place of the 16 ms tick due less than
// half an interval after it, or of any due later. That wake is still a sleep
// on the monotonic clock, planned at most one interval and a half ahead from
// a fresh reading of the wall clock: a clock step moves one second's tick at
// most, and the ticks go on. A second's tick comes half an interval after the
// previous tick at the soonest, and only once for each second the wall clock
// reads, so a clock that is stepped, stands still (faked) or races cannot
// flood the queue.
TickWake TickScheduleNextWake(const TickSchedule *schedule, const struct timespec *wall, int64_t now)
{
    // Fell behind (a stalled machine): no burst of catch-up ticks.
    int64_t tick = schedule->next < now ? now : schedule->next;
    // The wall clock was read first, so a pause between the readings makes
    // this later, never earlier, than the second.
    int64_t secondAt = now + (kNanosecondsPerSecond - wall->tv_nsec);
    time_t second = wall->tv_sec + 1;
    if (second == schedule->lastSecond || secondAt >= tick + kTickInterval / 2)
        return TickWake{tick, false, 0};
    int64_t soonest = schedule->last + kTickInterval / 2;
    return TickWake{secondAt < soonest ? soonest : secondAt, true, second};
}

void TickScheduleAdvance(TickSchedule *schedule, const TickWake *wake, int64_t now)
{
    schedule->last = now;
    if (!wake->atSecond) {
        schedule->next = wake->at + kTickInterval;
        return;
    }
    schedule->next = wake->at + kTickAfterSecond;
    schedule->lastSecond = wake->second;
}

// Sleeps on the monotonic clock; relative, so that a clock faked for the
// process (as in the tests) cannot move the wake either.
static void SleepNanoseconds(int64_t duration)
{
    if (duration <= 0)
        return;
    struct timespec wait = {(time_t)(duration / kNanosecondsPerSecond),
                            (long)(duration % kNanosecondsPerSecond)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
}

// Pushes the ticks of TickScheduleNextWake's schedule. Its own thread on the monotonic
// clock rather than SDL's timer: that waits on wall-clock deadlines
// (sdl12-compat) or counts wall-clock milliseconds (classic SDL 1.2), and so
// stops for as long as the clock is set back.
static void *TickThreadMain(void *)
{
    TickSchedule schedule = {MonotonicNanoseconds() + kTickInterval, 0, 0};
    while (!gTickThread.stop) {
        struct timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        int64_t now = MonotonicNanoseconds();
        if (gCountdownClock.monotonic)
            wall = DurationClock(now);  // a duration's seconds turn on its own clock
        TickWake wake = TickScheduleNextWake(&schedule, &wall, now);
        SleepNanoseconds(wake.at - now);
        if (gTickThread.stop)
            break;
        PushTick();
        TickScheduleAdvance(&schedule, &wake, MonotonicNanoseconds());
    }
    return nullptr;
}

int StartTickThread(void)
{
    gTickThread.stop = false;
    gTickThread.pending = false;
    if (sem_init(&gTickThread.pushed, 0, 0) < 0) {
        fprintf(stderr, "sem_init: %s\n", strerror(errno));
        return -1;
    }
    int error = pthread_create(&gTickThread.thread, nullptr, TickThreadMain, nullptr);
    if (error != 0) {
        fprintf(stderr, "pthread_create: %s\n", strerror(error));
        sem_destroy(&gTickThread.pushed);
        return -1;
    }
    gTickThread.started = true;
    return 0;
}

void StopTickThread(void)
{
    if (!gTickThread.started)
        return;
    gTickThread.stop = true;
    pthread_join(gTickThread.thread, nullptr);
    sem_destroy(&gTickThread.pushed);
    gTickThread.started = false;
}

// SDL_WaitEvent, but woken at once by the tick thread: SDL's own looks for
// events every 10 ms, so a second's tick could wait that long for the loop.
// Keys and quit events are seen at the next tick, 24 ms away at the most.
int WaitForEvent(SDL_Event *event)
{
    while (!SDL_PollEvent(event)) {
        while (sem_wait(&gTickThread.pushed) < 0 && errno == EINTR) {
        }
    }
    return 1;
}

// The state every frame starts from; anything not set here keeps the
// library's default (no normal renormalisation, modulate texture env).
void SetFixedGLState(void)
{
    glViewport(0, 0, gWindowWidth, gWindowHeight);
    SetPerspective();
    glShadeModel(GL_SMOOTH);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    // The perspective above is 3D mode; say so, so that the switch is made
    // whatever mode a previous call left current.
    gIsRenderMode2D = false;
    SetRenderMode2D();

    // Given with the modelview at the identity: a light fixed in eye space.
    static const GLfloat kAmbient[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    static const GLfloat kDiffuse[4] = {0.02f, 0.02f, 0.02f, 1.0f};
    static const GLfloat kPosition[4] = {200, 1000, 1000, 1};
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_AMBIENT, kAmbient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, kDiffuse);
    glLightfv(GL_LIGHT0, GL_POSITION, kPosition);
    glEnable(GL_COLOR_MATERIAL);
}

// The size full screen opens at without -s, from SDL's video information:
// sdl12-compat gives the monitor full screen goes to (the primary, or the one
// SDL_VIDEO_FULLSCREEN_DISPLAY names), classic SDL 1.2 the whole X screen.
// Needs the video subsystem started.
static void GetMonitorSize(int *width, int *height)
{
    const SDL_VideoInfo *info = SDL_GetVideoInfo();
    *width = info->current_w;
    *height = info->current_h;
}

// SDL's video drivers that open a surface without showing it anywhere.
static const char *const kHiddenVideoDrivers[] = {"offscreen", "dummy"};

// Refuses a surface that nobody can see: where no display can be opened, SDL 2
// (behind sdl12-compat) falls back to a hidden driver, and the program would
// run on invisibly for good. A user who names a driver in SDL_VIDEODRIVER
// gets it. Returns 0 or -1.
static int CheckVideoDriverShows(void)
{
    const char *asked = getenv("SDL_VIDEODRIVER");
    char driver[64];
    if ((asked && asked[0]) || !SDL_VideoDriverName(driver, sizeof driver))
        return 0;
    for (const char *hidden : kHiddenVideoDrivers) {
        if (strcmp(driver, hidden) == 0) {
            ExitIfDisplayLostOnFailure();  // SDL's fallback once the server has gone
            if (!gNoSurface.said)
                fprintf(stderr, "SDL_SetVideoMode: no display could be opened (video driver \"%s\")\n",
                        driver);
            return -1;
        }
    }
    return 0;
}

static int OpenVideo(void)
{
    if (!gWindowedMode && gUseDefaultWindowSize)
        GetMonitorSize(&gWindowWidth, &gWindowHeight);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    Uint32 flags = SDL_OPENGL | (gWindowedMode ? 0 : SDL_FULLSCREEN);
    ScreenOpeningBegin();
    gMainWindow = SDL_SetVideoMode(gWindowWidth, gWindowHeight, 0, flags);
    if (!gMainWindow) {
        ExitIfDisplayLostOnFailure();
        if (!gNoSurface.said)
            fprintf(stderr, "SDL_SetVideoMode: %s\n", SDL_GetError());
        return -1;
    }
    ReleaseFullScreenGrab();
    ExitOnDisplayLoss();
    return CheckVideoDriverShows();
}

// Whether full screen at the size given with -s fills the monitor without
// scaling. sdl12-compat reads its scaling setting as its video subsystem
// starts, and only the started subsystem knows the monitor's size, so this
// starts it once just to look, and stops it again. False when it cannot start
// (SDL_Init then says why).
static bool FullScreenSizeIsMonitorSize(void)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0)
        return false;
    int width = 0, height = 0;
    GetMonitorSize(&width, &height);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return width == gWindowWidth && height == gWindowHeight;
}

// sdl12-compat's scaling setting as the program leaves it.
struct OpenGLScaling {
    bool ours;  // SetOpenGLScaling made the setting, not the user
};
static OpenGLScaling gOpenGLScaling = {};

// Where the surface has the window's own size (windowed, or full screen at the
// monitor's size, given or not), asks sdl12-compat to draw straight into the
// window; full screen at another size, and a setting the user made, are left
// alone. Runs before SDL_Init and before each new start of its video, which is
// when the library reads the setting.
static void SetOpenGLScaling(void)
{
    // Its default draws offscreen and copies every frame, which only pays when it must scale.
    if (getenv("SDL12COMPAT_OPENGL_SCALING") && !gOpenGLScaling.ours)
        return;
    // Made again for each new monitor: a size given with -s may be its size or not.
    unsetenv("SDL12COMPAT_OPENGL_SCALING");
    gOpenGLScaling.ours = gWindowedMode || gUseDefaultWindowSize || FullScreenSizeIsMonitorSize();
    if (gOpenGLScaling.ours)
        setenv("SDL12COMPAT_OPENGL_SCALING", "0", 0);
}

// Gives the pages of freed memory back to the system. The old surface's
// buffers, several megabytes each, are freed in the middle of the heap, where
// the allocator keeps their pages; under load the new ones were often placed
// elsewhere, and a run holding its monitor through repeated changes grew by a
// buffer every few of them.
static void ReturnFreedMemory(void)
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// SIGINT and SIGTERM while the program starts up. SDL's handlers only queue a
// quit event, which nothing takes before the loop runs, so a slow or stuck
// load would outlive them. Start-up therefore gives both back their default
// action, death by the signal, and the loop gets SDL's handlers back, which
// make them a normal quit. Death by the signal rather than status 1, because
// that is what a shell and its scripts take for an interrupted program ($? is
// 130 or 143, and a script stops on an interrupted command), and because it
// needs no handler that a stuck start-up could hold up. Nothing is torn down
// then: the kernel closes the files and the display connection, and the
// display server drops the window. A signal ignored by whoever started the
// program stays ignored. While no surface is open, later, the loop runs on
// without SDL's video and its handlers: the program's own takes them then.
static const int kQuitSignalCount = 2;
static const int kQuitSignals[kQuitSignalCount] = {SIGINT, SIGTERM};

// The quit signals' state while start-up holds them at their defaults, and
// while no surface is open and the program's own handler takes them.
struct QuitSignals {
    struct sigaction saved[kQuitSignalCount];  // SDL's actions, for the loop, in kQuitSignals' order
    bool defaulted;                            // saved holds SDL's; the defaults are in force
    bool caught;                               // NoteQuitSignal handles those that had the default
    volatile sig_atomic_t asked;               // one came while caught: the user quits
};
static QuitSignals gQuitSignals = {};

static void NoteQuitSignal(int)
{
    gQuitSignals.asked = 1;
}

// While no surface is open, SDL's video is down, and with it the handlers
// that make SIGINT and SIGTERM a quit event; the loop still runs, so they
// still quit it as at any other time. The wait for a monitor is a poll that
// the signal cuts short.
static void CatchQuitSignals(void)
{
    if (gQuitSignals.caught)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = NoteQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kQuitSignalCount; i++) {
        struct sigaction now;
        if (sigaction(kQuitSignals[i], nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
            sigaction(kQuitSignals[i], &action, nullptr);
    }
    gQuitSignals.caught = true;
}

// Gives the signals NoteQuitSignal took back their default, which SDL's
// video, as it starts, replaces with its handlers (it leaves any other alone).
static void ReleaseQuitSignals(void)
{
    if (!gQuitSignals.caught)
        return;
    for (int i = 0; i < kQuitSignalCount; i++) {
        struct sigaction now;
        if (sigaction(kQuitSignals[i], nullptr, &now) == 0 && now.sa_handler == NoteQuitSignal)
            signal(kQuitSignals[i], SIG_DFL);
    }
    gQuitSignals.caught = false;
}

static void DefaultQuitSignals(void)
{
    for (int i = 0; i < kQuitSignalCount; i++) {
        sigaction(kQuitSignals[i], nullptr, &gQuitSignals.saved[i]);
        if (gQuitSignals.saved[i].sa_handler != SIG_IGN)
            signal(kQuitSignals[i], SIG_DFL);
    }
    gQuitSignals.defaulted = true;
}

static void RestoreQuitSignals(void)
{
    if (!gQuitSignals.defaulted)
        return;
    for (int i = 0; i < kQuitSignalCount; i++)
        sigaction(kQuitSignals[i], &gQuitSignals.saved[i], nullptr);
    gQuitSignals.defaulted = false;
}

// Opens full screen afresh on the monitor it goes to now, at that monitor's
// size unless one was given, and makes the scene's OpenGL objects again on
// the new surface from what start-up read (no file is read again); the
// countdown, the background's turn and the logo's phase carry on. Only a
// fresh start of SDL's video reads the monitors again (sdl12-compat keeps
// what it found at start-up), and the OpenGL context goes with it. The tick
// thread is stopped meanwhile: the event queue goes too. Where SDL's video
// cannot start or open a surface now (no monitor is left: a projector in
// standby was the only one), the program is left without a surface, which
// the loop tries again; one line says so, once until a surface opens again.
// 0, also without a surface, or -1.
static int ReopenVideo(void)
{
    ScreenOpeningBegin();
    StopTickThread();
    AppReleaseGraphics();
    gMainWindow = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SetOpenGLScaling();
    ReleaseQuitSignals();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) < 0) {
        ExitIfDisplayLostOnFailure();
        if (!gNoSurface.said)
            fprintf(stderr, "ReopenVideo: no monitor to fill (SDL_InitSubSystem: %s); waiting for one\n",
                    SDL_GetError());
        gNoSurface.said = true;
        // SDL 2 may have put its own handler for the X connection's loss and taken it away again.
        ExitOnDisplayLoss();
        CatchQuitSignals();
        return 0;
    }
    if (OpenVideo() < 0) {
        gMainWindow = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        gNoSurface.said = true;
        ExitOnDisplayLoss();
        CatchQuitSignals();
        return 0;
    }
    gNoSurface.said = false;
    MonitorWatchOpened(&gMonitorWatch, gUseDefaultWindowSize ? gWindowWidth : 0,
                       gUseDefaultWindowSize ? gWindowHeight : 0);
    SetFixedGLState();
    if (AppMakeGraphics() < 0)
        return -1;
    MarkScreenStale(true);
    TakeTick();  // a tick waiting in the old queue went with it
    ReturnFreedMemory();
    return StartTickThread();
}

// While no surface is open: waits for a change of the monitors, or a second,
// and tries again. 0; 1 when a quit signal came; or -1.
static int WaitForSurface(void)
{
    MonitorWatchWait(&gMonitorWatch, 1000);
    if (gQuitSignals.asked)
        return 1;
    MonitorWatchChanged(&gMonitorWatch);
    return ReopenVideo();
}

static int Initialize(int argc, char **argv)
{
    ParseOptions(argc, argv);
    ExitOnDisplayLoss();
    if (!gWindowedMode)
        LeaveOutWindowDecorations();
    ScreenOpeningBegin();
    // A library that calls exit (Gdk, under SDL's Wayland decorations, when
    // the compositor goes away) runs the libraries' clean-up, which takes
    // sdl12-compat's SDL 2 away; the tick thread must not push a tick into it
    // then, so it ends first.
    atexit(StopTickThread);
    if (!gWindowedMode)
        MonitorWatchStart(&gMonitorWatch);
    SetOpenGLScaling();
    srand((unsigned)time(nullptr));
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO) < 0) {
        ExitIfDisplayLostOnFailure();
        fprintf(stderr, "SDL_Init: %s\n", SDL_GetError());
        return -1;
    }
    DefaultQuitSignals();
    if (!gWindowedMode && MonitorWatchFollowDriver(&gMonitorWatch) < 0)
        return -1;
    if (OpenVideo() < 0)
        return -1;
    MonitorWatchOpened(&gMonitorWatch, gUseDefaultWindowSize ? gWindowWidth : 0,
                       gUseDefaultWindowSize ? gWindowHeight : 0);
    if (StartTickThread() < 0)
        return -1;
    SetFixedGLState();
    if (TTF_Init() == -1) {
        fprintf(stderr, "TTF_Init: %s\n", TTF_GetError());
        return -1;
    }
    if (AppInit() < 0)
        return -1;
    ReadCountdownClock(&gLastTickTimeAbsolute);
    RestoreQuitSignals();
    return 0;
}

// Escape, or C with either Control key.
static bool IsQuitKey(const SDL_KeyboardEvent &key)
{
    static const struct {
        SDLKey sym;
        SDLMod mods;  // any of these must be held; 0 for none needed
    } kQuitKeys[] = {
        {SDLK_ESCAPE, KMOD_NONE},
        {SDLK_c, (SDLMod)KMOD_CTRL},
    };
    if (key.state != SDL_PRESSED)
        return false;
    for (const auto &quit : kQuitKeys) {
        if (key.keysym.sym == quit.sym && (quit.mods == KMOD_NONE || (key.keysym.mod & quit.mods)))
            return true;
    }
    return false;
}

void TakeTick(void)
{
    gTickThread.pending = false;
}

// Runs until the user quits (0) or the scene cannot be loaded on a new
// surface (-1).
static int MainLoop(void)
{
    SDL_Event event;
    for (;;) {
        if (!gMainWindow) {
            const int waited = WaitForSurface();
            if (waited != 0)
                return waited < 0 ? -1 : 0;
            continue;
        }
        if (!WaitForEvent(&event))
            break;
        switch (event.type) {
        case SDL_QUIT:
            ExitIfDisplayLost();
            return 0;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (IsQuitKey(event.key))
                return 0;
            break;
        case SDL_USEREVENT:
            TakeTick();
            if (MonitorWatchChanged(&gMonitorWatch) && ReopenVideo() < 0)
                return -1;
            if (!gMainWindow)
                break;
            AppTick();
            ScreenOpeningEnd();
            break;
        case SDL_VIDEOEXPOSE:
            MarkScreenStale(true);
            break;
        case SDL_ACTIVEEVENT:
            if (event.active.state & SDL_APPACTIVE)
                MarkScreenStale(event.active.gain);
            break;
        default:
            break;
        }
    }
    ExitIfDisplayLost();
    return 0;
}

static void Shutdown(void)
{
    AppShutdown();
    TTF_Quit();
    StopTickThread();
    MonitorWatchStop(&gMonitorWatch);
    SDL_Quit();
}

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file or connection opened later takes its number: the X connection
// on descriptor 2 would get the error lines written into it.
static void OpenStandardDescriptors(void)
{
    for (int fd = 0; fd < 3; fd++) {
        // The lowest free number is fd itself, since those below are open.
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) < 0)
            return;
    }
}

int main(int argc, char **argv)
{
    OpenStandardDescriptors();
    int status = 0;
    if (Initialize(argc, argv) < 0 || MainLoop() < 0)
        status = 1;
    Shutdown();
    return status;
}
