// The program's own progress, counted in the frames it swaps and the ticks
// it takes (the test preload writes the counts into RunOptions::frameFile and
// RunOptions::tickFile): waits and picture checks bounded in frames or ticks
// rather than seconds, and a run held at a frame or a tick.
#ifndef COUNTDOWN_HARNESS_PROGRESS_H
#define COUNTDOWN_HARNESS_PROGRESS_H

#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "harness/pictures.h"
#include "harness/processes.h"
#include "harness/windows.h"

namespace harness {

// Frames the run has swapped so far, as counted into its
// RunOptions::frameFile; 0 before the first.
uint64_t FramesSwapped(const std::string &frameFile);

// Waits until the run has swapped at least frames frames in all; fails when
// it ends first or the step budget runs out.
::testing::AssertionResult WaitForFrames(Child *child, const std::string &frameFile, uint64_t frames);

// Waits until the run has swapped more frames after those swapped so far,
// then stops it (SIGSTOP) and waits until it has stopped. Its window then
// holds one of the last frames swapped: the one counted, or one on either
// side of it. *requested and *stopped (when not null) become the times of
// the call and of the stop, in Seconds().
::testing::AssertionResult HoldAfterFrames(Child *child, const std::string &frameFile, uint64_t more,
                                           double *requested = nullptr, double *stopped = nullptr);

// Ticks the run has taken so far, as counted into its RunOptions::tickFile;
// 0 before the first. A run that draws nothing still takes its ticks.
uint64_t TicksTaken(const std::string &tickFile);

// WaitForFrames and HoldAfterFrames in ticks taken.
::testing::AssertionResult WaitForTicks(Child *child, const std::string &tickFile, uint64_t ticks);
::testing::AssertionResult HoldAfterTicks(Child *child, const std::string &tickFile, uint64_t more);

// Lets a run stopped by HoldAfterFrames or HoldAfterTicks go on.
bool Resume(Child *child);

// ExpectPicture with a bound in the run's frames instead of seconds: fails
// once the run has swapped more than frames frames after the call without a
// screenshot taken before then passing the check.
::testing::AssertionResult ExpectPictureWithinFrames(const std::string &display, WindowInfo *info,
                                                     const PictureCheck &check, const std::string &suffix,
                                                     Child *child, const std::string &frameFile,
                                                     uint64_t frames);

}  // namespace harness

#endif
