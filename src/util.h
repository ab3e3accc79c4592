// Small shared helpers: string copy, file check, power-of-two rounding,
// random numbers.
#ifndef COUNTDOWN_UTIL_H
#define COUNTDOWN_UTIL_H

#include <stdint.h>

// A new heap copy of str (not null) with its terminator; null when out of
// memory. Release it with free().
char *mystrdup(const char *str);

// Looks at what filename names, following symbolic links, without opening
// it: -1 when it is there but no regular file (a device, FIFO, directory or
// socket, whose open can block or whose reading need never end); otherwise 0,
// with its size in bytes in *outSize (unless null), or -1 there when it cannot
// be looked at (opening it then fails as usual).
int CheckRegularFile(const char *filename, long long *outSize);

// The smallest power of two >= x; 0 and anything above 2^31 wrap to 0.
uint32_t RoundUpPowerOf2(uint32_t x);

// A pseudo-random float in [0, 1] from rand(); 1 itself can come up.
float RandFloat(void);

// A pseudo-random float between min and max (either may be the larger).
float RandFloatRange(float min, float max);

#endif
