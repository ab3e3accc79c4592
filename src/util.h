// Small shared helpers: string copy, power-of-two rounding, random numbers.
#ifndef COUNTDOWN_UTIL_H
#define COUNTDOWN_UTIL_H

#include <stdint.h>

// A new heap copy of str (not null) with its terminator; null when out of
// memory. Release it with free().
char *mystrdup(const char *str);

// The smallest power of two >= x; 0 and anything above 2^31 wrap to 0.
uint32_t RoundUpPowerOf2(uint32_t x);

// A pseudo-random float in [0, 1] from rand(); 1 itself can come up.
float RandFloat(void);

// A pseudo-random float between min and max (either may be the larger).
float RandFloatRange(float min, float max);

#endif
