// Test harness: private X servers, the real countdown binary run as a child
// process, screenshots, keys and window close. Everything a test needs to
// drive the program the way a user does.
//
// The one include of the test programs. The harness is in pieces, one
// concern each, in harness/:
//   clocks.h     the step budget, Seconds, the machine factor, the faked clock and the clock step
//   servers.h    private X servers: Xvfb, Xorg, the shared Xvfb
//   windows.h    the program's window: found, sent keys, closed
//   processes.h  a run of the program: RunOptions, Child, Spawn, Wait, Launch
//   pictures.h   Image, screenshots, ExpectPicture, LaunchShowing, PNG writing
//   progress.h   the program's frames: waits, picture checks and holds counted in them
//   fixtures.h   TempDir, files, the scene's data files, the data directory
#ifndef COUNTDOWN_HARNESS_H
#define COUNTDOWN_HARNESS_H

#include "harness/clocks.h"
#include "harness/servers.h"
#include "harness/windows.h"
#include "harness/processes.h"
#include "harness/pictures.h"
#include "harness/progress.h"
#include "harness/fixtures.h"

#endif
