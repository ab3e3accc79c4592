// Time in a test: the test's own clock and the budget of one step, and the
// program's clock, faked with libfaketime or stepped back during a wait.
#ifndef COUNTDOWN_HARNESS_CLOCKS_H
#define COUNTDOWN_HARNESS_CLOCKS_H

#include <time.h>

#include <string>

namespace harness {

struct Child;

// How long one step of a run may take: the program starting and showing its
// window, a picture showing up, the program ending after a quit. Generous, so
// that it holds with every core busy and in the sanitizer build, which runs
// several times slower; a step that works takes a second or two.
constexpr double kStepBudget = 90;

// Seconds on the monotonic clock, for measuring how long something took.
double Seconds();

// The text of a libfaketime timestamp file for the instant t (in a child with
// TZ=UTC): the clock stands at t or, with running, runs on from t, counted
// from when libfaketime first reads the text. Rewriting the file steps it.
std::string FakeClockText(time_t t, bool running);

// The library that acts out a clock step back, for RunOptions::preload.
std::string ClockStepPreload();
// In a run with that library preloaded: the next wall-clock deadline wait in
// the program waits as if the clock had been set back one hour while it waited.
bool StepClockBack(const Child &child);

// How many times slower this machine runs the program now than the machine
// the figures in the tests were taken on: the seconds from the spawn of a
// small windowed run to its first frame, over kReferenceStartupSeconds, and
// at least 1. Measured once per test program, on first use; a run that does
// not get that far fails the test that asked.
double MachineFactor();
// The seconds that measurement took.
double MachineStartupSeconds();
// seconds scaled by the machine factor: for the few bounds that only make
// sense in seconds.
double Scaled(double seconds);

}  // namespace harness

#endif
