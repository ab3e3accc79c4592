// TIME, and the countdown target of a clock time: the first instant, from the
// start of the current minute on, at which the local clock reads HH:MM:00 or
// jumps over it.
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <iomanip>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main.h"
#include "time_cases.h"

namespace {

// Every TIME of the table means what the table says, and a bad one leaves
// the record empty.
TEST(ParseTime, ReadsClockTimesAndDurations)
{
    using time_cases::Kind;
    for (const time_cases::TimeCase &c : time_cases::kTimeCases) {
        SCOPED_TRACE(testing::Message() << "TIME \"" << c.time << "\"");
        CountdownTime parsed = {true, -1, -1, -1};
        const bool good = c.kind == Kind::kClockTime || c.kind == Kind::kDuration;
        EXPECT_EQ(good, ParseTime(&parsed, c.time));
        EXPECT_EQ(c.kind == Kind::kDuration, parsed.isDuration);
        EXPECT_EQ(c.kind == Kind::kClockTime ? c.hour : 0, parsed.hour);
        EXPECT_EQ(c.kind == Kind::kClockTime ? c.minute : 0, parsed.minute);
        EXPECT_EQ(c.kind == Kind::kDuration ? c.seconds : 0, parsed.seconds);
    }
}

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
        EXPECT_EQ(got, expected) << "from " << Local(now) << " to " << c.hour << ":" << c.minute << ": got "
                                 << Local(got) << ", expected " << Local(expected) << " (" << (got - expected)
                                 << " s off)";
    }

    bool hadTZ = false;
    std::string savedTZ;
};

TEST_F(CountdownTargetTest, TodayUnlessTheMinuteHasPassed)
{
    // clang-format off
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
    // clang-format on
    for (const TargetCase &c : kCases)
        Check(c);
}

// Berlin: CET is UTC+1, CEST UTC+2; clocks go 02:00 -> 03:00 on 2027-03-28
// and 03:00 -> 02:00 on 2026-10-25. New York: EST is UTC-5, EDT UTC-4; clocks
// go 02:00 -> 03:00 on 2027-03-14 and 02:00 -> 01:00 on 2026-11-01.
TEST_F(CountdownTargetTest, FollowsTheLocalClockAcrossDaylightSaving)
{
    // clang-format off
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
    // clang-format on
    for (const TargetCase &c : kCases)
        Check(c);
}

// Monrovia went from -0:44:30 to GMT at 1972-01-07 00:00:00 local, so the
// clock jumped from 23:59:59 to 00:44:30: its minutes began half a minute off
// whole UTC minutes before, and on them after. (A scan in steps of 60 s from
// the current minute never meets a reading of HH:MM:00 after such a change.)
TEST_F(CountdownTargetTest, FollowsAChangeThatIsNoWholeNumberOfMinutes)
{
    // clang-format off
    static const TargetCase kCases[] = {
        {"Africa/Monrovia", "23:00 MMT to noon GMT", {1972, 1, 6, 23, 44, 30}, 12, 0, {1972, 1, 7, 12, 0, 0}},
        {"Africa/Monrovia", "23:51 MMT to 00:50 GMT", {1972, 1, 7, 0, 35, 30}, 0, 50, {1972, 1, 7, 0, 50, 0}},
        {"Africa/Monrovia", "00:30 jumped over at 00:44:30", {1972, 1, 7, 0, 35, 30}, 0, 30, {1972, 1, 7, 0, 44, 30}},
        {"Africa/Monrovia", "23:59:30 MMT, within the minute of 23:59", {1972, 1, 7, 0, 44, 0}, 23, 59, {1972, 1, 7, 0, 43, 30}},
    };
    // clang-format on
    for (const TargetCase &c : kCases)
        Check(c);
}

// ---------------------------------------------------------------------------
// Against a brute-force oracle that steps minute by minute.

// Days from 1970-01-01 to a date of the Gregorian calendar.
long DaysFromCivil(long year, int month, int day)
{
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    return era * 146097 + yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear - 719468;
}

// What the local clock reads at one instant of a whole UTC minute: minutes
// counted on the local calendar, and the seconds field.
struct Reading {
    long minutes;
    int second;
};

Reading ReadClock(time_t t)
{
    struct tm tm;
    localtime_r(&t, &tm);
    const long days = DaysFromCivil(tm.tm_year + 1900L, tm.tm_mon + 1, tm.tm_mday);
    return {days * 1440 + tm.tm_hour * 60 + tm.tm_min, tm.tm_sec};
}

// The clock's readings at every whole minute from first on, one a minute.
struct Timeline {
    time_t first;
    std::vector<Reading> readings;
};

Timeline ReadTimeline(time_t first, int count)
{
    Timeline timeline{first, {}};
    for (int i = 0; i < count; i++)
        timeline.readings.push_back(ReadClock(first + 60 * (time_t)i));
    return timeline;
}

// Steps from the start of now's minute until the clock reads hour:minute:00,
// or has just jumped over it; -1 when the timeline ends first.
time_t Oracle(const Timeline &timeline, time_t now, int hour, int minute)
{
    const int wanted = hour * 60 + minute;
    struct tm tm;
    localtime_r(&now, &tm);
    const time_t minuteStart = now - tm.tm_sec;
    if (minuteStart - 60 < timeline.first || (minuteStart - timeline.first) % 60 != 0)
        return -1;
    for (size_t i = (size_t)((minuteStart - timeline.first) / 60); i < timeline.readings.size(); i++) {
        const long reads = timeline.readings[i].minutes;
        const long before = timeline.readings[i - 1].minutes;
        bool hit = reads % 1440 == wanted && timeline.readings[i].second == 0;
        for (long skipped = before + 1; skipped < reads; skipped++)
            hit = hit || skipped % 1440 == wanted;
        if (hit)
            return timeline.first + 60 * (time_t)i;
    }
    return -1;
}

struct ZoneCase {
    const char *name;
    const char *zone;
    bool changes;            // whether the clock changes at the two instants
    Instant around[2];       // UTC; the 48 h around each are tried
    std::vector<int> times;  // HHMM
};

void PrintTo(const ZoneCase &c, std::ostream *os)
{
    *os << c.zone;
}

// Berlin, New York and Sydney skip an hour in spring and repeat one in
// autumn; Lord Howe skips 02:00-02:29 and repeats 01:30-01:59; Tokyo keeps
// standard time all year.
// clang-format off
const ZoneCase kZones[] = {
    {"Berlin", "Europe/Berlin", true, {{2026, 3, 29, 1, 0, 0}, {2026, 10, 25, 1, 0, 0}}, {0, 130, 159, 200, 201, 230, 259, 300, 301, 1200, 2359}},
    {"NewYork", "America/New_York", true, {{2026, 3, 8, 7, 0, 0}, {2026, 11, 1, 6, 0, 0}},
     {0, 59, 100, 105, 120, 159, 200, 230, 259, 300, 1200, 2359}},
    {"Sydney", "Australia/Sydney", true, {{2026, 4, 4, 16, 0, 0}, {2026, 10, 3, 16, 0, 0}}, {0, 159, 200, 230, 259, 300, 301, 1200, 2359}},
    {"LordHowe", "Australia/Lord_Howe", true, {{2026, 4, 4, 15, 0, 0}, {2026, 10, 3, 15, 30, 0}},
     {0, 129, 130, 145, 159, 200, 215, 229, 230, 231, 1200, 2359}},
    {"Tokyo", "Asia/Tokyo", false, {{2026, 3, 29, 1, 0, 0}, {2026, 10, 25, 1, 0, 0}}, {0, 100, 230, 1200, 2359}},
};
// clang-format on

enum class Order { Ascending, Shuffled };

void PrintTo(Order order, std::ostream *os)
{
    *os << (order == Order::Ascending ? "ascending" : "shuffled");
}

struct Call {
    time_t now;
    int time;  // HHMM
    time_t expected;
};

class AgainstOracle : public CountdownTargetTest,
                      public testing::WithParamInterface<std::tuple<ZoneCase, Order>> {};

TEST_P(AgainstOracle, EveryTenMinutesAroundEachChange)
{
    const ZoneCase &zone = std::get<0>(GetParam());
    setenv("TZ", zone.zone, 1);
    tzset();

    std::vector<Call> calls;
    for (const Instant &instant : zone.around) {
        const time_t at = Utc(instant);
        EXPECT_EQ(zone.changes, ReadClock(at - 60).minutes + 1 != ReadClock(at).minutes)
            << zone.zone << " at " << Local(at) << ": the time zone data differ from what the table says";
        // From a day before the change to a day after, and a day past that
        // for the last targets.
        const Timeline timeline = ReadTimeline(at - 86400 - 60, (3 * 86400 + 7200) / 60);
        for (int k = 0; k < 48 * 6; k++) {
            // Every 10 minutes, at varying seconds into the minute.
            const time_t now = at - 86400 + 600 * (time_t)k + (k * 7) % 60;
            for (int time : zone.times) {
                const time_t expected = Oracle(timeline, now, time / 100, time % 100);
                ASSERT_NE(expected, -1) << "the oracle ran out of timeline from " << Local(now);
                calls.push_back({now, time, expected});
            }
        }
    }
    if (std::get<1>(GetParam()) == Order::Shuffled)
        std::shuffle(calls.begin(), calls.end(), std::mt19937(20261101));

    int wrong = 0;
    for (const Call &c : calls) {
        const time_t got = CountdownTarget(c.now, c.time / 100, c.time % 100);
        if (got == c.expected || ++wrong > 10)
            continue;
        ADD_FAILURE() << "from " << Local(c.now) << " to TIME " << std::setfill('0') << std::setw(4) << c.time
                      << ": got " << Local(got) << ", expected " << Local(c.expected) << " ("
                      << (got - c.expected) << " s off)";
    }
    EXPECT_EQ(0, wrong) << "of " << calls.size() << " calls";
}

INSTANTIATE_TEST_SUITE_P(Zones, AgainstOracle,
                         testing::Combine(testing::ValuesIn(kZones),
                                          testing::Values(Order::Ascending, Order::Shuffled)),
                         [](const testing::TestParamInfo<AgainstOracle::ParamType> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Order::Ascending ? "_Ascending"
                                                                                 : "_Shuffled");
                         });

}  // namespace
