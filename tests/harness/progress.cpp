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

uint64_t FramesSwapped(const std::string &frameFile)
{
    std::ifstream file(frameFile);
    unsigned long long frames = 0;
    return file >> frames ? frames : 0;
}

::testing::AssertionResult WaitForFrames(Child *child, const std::string &frameFile, uint64_t frames)
{
    // Looked at every millisecond, so that a hold stops the run within a frame.
    for (double deadline = Seconds() + kStepBudget; FramesSwapped(frameFile) < frames; SleepSeconds(0.001)) {
        Drain(child, 0);
        if (child->pid <= 0 || Reap(child, false))
            return ::testing::AssertionFailure()
                   << "the program ended with status " << child->status << " after "
                   << FramesSwapped(frameFile) << " of " << frames << " frames; stderr:\n"
                   << child->err;
        if (Seconds() >= deadline)
            return ::testing::AssertionFailure() << "only " << FramesSwapped(frameFile) << " of " << frames
                                                 << " frames within " << kStepBudget << " s";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult HoldAfterFrames(Child *child, const std::string &frameFile, uint64_t more,
                                           double *requested, double *stopped)
{
    if (requested)
        *requested = Seconds();
    ::testing::AssertionResult swapped = WaitForFrames(child, frameFile, FramesSwapped(frameFile) + more);
    if (!swapped)
        return swapped;
    int raw = 0;
    if (kill(child->pid, SIGSTOP) != 0 || waitpid(child->pid, &raw, WUNTRACED) != child->pid ||
        !WIFSTOPPED(raw))
        return ::testing::AssertionFailure() << "the program could not be stopped";
    if (stopped)
        *stopped = Seconds();
    return ::testing::AssertionSuccess();
}

bool Resume(Child *child)
{
    return child->pid > 0 && kill(child->pid, SIGCONT) == 0;
}

::testing::AssertionResult ExpectPictureWithinFrames(const std::string &display, WindowInfo *info,
                                                     const PictureCheck &check, const std::string &suffix,
                                                     Child *child, const std::string &frameFile,
                                                     uint64_t frames)
{
    const uint64_t last = FramesSwapped(frameFile) + frames;
    Image shot;
    std::string wrong = "no screenshot could be taken of the window";
    bool shown = false;
    for (uint64_t swapped = 0; !shown && (swapped = FramesSwapped(frameFile)) <= last; SleepSeconds(0.02)) {
        if (!StillRunning(child, 0))
            return ::testing::AssertionFailure() << "the program ended with status " << child->status
                                                 << " before the picture showed (" << wrong << "); stderr:\n"
                                                 << child->err;
        WindowInfo current;
        if (WaitForWindow(display, 0, &current))
            *info = current;
        shown = Screenshot(display, *info, &shot) && (wrong = check(shot)).empty();
    }
    if (shown)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << wrong << " within " << frames << " frames\nscreenshot " << SaveForInspection(shot, suffix);
}

}  // namespace harness
