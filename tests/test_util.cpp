// String copy, power-of-two rounding and the random helpers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include "util.h"

TEST(RoundUpPowerOf2, RoundsUpAndWraps)
{
    // clang-format off
    static const struct {
        uint32_t in, out;
    } kCases[] = {
        {1, 1},
        {2, 2},
        {3, 4},
        {640, 1024},
        {1024, 1024},
        {513, 1024},
        {0, 0},
        {2147483648u, 2147483648u},
        {2147483649u, 0},
        {0xffffffffu, 0},
    };
    // clang-format on
    for (const auto &c : kCases)
        EXPECT_EQ(RoundUpPowerOf2(c.in), c.out) << "x = " << c.in;
}

TEST(Mystrdup, MakesAFreshCopy)
{
    static const char *const kTexts[] = {"", "Lunch in %s, then back to work"};
    for (const char *text : kTexts) {
        char *copy = mystrdup(text);
        ASSERT_NE(copy, nullptr) << '"' << text << '"';
        EXPECT_NE(copy, text);
        EXPECT_STREQ(copy, text);
        EXPECT_EQ(strlen(copy), strlen(text));
        free(copy);
    }
}

TEST(RandFloatRange, StaysWithinItsBounds)
{
    static const struct {
        float min, max;
    } kRanges[] = {{-600, -80}, {45, -45}, {-45, 45}, {200, -200}};
    for (unsigned seed : {1u, 7u, 20261218u}) {
        srand(seed);
        for (const auto &r : kRanges) {
            const float lo = r.min < r.max ? r.min : r.max;
            const float hi = r.min < r.max ? r.max : r.min;
            for (int i = 0; i < 20000; i++) {
                const float v = RandFloatRange(r.min, r.max);
                ASSERT_GE(v, lo) << "seed " << seed << " range " << r.min << ".." << r.max;
                ASSERT_LE(v, hi) << "seed " << seed << " range " << r.min << ".." << r.max;
            }
        }
    }
}

// rand() results from 2147483584 up round to 2^31 in single precision, so
// those draws reach the upper bound exactly. Find one such draw in a seeded
// sequence and check both helpers at that point.
TEST(RandFloatRange, ReachesItsUpperBound)
{
    const unsigned kSeed = 3;
    srand(kSeed);
    long index = -1;
    for (long i = 0; i < 2000000000L && index < 0; i++)
        if (rand() >= 2147483584)
            index = i;
    ASSERT_GE(index, 0);

    for (int pass = 0; pass < 2; pass++) {
        srand(kSeed);
        for (long i = 0; i < index; i++)
            rand();
        if (pass == 0)
            EXPECT_EQ(RandFloat(), 1.0f);
        else
            EXPECT_EQ(RandFloatRange(-600, -80), -80.0f);
    }
}
