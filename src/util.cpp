// Small shared helpers. No state; only the C and POSIX libraries.
#include "util.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

char *mystrdup(const char *str)
{
    size_t size = strlen(str) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (!copy)
        return nullptr;
    memcpy(copy, str, size);
    return copy;
}

int CheckRegularFile(const char *filename, long long *outSize)
{
    struct stat st;
    bool found = stat(filename, &st) == 0;
    if (found && !S_ISREG(st.st_mode))
        return -1;
    if (outSize)
        *outSize = found ? (long long)st.st_size : -1;
    return 0;
}

uint32_t RoundUpPowerOf2(uint32_t x)
{
    x--;
    x |= x >> 1;
    x |= x >> 2;
    x |= x >> 4;
    x |= x >> 8;
    x |= x >> 16;
    return x + 1;
}

float RandFloat(void)
{
    // rand() tops out at 2^31 - 1, which rounds to 2^31 in single precision,
    // so 1.0 itself is a possible result.
    return (float)rand() / 2147483648.0f;
}

float RandFloatRange(float min, float max)
{
    float range = max - min;
    return RandFloat() * range + min;
}
