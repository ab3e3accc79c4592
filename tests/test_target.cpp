// The countdown target: the next HH:MM:00 on the local calendar.
#include <stdlib.h>
#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "main.h"

namespace {

struct Instant {
    int year, month, day, hour, minute, second;  // UTC
};

time_t Utc(const Instant &i)
{
    struct tm tm = {};
    tm.tm_year = i.year - 1900;
    tm.tm_mon = i.month - 1;
    tm.tm_mday = i.day;
    tm.tm_hour = i.hour;
    tm.tm_min = i.minute;
    tm.tm_sec = i.second;
    return timegm(&tm);
}

std::string Local(time_t t)
{
    char text[64];
    struct tm tm;
    localtime_r(&t, &tm);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &tm);
    return text;
}

struct TargetCase {
    const char *zone;
    const char *what;
    Instant now;  // UTC
    int hour, minute;
    Instant target;  // UTC
};

class CountdownTargetTest : public testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        hadTZ = tz != nullptr;
        if (tz)
            savedTZ = tz;
    }
    void TearDown() override
    {
        if (hadTZ)
            setenv("TZ", savedTZ.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    static void Check(const TargetCase &c)
    {
        SCOPED_TRACE(testing::Message() << c.zone << ": " << c.what);
        setenv("TZ", c.zone, 1);
        tzset();
        const time_t now = Utc(c.now);
        const time_t expected = Utc(c.target);
        const time_t got = CountdownTarget(now, c.hour, c.minute);
        EXPECT_EQ(got, expected) << "from " << Local(now) << " to " << c.hour << ":" << c.minute
                                 << ": got " << Local(got) << ", expected " << Local(expected)
                                 << " (" << (got - expected) << " s off)";
    }

    bool hadTZ = false;
    std::string savedTZ;
};

TEST_F(CountdownTargetTest, TodayUnlessTheMinuteHasPassed)
{
    static const TargetCase kCases[] = {
        {"UTC", "30 s before", {2026, 12, 18, 14, 59, 30}, 15, 0, {2026, 12, 18, 15, 0, 0}},
        {"UTC", "30 s into the minute", {2026, 12, 18, 15, 0, 30}, 15, 0, {2026, 12, 18, 15, 0, 0}},
        {"UTC", "59 s into the minute", {2026, 12, 18, 15, 0, 59}, 15, 0, {2026, 12, 18, 15, 0, 0}},
        {"UTC", "a minute after", {2026, 12, 18, 15, 1, 0}, 15, 0, {2026, 12, 19, 15, 0, 0}},
        {"UTC", "later hour, earlier minute", {2026, 12, 18, 13, 50, 0}, 14, 5, {2026, 12, 18, 14, 5, 0}},
        {"UTC", "earlier hour, later minute", {2026, 12, 18, 15, 30, 0}, 14, 45, {2026, 12, 19, 14, 45, 0}},
        {"UTC", "same hour, earlier minute", {2026, 12, 18, 15, 30, 0}, 15, 29, {2026, 12, 19, 15, 29, 0}},
        {"UTC", "midnight", {2026, 12, 18, 23, 59, 59}, 0, 0, {2026, 12, 19, 0, 0, 0}},
        {"UTC", "into the next year", {2026, 12, 31, 23, 30, 0}, 0, 15, {2027, 1, 1, 0, 15, 0}},
        {"UTC", "onto a leap day", {2028, 2, 28, 12, 0, 0}, 11, 0, {2028, 2, 29, 11, 0, 0}},
        {"Europe/Berlin", "plain winter day", {2026, 12, 18, 13, 59, 30}, 15, 0, {2026, 12, 18, 14, 0, 0}},
        {"America/New_York", "plain winter evening", {2026, 12, 18, 23, 0, 0}, 9, 30, {2026, 12, 19, 14, 30, 0}},
    };
    for (const TargetCase &c : kCases)
        Check(c);
}

// Berlin: CET is UTC+1, CEST UTC+2; clocks go 02:00 -> 03:00 on 2027-03-28
// and 03:00 -> 02:00 on 2026-10-25. New York: EST is UTC-5, EDT UTC-4; clocks
// go 02:00 -> 03:00 on 2027-03-14 and 02:00 -> 01:00 on 2026-11-01.
TEST_F(CountdownTargetTest, FollowsTheLocalClockAcrossDaylightSaving)
{
    static const TargetCase kCases[] = {
        {"Europe/Berlin", "23:00 CET to 03:00 CEST, 3 h", {2027, 3, 27, 22, 0, 0}, 3, 0, {2027, 3, 28, 1, 0, 0}},
        {"Europe/Berlin", "23:00 CEST to 03:00 CET, 5 h", {2026, 10, 24, 21, 0, 0}, 3, 0, {2026, 10, 25, 2, 0, 0}},
        {"Europe/Berlin", "noon to noon over the spring change", {2027, 3, 27, 11, 0, 0}, 11, 0, {2027, 3, 28, 9, 0, 0}},
        {"Europe/Berlin", "noon to noon over the autumn change", {2026, 10, 24, 11, 0, 0}, 11, 0, {2026, 10, 25, 10, 0, 0}},
        {"Europe/Berlin", "00:30 CET to 04:00 CEST the same day", {2027, 3, 27, 23, 30, 0}, 4, 0, {2027, 3, 28, 2, 0, 0}},
        {"Europe/Berlin", "00:30 CEST to 04:00 CET the same day", {2026, 10, 24, 22, 30, 0}, 4, 0, {2026, 10, 25, 3, 0, 0}},
        {"America/New_York", "22:00 EST to 03:00 EDT, 4 h", {2027, 3, 14, 3, 0, 0}, 3, 0, {2027, 3, 14, 7, 0, 0}},
        {"America/New_York", "22:00 EDT to 03:00 EST, 6 h", {2026, 11, 1, 2, 0, 0}, 3, 0, {2026, 11, 1, 8, 0, 0}},
        {"America/New_York", "13:00 EST to 12:00 EDT the next day", {2027, 3, 13, 18, 0, 0}, 12, 0, {2027, 3, 14, 16, 0, 0}},
        {"America/New_York", "13:00 EDT to 12:00 EST the next day", {2026, 10, 31, 17, 0, 0}, 12, 0, {2026, 11, 1, 17, 0, 0}},
    };
    for (const TargetCase &c : kCases)
        Check(c);
}

}  // namespace
