// Frames counted, waited for and held at.
#include "harness/progress.h"

#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "harness/clocks.h"

#include "harness/internal.h"

namespace harness {

using detail::Drain;
using detail::Reap;
using detail::SleepSeconds;

namespace {

// The count the test preload has written into file (frames or ticks); 0
// before the first.
uint64_t ReadCount(const std::string &file)
{
    // The file is opened afresh on each call, so a polling caller sees the newest count. A file
    // that is missing or still empty fails the extraction and reads as 0.
    std::ifstream in(file);
    unsigned long long count = 0;
    return in >> count ? count : 0;
}

// Waits until file counts at least count; what names the unit counted.
::testing::AssertionResult WaitForCount(Child *child, const std::string &file, uint64_t count,
                                        const char *what)
{
    // Looked at every millisecond, so that a hold stops the run within a frame.
    for (double deadline = Seconds() + kStepBudget; ReadCount(file) < count; SleepSeconds(0.001)) {
        // Output is taken in on every pass, so a child that writes a lot is not held up by a full
        // pipe and err is current for the message below.
        Drain(child, 0);
        // Reached only while the count is short: a child that ended after getting there is still a
        // success. Testing this ahead of the deadline reports an ended program as ended, not as
        // slow.
        if (child->pid <= 0 || Reap(child, false))
            return ::testing::AssertionFailure()
                   << "the program ended with status " << child->status << " after " << ReadCount(file)
                   << " of " << count << " " << what << "; stderr:\n"
                   << child->err;
        if (Seconds() >= deadline)
            return ::testing::AssertionFailure() << "only " << ReadCount(file) << " of " << count << " "
                                                 << what << " within " << kStepBudget << " s";
    }
    return ::testing::AssertionSuccess();
}

// Stops the child (SIGSTOP) and waits until it has stopped.
::testing::AssertionResult Stop(Child *child)
{
    int raw = 0;
    // kill only sends the signal, so waitpid has to confirm the stop. Without WUNTRACED it would
    // report only an end and block for as long as the child stayed stopped.
    if (kill(child->pid, SIGSTOP) != 0 || waitpid(child->pid, &raw, WUNTRACED) != child->pid ||
        !WIFSTOPPED(raw))
        return ::testing::AssertionFailure() << "the program could not be stopped";
    return ::testing::AssertionSuccess();
}

}  // namespace

uint64_t FramesSwapped(const std::string &frameFile)
{
    return ReadCount(frameFile);
}

uint64_t TicksTaken(const std::string &tickFile)
{
    return ReadCount(tickFile);
}

::testing::AssertionResult WaitForFrames(Child *child, const std::string &frameFile, uint64_t frames)
{
    return WaitForCount(child, frameFile, frames, "frames");
}

::testing::AssertionResult WaitForTicks(Child *child, const std::string &tickFile, uint64_t ticks)
{
    return WaitForCount(child, tickFile, ticks, "ticks");
}

::testing::AssertionResult HoldAfterFrames(Child *child, const std::string &frameFile, uint64_t more,
                                           double *requested, double *stopped)
{
    // Taken before the count is read, so the frames waited for all come after this time. With 40
    // swapped and more = 5, the wait is for 45.
    if (requested)
        *requested = Seconds();
    ::testing::AssertionResult swapped = WaitForFrames(child, frameFile, FramesSwapped(frameFile) + more);
    if (!swapped)
        return swapped;
    ::testing::AssertionResult held = Stop(child);
    // Set only once the stop is confirmed; after a failure *stopped keeps its old value.
    if (held && stopped)
        *stopped = Seconds();
    return held;
}

::testing::AssertionResult HoldAfterTicks(Child *child, const std::string &tickFile, uint64_t more)
{
    ::testing::AssertionResult taken = WaitForTicks(child, tickFile, TicksTaken(tickFile) + more);
    return taken ? Stop(child) : taken;
}

bool Resume(Child *child)
{
    // The pid test matters because kill takes 0 and -1 as groups of processes, not as one child.
    return child->pid > 0 && kill(child->pid, SIGCONT) == 0;
}

::testing::AssertionResult ExpectPictureWithinFrames(const std::string &display, WindowInfo *info,
                                                     const PictureCheck &check, const std::string &suffix,
                                                     Child *child, const std::string &frameFile,
                                                     uint64_t frames)
{
    // The last count at which a new attempt may start: with 100 swapped and frames = 3, a count of
    // 103 still gets a screenshot and 104 ends the loop.
    const uint64_t last = FramesSwapped(frameFile) + frames;
    Image shot;
    std::string wrong = "no screenshot";
    bool shown = false;
    for (uint64_t swapped = 0; !shown && (swapped = FramesSwapped(frameFile)) <= last; SleepSeconds(0.02)) {
        if (!StillRunning(child, 0))
            return ::testing::AssertionFailure() << "the program ended with status " << child->status;
        // A timeout of 0 makes this a single look. The window is sought anew on each pass as it
        // may move or change size; when none is found, *info keeps the last known one.
        WindowInfo current;
        if (WaitForWindow(display, 0, &current))
            *info = current;
        // An empty string from check means the picture passed. If the screenshot fails, check is
        // not run and wrong keeps the previous reason.
        shown = Screenshot(display, *info, &shot) && (wrong = check(shot)).empty();
    }
    if (shown)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << wrong << " within " << frames << " frames\nscreenshot " << SaveForInspection(shot, suffix);
}

}  // namespace harness
