// TIME as people write it, good and bad, with what each means: the parser's
// table (test_target.cpp) and the program's (test_cli.cpp, one run of each
// kind).
#ifndef COUNTDOWN_TIME_CASES_H
#define COUNTDOWN_TIME_CASES_H

#include <ostream>

namespace time_cases {

enum class Kind { kClockTime, kDuration, kBadClockTime, kBadDuration };

inline const char *KindName(Kind kind)
{
    static const char *const kNames[] = {"ClockTime", "Duration", "BadClockTime", "BadDuration"};
    return kNames[(int)kind];
}

inline void PrintTo(Kind kind, std::ostream *os)
{
    *os << KindName(kind);
}

struct TimeCase {
    const char *time;  // TIME as given
    Kind kind;
    int hour, minute;  // a clock time
    int seconds;       // a duration; a bad TIME gets "Invalid TIME: TIME"
};

using K = Kind;

// clang-format off
const TimeCase kTimeCases[] = {
    // Clock times: hours and minutes as one number, or with a colon before
    // two digits of minutes, white space around.
    {"1500",          K::kClockTime, 15, 0, 0},
    {"930",           K::kClockTime, 9, 30, 0},
    {"5",             K::kClockTime, 0, 5, 0},
    {"0",             K::kClockTime, 0, 0, 0},
    {"2359",          K::kClockTime, 23, 59, 0},
    {"0930",          K::kClockTime, 9, 30, 0},
    {"15:00",         K::kClockTime, 15, 0, 0},
    {"9:30",          K::kClockTime, 9, 30, 0},
    {"0:00",          K::kClockTime, 0, 0, 0},
    {"23:59",         K::kClockTime, 23, 59, 0},
    {" \t15:00 \n",   K::kClockTime, 15, 0, 0},
    // Durations: "+", then one to three parts in the order h, m, s, each a
    // number and its unit; 1 s to 99 h in all; white space around.
    {"+10m",          K::kDuration, 0, 0, 600},
    {"+90s",          K::kDuration, 0, 0, 90},
    {"+1h30m",        K::kDuration, 0, 0, 5400},
    {"+2h15m30s",     K::kDuration, 0, 0, 8130},
    {"+1s",           K::kDuration, 0, 0, 1},
    {"+1h",           K::kDuration, 0, 0, 3600},
    {"+1h30s",        K::kDuration, 0, 0, 3630},
    {"+90m",          K::kDuration, 0, 0, 5400},
    {"+0h0m1s",       K::kDuration, 0, 0, 1},
    {"+010m",         K::kDuration, 0, 0, 600},
    {"+99h",          K::kDuration, 0, 0, 356400},
    {"+98h59m60s",    K::kDuration, 0, 0, 356400},
    {"+356400s",      K::kDuration, 0, 0, 356400},
    {" +10m\t",       K::kDuration, 0, 0, 600},
    // Bad clock times: out of range, other forms, a sign.
    {"960",           K::kBadClockTime, 0, 0, 0},
    {"2400",          K::kBadClockTime, 0, 0, 0},
    {"24:00",         K::kBadClockTime, 0, 0, 0},
    {"9:60",          K::kBadClockTime, 0, 0, 0},
    {"99999999999",   K::kBadClockTime, 0, 0, 0},
    {"",              K::kBadClockTime, 0, 0, 0},
    {"abc",           K::kBadClockTime, 0, 0, 0},
    {"3pm",           K::kBadClockTime, 0, 0, 0},
    {"1500x",         K::kBadClockTime, 0, 0, 0},
    {"15 00",         K::kBadClockTime, 0, 0, 0},
    {"15.00",         K::kBadClockTime, 0, 0, 0},
    {"15:0",          K::kBadClockTime, 0, 0, 0},
    {"1:500",         K::kBadClockTime, 0, 0, 0},
    {":30",           K::kBadClockTime, 0, 0, 0},
    {"15: 00",        K::kBadClockTime, 0, 0, 0},
    {"15:00:00",      K::kBadClockTime, 0, 0, 0},
    {"-5",            K::kBadClockTime, 0, 0, 0},
    {"-0:05",         K::kBadClockTime, 0, 0, 0},
    {"10m",           K::kBadClockTime, 0, 0, 0},
    // Bad durations: a leading "+" makes a duration, so a clock time with
    // one is no clock time; no unit, a unit twice or out of order, a sign,
    // too little or too much.
    {"+10",           K::kBadDuration, 0, 0, 0},
    {"+0",            K::kBadDuration, 0, 0, 0},
    {"+9:30",         K::kBadDuration, 0, 0, 0},
    {"+1500",         K::kBadDuration, 0, 0, 0},
    {"+",             K::kBadDuration, 0, 0, 0},
    {"+m",            K::kBadDuration, 0, 0, 0},
    {"+10m30",        K::kBadDuration, 0, 0, 0},
    {"+10m10m",       K::kBadDuration, 0, 0, 0},
    {"+30s10m",       K::kBadDuration, 0, 0, 0},
    {"+1m1h",         K::kBadDuration, 0, 0, 0},
    {"+1h2h",         K::kBadDuration, 0, 0, 0},
    {"+10M",          K::kBadDuration, 0, 0, 0},
    {"+10min",        K::kBadDuration, 0, 0, 0},
    {"+1.5h",         K::kBadDuration, 0, 0, 0},
    {"+1h 30m",       K::kBadDuration, 0, 0, 0},
    {"+ 10m",         K::kBadDuration, 0, 0, 0},
    {"++10m",         K::kBadDuration, 0, 0, 0},
    {"+-10m",         K::kBadDuration, 0, 0, 0},
    {"-10m",          K::kBadDuration, 0, 0, 0},
    {"+0s",           K::kBadDuration, 0, 0, 0},
    {"+0h0m0s",       K::kBadDuration, 0, 0, 0},
    {"+100h",         K::kBadDuration, 0, 0, 0},
    {"+99h0m1s",      K::kBadDuration, 0, 0, 0},
    {"+356401s",      K::kBadDuration, 0, 0, 0},
    {"+99999999999s", K::kBadDuration, 0, 0, 0},
    {"+4294967296s",  K::kBadDuration, 0, 0, 0},
};
// clang-format on

}  // namespace time_cases

#endif
