// The application module (main.cpp): the command line and the countdown
// target, the SDL/OpenGL shell and the scene it drives. Declared here are the
// module's shared state and the operations that stand on their own; the
// rest of main.cpp is private to it.
#ifndef COUNTDOWN_MAIN_H
#define COUNTDOWN_MAIN_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <SDL.h>

#include "vector3.h"

// ---------------------------------------------------------------------------
// Command line and countdown target

// What TIME asks for: a clock time, or a duration from start-up.
struct CountdownTime {
    bool isDuration;
    int hour, minute;  // a clock time: 0..23 and 0..59
    int seconds;       // a duration: 1 to 99 hours' worth
};

// Reads TIME: a clock time, as "1500", "930", "5", "15:00" or "9:30", or "+"
// and a duration of one to three parts in the order h, m, s, each a number
// and its unit, as "+90s", "+10m", "+1h30m" or "+2h15m30s"; white space may
// stand around it. False, with the record empty, for anything else.
bool ParseTime(CountdownTime *outTime, const char *arg);

// The first instant, no earlier than the start of the minute holding now, at
// which the local clock reads hour:minute:00, or jumps over that reading.
time_t CountdownTarget(time_t now, int hour, int minute);

// ---------------------------------------------------------------------------
// Shell

// The surface size the projections and the scene lay out against.
extern int gWindowWidth;   // pixels; the desktop's width when full screen
extern int gWindowHeight;  // pixels

// Starts the thread that pushes a tick event every 16 ms on the monotonic
// clock and at each whole second of the wall clock, unless one is still
// waiting; 0, or -1 after a line on standard error.
int StartTickThread(void);
// Ends and joins the tick thread; harmless when it never started.
void StopTickThread(void);
// Marks the waiting tick as taken, so that the tick thread may push the next one.
void TakeTick(void);
// Takes the next event into *event, waiting for one, woken by the tick
// thread at once when it pushes a tick; always 1, as SDL_WaitEvent.
int WaitForEvent(SDL_Event *event);

// Where the tick thread's schedule stands, on the monotonic clock (ns).
struct TickSchedule {
    int64_t next;       // the next 16 ms tick
    int64_t last;       // when the last tick was pushed
    time_t lastSecond;  // the wall-clock second the last second's tick was for; 0 for none
};

// When the tick thread wakes next, and what for.
struct TickWake {
    int64_t at;     // monotonic ns
    bool atSecond;  // at the wall clock's next whole second
    time_t second;  // that second, when atSecond
};

// The next wake, with wall the wall clock read just before now, the monotonic
// clock: the next 16 ms tick, or the wall clock's next whole second in its place.
TickWake TickScheduleNextWake(const TickSchedule *schedule, const struct timespec *wall, int64_t now);
// The schedule after the tick of wake, pushed at now.
void TickScheduleAdvance(TickSchedule *schedule, const TickWake *wake, int64_t now);

// Seconds from previous to now, limited to 0..0.25: a clock stepped back
// gives 0, a step forward or a stall a quarter of a second at most.
float ComputeTickDelta(const struct timeval *previous, const struct timeval *now);

// The fixed OpenGL state and light of a gWindowWidth x gWindowHeight surface;
// leaves the 2D mode current, whatever mode was current before.
void SetFixedGLState(void);
// Switches to the 45-degree perspective with depth test and lighting, from the
// 2D mode (one unit per pixel, y down); resets the modelview matrix.
void SetRenderMode3D(void);

// ---------------------------------------------------------------------------
// Logo animation

const int kBoxCount = 6;  // the boxes of the fan, from the bin outwards

extern Vector3 gBinPos;              // eye space
extern float gBinAngle;              // degrees about y
extern float gBinLifeLeft;           // seconds left in this appearance
extern float gBoxAngles[kBoxCount];  // degrees, each box's swing

// Starts a new logo appearance at a random place and turn.
void ResetAnimation(void);
// Advances the logo by delta seconds, restarting it when its time is up.
void UpdateLogo(float delta);
// The logo's alpha for its fade-in and fade-out, 0 to 1.
float LogoAlpha(void);

// Loads the two logo meshes from the working directory, makes their display
// lists and starts the first appearance; 0 or -1.
int LoadLogo(void);
// Draws the logo at its place and turn in the 3D mode, from the current
// modelview (the identity gives eye space), after clearing the depth buffer
// where it can draw: depth elsewhere is left as it was.
void RenderLogo(void);
// Releases the meshes; harmless when they were never loaded.
void FreeLogo(void);

#endif
