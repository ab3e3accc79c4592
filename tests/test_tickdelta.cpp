// The tick delta: the seconds between two clock readings that the animation
// follows, kept within 0 to 0.25 s so that a clock step cannot jerk it.
#include <sys/time.h>

#include <gtest/gtest.h>

#include "main.h"

namespace {

struct DeltaCase {
    const char *name;
    struct timeval previous, now;
    float delta;  // seconds
};

void PrintTo(const DeltaCase &c, std::ostream *os)
{
    *os << c.name;
}

const DeltaCase kCases[] = {
    {"OneTick", {1797595200, 0}, {1797595200, 20000}, 0.02f},
    {"AcrossASecond", {1797595200, 990000}, {1797595201, 10000}, 0.02f},
    {"Zero", {1797595200, 500000}, {1797595200, 500000}, 0},
    {"QuarterSecond", {1797595200, 0}, {1797595200, 250000}, 0.25f},
    {"JustOverAQuarter", {1797595200, 0}, {1797595200, 250001}, 0.25f},
    {"Stall", {1797595200, 0}, {1797595206, 0}, 0.25f},
    {"StepForwardHalfAnHour", {1797595200, 0}, {1797597007, 20000}, 0.25f},
    {"StepBackAMicrosecond", {1797595200, 0}, {1797595199, 999999}, 0},
    {"StepBackAnHour", {1797595200, 0}, {1797591600, 20000}, 0},
    {"StepBackToTheEpoch", {1797595200, 0}, {0, 0}, 0},
};

class TickDelta : public testing::TestWithParam<DeltaCase> {};

TEST_P(TickDelta, IsTheElapsedTimeWithinAQuarterSecond)
{
    const DeltaCase &c = GetParam();
    EXPECT_FLOAT_EQ(c.delta, ComputeTickDelta(&c.previous, &c.now));
}

INSTANTIATE_TEST_SUITE_P(Cases, TickDelta, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DeltaCase> &info) { return info.param.name; });

}  // namespace
