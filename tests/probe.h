// The frame probe (tools/frame_probe.c) in a run of the real program: what it
// reports from inside, and marks asked for with SIGUSR1.
#ifndef COUNTDOWN_PROBE_H
#define COUNTDOWN_PROBE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "harness.h"

namespace probe {

// Counts at a mark, taken between two frames.
struct Mark {
    uint64_t frames = 0;       // buffer swaps so far
    uint64_t allocations = 0;  // allocation calls made straight from the program's code so far
    uint64_t cpuUs = 0;        // CPU time of all the process's threads, microseconds
    uint64_t monotonicUs = 0;  // the monotonic clock, microseconds
    uint64_t slowUs = 0;       // time beyond a quarter second in each frame slower than that,
                               // summed, microseconds
};

// The first frame drawn for one second of the wall clock.
struct SecondFrame {
    int64_t second = 0;    // the wall clock's whole second the frame shows
    uint64_t readUs = 0;   // the clock reading it was drawn for, microseconds
    uint64_t swapUs = 0;   // the wall clock once its swap returned, microseconds
    uint64_t afterUs = 0;  // the wall clock once the swap before it returned, microseconds;
                           // 0 for the first frame
};

// What the probe has written so far.
struct Report {
    std::string scaling;              // SDL12COMPAT_OPENGL_SCALING when SDL_Init ran; "" before
    bool shown = false;               // the first frame has been swapped to the screen
    std::string surface;              // "WxH fullscreen" or "WxH window"
    uint64_t startupAllocations = 0;  // the program's own allocations before the first frame
    std::vector<Mark> marks;
    std::vector<SecondFrame> seconds;  // in the order they were shown
};

// What the probe counts besides frames.
enum class Counting { kFrames, kFramesAndAllocations };

// Has the run load the probe and report into reportPath. Counting the
// program's allocations wraps its allocator.
void Attach(harness::RunOptions *options, const std::string &reportPath,
            Counting counting = Counting::kFrames);

// Reads the report; an absent file is an empty report.
Report Read(const std::string &reportPath);

// Waits up to timeoutSeconds for the first frame; false when the child ends
// first or time runs out.
bool WaitForFirstFrame(harness::Child *child, const std::string &reportPath, double timeoutSeconds,
                       Report *report);

// Waits up to timeoutSeconds until the latest second the program has shown
// is second (as the run's clock reads it); false when the child ends first
// or time runs out.
bool WaitForSecond(harness::Child *child, const std::string &reportPath, int64_t second,
                   double timeoutSeconds);

// Asks the child for a mark and waits up to timeoutSeconds for it: the counts
// once a whole frame has been drawn since the request.
bool TakeMark(harness::Child *child, const std::string &reportPath, double timeoutSeconds, Mark *mark);

}  // namespace probe

#endif
