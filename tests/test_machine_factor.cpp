// The machine factor by which the harness scales the few bounds that only
// make sense in seconds: measured from a real start-up of the program,
// positive, and within reason for how busy the machine is.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

TEST(MachineFactor, IsMeasuredAndSane)
{
    const double seconds = harness::MachineStartupSeconds();
    const double factor = harness::MachineFactor();
    double load = 0;
    ASSERT_EQ(1, getloadavg(&load, 1));
    const double busy = load / (double)sysconf(_SC_NPROCESSORS_ONLN);  // runnable tasks per core
    printf("start-up to the first frame %.3f s, factor %.2f, load %.1f (%.1f a core)\n", seconds, factor,
           load, busy);
    // A real start-up: an X connection, OpenGL and the scene take more than
    // a few milliseconds.
    EXPECT_GT(seconds, 0.02);
    EXPECT_GE(factor, 1);
    // Within ten times the reference on an idle machine, and so for each task
    // per core that waits beside it: more is a broken measurement.
    EXPECT_LT(factor, 10 * (1 + busy));
    EXPECT_EQ(factor, harness::MachineFactor()) << "measured again";
}

}  // namespace
