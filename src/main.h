// The application: command line, countdown target, SDL/OpenGL shell and the
// scene it drives. Declared here so that the tests can reach the pieces.
#ifndef COUNTDOWN_MAIN_H
#define COUNTDOWN_MAIN_H

#include <stdint.h>
#include <sys/time.h>
#include <time.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include "object.h"
#include "texture.h"
#include "vector3.h"

// Run settings, filled by ParseOptions.
extern bool gWindowedMode;          // -w: a window instead of full screen
extern bool gUseDefaultWindowSize;  // cleared by a valid -s
extern int gWindowWidth;            // pixels; the desktop's width when full screen
extern int gWindowHeight;           // pixels
extern char *gFontFilename;         // heap string or null (default font)
extern int gFontSize;               // points; also the line's bottom margin in pixels
extern char *gDisplayString;        // heap string holding at least one "%s"
extern time_t gTimeToCountdownTo;   // the target, seconds since the epoch

// Shell state.
extern SDL_Surface *gMainWindow;          // the video surface; a success marker
extern SDL_TimerID gTickTimer;            // the 16 ms tick timer
extern struct timeval gLastTickTimeAbsolute;  // when the previous tick happened
extern float gLastTickDelta;              // seconds, length of the current tick
extern bool gIsRenderMode2D;              // which projection is current

// Scene state.
extern TTF_Font *gFont;
extern Texture gTexDisplayStringLeft;   // the text before the first "%s"
extern Texture gTexDisplayStringRight;  // the text after it
extern Texture gTexNumbers[10];         // digits, indexed by value
extern Texture gTexColon;
extern Texture gTexBackground;
extern float gBackgroundAngle;          // degrees, grows without bound
extern Object gVyLogoBin;
extern Object gVyLogoBox;
extern Vector3 gBinPos;                 // eye space
extern float gBinAngle;                 // degrees about y
extern float gBinLifeLeft;              // seconds left in this appearance
extern float gBoxAngles[6];             // degrees, each box's swing

// Command line: fills the settings or ends the process (0 after help, 1 after
// a message and the usage text).
void ParseOptions(int argc, char **argv);
void Usage(const char *argv0);

// The first instant, no earlier than the start of the minute holding now, at
// which the local clock reads hour:minute:00, or jumps over that reading.
time_t CountdownTarget(time_t now, int hour, int minute);

// Shell.
int Initialize(int argc, char **argv);
void MainLoop(void);
void Shutdown(void);
// Pushes a tick event unless one is already waiting; keeps the interval.
Uint32 TimerCallback(Uint32 interval, void *param);
// Marks the waiting tick as taken, so the timer may push the next one.
void TakeTick(void);
void SetRenderMode2D(void);
void SetRenderMode3D(void);
// The fixed OpenGL state and light of a gWindowWidth x gWindowHeight surface;
// leaves the 2D mode current.
void SetFixedGLState(void);

// Scene operations driven by the shell.
int AppInit(void);
void AppShutdown(void);
void AppTick(void);
// Seconds from previous to now, limited to 0..0.25: a clock stepped back
// gives 0, a step forward or a stall a quarter of a second at most.
float ComputeTickDelta(const struct timeval *previous, const struct timeval *now);
void AppRender(const struct timeval *now);

// Scene steps, one layer each; the instant is read once per frame by AppTick.
void UpdateBackground(float delta);
void RenderBackground(void);
void ResetAnimation(void);
void UpdateLogo(float delta);
float LogoAlpha(void);
void RenderLogo(void);
int RenderNumber(int num, int minDigits, int x, int y);
void RenderCountdownLine(time_t now);
void RenderEndFade(const struct timeval *now);

#endif
