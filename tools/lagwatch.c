/* lagwatch: how late the countdown's line shows each new second, read from
 * the screen itself.
 *
 *   lagwatch [-n BOUNDARIES] [-t SECONDS] [-p MICROSECONDS] [-o EVENTS] FBFILE
 *
 * FBFILE is the framebuffer of an Xvfb started with `-fbdir DIR`
 * (DIR/Xvfb_screen0: an XWD file that Xvfb keeps memory-mapped and draws
 * into). lagwatch maps it read-only, so every read sees what the screen shows
 * at that moment, Xvfb's copy of the frame included, without asking the X
 * server anything.
 *
 * 1. The line: for up to 10 s it scans the lowest third of the screen for
 *    glyph pixels (green channel above 200: the darkened background is at most
 *    64, the logo's colours at most about 130) until some are there, then
 *    takes the union of their bounding boxes over 1.5 s, grown by 32 px
 *    sideways and 8 px up and down.
 * 2. The poll: every -p microseconds (default 750; absolute sleeps on
 *    CLOCK_MONOTONIC) it reads that rectangle and compares its glyph mask with
 *    the previous read's. More than 40 changed glyph pixels is a change of the
 *    shown second (a new digit changes hundreds; the background turning under
 *    the glyphs' soft edges changes a few each frame). It is stamped with
 *    CLOCK_REALTIME read right after the read that saw it; a change within
 *    300 ms of the last stamped one is the rest of the same update (a
 *    PutImage caught half-way) and is not stamped again.
 * 3. Lag = the stamp minus the whole second just before it. The gaps between
 *    stamps must be 0.9-1.1 s; any other gap (a missed or doubled second) is
 *    counted as "odd".
 *
 * It stops after -n stamps (default 40) or -t seconds (default 60) and prints
 * one line to standard output:
 *   boundaries N median_ms M p90_ms P max_ms X min_ms Y odd_gaps G polls R poll_ms Q quiet_max C
 * (poll_ms: median time between the last read that saw the old second and the
 * first that saw the new one; quiet_max: the most glyph pixels that changed in
 * one read that was no second change, against the threshold of 40). -o writes one line per stamp:
 *   realtime_s lag_ms changed_pixels poll_gap_ms
 * Exit status 0 when at least one boundary was seen, 1 otherwise, 2 on bad use.
 * Built as countdown_lagwatch; scripts/bench runs it pinned (taskset) next to
 * the program.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#define GLYPH_GREEN 200
#define CHANGE_PIXELS 40
#define MERGE_NS 300000000LL
#define MAX_EVENTS 10000

static const uint8_t *fb;
static uint32_t width, height, stride;

static uint32_t be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

static int64_t now_ns(clockid_t c)
{
    struct timespec t;
    clock_gettime(c, &t);
    return (int64_t)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* Green of pixel (x, y): 32-bit pixels, least significant byte first (B G R X). */
static inline uint8_t green(uint32_t x, uint32_t y)
{
    return fb[(size_t)y * stride + (size_t)x * 4 + 1];
}

struct box {
    int x0, y0, x1, y1;
}; /* inclusive-exclusive; empty when x1 <= x0 */

static int glyph_box(struct box *b)
{
    int n = 0;
    b->x0 = width, b->y0 = height, b->x1 = 0, b->y1 = 0;
    for (uint32_t y = height - height / 3; y < height; y++)
        for (uint32_t x = 0; x < width; x++)
            if (green(x, y) > GLYPH_GREEN) {
                n++;
                if ((int)x < b->x0)
                    b->x0 = x;
                if ((int)x >= b->x1)
                    b->x1 = x + 1;
                if ((int)y < b->y0)
                    b->y0 = y;
                if ((int)y >= b->y1)
                    b->y1 = y + 1;
            }
    return n;
}

static void sleep_until(int64_t t)
{
    struct timespec ts = {(time_t)(t / 1000000000LL), (long)(t % 1000000000LL)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
    }
}

static int cmp_double(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double quantile(const double *sorted, int n, double q)
{ /* linear between ranks */
    double pos = q * (n - 1);
    int i = (int)pos;
    return i + 1 < n ? sorted[i] + (pos - i) * (sorted[i + 1] - sorted[i]) : sorted[n - 1];
}

int main(int argc, char **argv)
{
    int want = 40, opt;
    double limit_s = 60;
    long poll_us = 750;
    const char *events_path = NULL;
    while ((opt = getopt(argc, argv, "n:t:p:o:")) != -1) {
        if (opt == 'n')
            want = atoi(optarg);
        else if (opt == 't')
            limit_s = atof(optarg);
        else if (opt == 'p')
            poll_us = atol(optarg);
        else if (opt == 'o')
            events_path = optarg;
        else
            return 2;
    }
    if (optind + 1 != argc || want < 1 || want > MAX_EVENTS || poll_us < 50) {
        fprintf(stderr,
                "usage: lagwatch [-n BOUNDARIES] [-t SECONDS] [-p MICROSECONDS] [-o EVENTS] FBFILE\n");
        return 2;
    }
    int fd = open(argv[optind], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 100) {
        fprintf(stderr, "lagwatch: cannot open %s: %s\n", argv[optind], strerror(errno));
        return 2;
    }
    const uint8_t *file = mmap(NULL, st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (file == MAP_FAILED) {
        fprintf(stderr, "lagwatch: mmap: %s\n", strerror(errno));
        return 2;
    }
    /* XWD header: 25 big-endian CARD32s, the window name, then ncolors 12-byte colour entries. */
    uint32_t header = be32(file), depth = be32(file + 12), bpp = be32(file + 44), order = be32(file + 28);
    uint32_t ncolors = be32(file + 76);
    width = be32(file + 16), height = be32(file + 20), stride = be32(file + 48);
    size_t offset = (size_t)header + (size_t)ncolors * 12;
    if (depth != 24 || bpp != 32 || order != 0 || offset + (size_t)stride * height > (size_t)st.st_size) {
        fprintf(stderr, "lagwatch: not a 24-bit LSB-first Xvfb framebuffer (depth %u, bpp %u)\n", depth, bpp);
        return 2;
    }
    fb = file + offset;
    prctl(PR_SET_TIMERSLACK, 1UL);

    /* 1. Find the line. */
    struct box b = {0, 0, 0, 0}, cur;
    int64_t start = now_ns(CLOCK_MONOTONIC), seen = 0;
    while (now_ns(CLOCK_MONOTONIC) - start < 10000000000LL) {
        if (glyph_box(&cur) > 200) {
            if (!seen)
                seen = now_ns(CLOCK_MONOTONIC), b = cur;
            if (cur.x0 < b.x0)
                b.x0 = cur.x0;
            if (cur.y0 < b.y0)
                b.y0 = cur.y0;
            if (cur.x1 > b.x1)
                b.x1 = cur.x1;
            if (cur.y1 > b.y1)
                b.y1 = cur.y1;
            if (now_ns(CLOCK_MONOTONIC) - seen > 1500000000LL)
                break;
        }
        usleep(50000);
    }
    if (!seen) {
        fprintf(stderr, "lagwatch: no glyph pixels in the lowest third within 10 s\n");
        printf("boundaries 0\n");
        return 1;
    }
    b.x0 = b.x0 > 32 ? b.x0 - 32 : 0, b.x1 = b.x1 + 32 < (int)width ? b.x1 + 32 : (int)width;
    b.y0 = b.y0 > 8 ? b.y0 - 8 : 0, b.y1 = b.y1 + 8 < (int)height ? b.y1 + 8 : (int)height;
    int bw = b.x1 - b.x0, bh = b.y1 - b.y0;
    uint8_t *mask = calloc((size_t)bw * bh, 1);
    double *lag = malloc(sizeof(double) * want), *gap = malloc(sizeof(double) * want);
    int64_t *stamp = malloc(sizeof(int64_t) * want);
    int *changed = malloc(sizeof(int) * want);
    if (!mask || !lag || !gap || !stamp || !changed)
        return 2;
    for (int y = 0; y < bh; y++)
        for (int x = 0; x < bw; x++)
            mask[y * bw + x] = green(b.x0 + x, b.y0 + y) > GLYPH_GREEN;
    fprintf(stderr, "lagwatch: line at %dx%d+%d+%d\n", bw, bh, b.x0, b.y0);

    /* 2. Poll. */
    int n = 0;
    long polls = 0;
    int64_t period = poll_us * 1000LL, next = now_ns(CLOCK_MONOTONIC), end = next + (int64_t)(limit_s * 1e9);
    int64_t last_stamp = 0, prev_read = now_ns(CLOCK_MONOTONIC);
    int quiet_max = 0; /* the most glyph pixels changed by a read that was no second change */
    while (n < want && now_ns(CLOCK_MONOTONIC) < end) {
        next += period;
        sleep_until(next);
        int diff = 0;
        for (int y = 0; y < bh; y++) {
            const uint8_t *row = fb + (size_t)(b.y0 + y) * stride + (size_t)b.x0 * 4 + 1;
            uint8_t *m = mask + y * bw;
            for (int x = 0; x < bw; x++) {
                uint8_t g = row[x * 4] > GLYPH_GREEN;
                diff += g != m[x];
                m[x] = g;
            }
        }
        int64_t real = now_ns(CLOCK_REALTIME), mono = now_ns(CLOCK_MONOTONIC);
        polls++;
        if (diff > CHANGE_PIXELS && real - last_stamp > MERGE_NS) {
            stamp[n] = real;
            lag[n] = (real % 1000000000LL) / 1e6;
            gap[n] = (mono - prev_read) / 1e6;
            changed[n] = diff;
            last_stamp = real;
            n++;
        } else if (real - last_stamp > MERGE_NS && diff > quiet_max)
            quiet_max = diff;
        prev_read = mono;
        if (next < mono - 10 * period)
            next = mono; /* fell far behind: do not burst */
    }

    /* 3. Report. */
    if (events_path) {
        FILE *f = fopen(events_path, "w");
        if (f) {
            for (int i = 0; i < n; i++)
                fprintf(f, "%lld.%09lld %.3f %d %.3f\n", (long long)(stamp[i] / 1000000000LL),
                        (long long)(stamp[i] % 1000000000LL), lag[i], changed[i], gap[i]);
            fclose(f);
        }
    }
    if (n == 0) {
        printf("boundaries 0 polls %ld\n", polls);
        return 1;
    }
    int odd = 0;
    for (int i = 1; i < n; i++) {
        double g = (stamp[i] - stamp[i - 1]) / 1e9;
        odd += g < 0.9 || g > 1.1;
    }
    qsort(lag, n, sizeof *lag, cmp_double);
    qsort(gap, n, sizeof *gap, cmp_double);
    printf(
        "boundaries %d median_ms %.1f p90_ms %.1f max_ms %.1f min_ms %.1f odd_gaps %d polls %ld poll_ms %.2f "
        "quiet_max %d\n",
        n, quantile(lag, n, 0.5), quantile(lag, n, 0.9), lag[n - 1], lag[0], odd, polls,
        quantile(gap, n, 0.5), quiet_max);
    return 0;
}
