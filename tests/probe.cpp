/*
 * Turns the probe's growing text report into a Report and lets a test wait on it. Attach sets the
 * library and the report path before launch; after that the report file is the only channel back.
 * Read parses the whole file afresh on each call and keeps no position, so the three waits simply
 * poll it until their condition holds, the deadline passes or the child ends.
 */
#include "probe.h"

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace probe {

void Attach(harness::RunOptions *options, const std::string &reportPath, Counting counting)
{
    options->preload = counting == Counting::kFrames ? COUNTDOWN_FRAME_PROBE : COUNTDOWN_ALLOC_PROBE;
    options->env.push_back("COUNTDOWN_PROBE_REPORT=" + reportPath);
}

Report Read(const std::string &reportPath)
{
    Report report;
    std::ifstream file(reportPath);
    for (std::string line; std::getline(file, line);) {
        // getline reaches the end of the file only when no newline closes the line, so a number
        // cut short, 12 of 1234, is never taken for the whole.
        if (file.eof())
            break;  // a line still being written
        std::istringstream fields(line);
        std::string key, rest;
        fields >> key;
        std::getline(fields >> std::ws, rest);
        if (key == "scaling")
            report.scaling = rest;
        if (key == "first_swap_realtime_us")
            report.shown = true;
        if (key == "surface")
            report.surface = rest;
        if (key == "allocations")
            report.startupAllocations = strtoull(rest.c_str(), nullptr, 10);
        if (key == "second") {
            SecondFrame frame;
            std::string name;
            std::istringstream values(rest);
            // Values are told apart by position alone: the labels between them land in name and
            // are dropped.
            values >> frame.second >> name >> frame.readUs >> name >> frame.swapUs >> name >> frame.afterUs;
            if (values)
                report.seconds.push_back(frame);
        }
        if (key != "mark")
            continue;
        Mark mark;
        std::string name;
        std::istringstream values(rest);
        values >> name >> mark.frames >> name >> mark.allocations >> name >> mark.cpuUs >> name >>
            mark.monotonicUs >> name >> mark.slowUs;
        if (values)
            report.marks.push_back(mark);
    }
    return report;
}

bool WaitForFirstFrame(harness::Child *child, const std::string &reportPath, double timeoutSeconds,
                       Report *report)
{
    for (double deadline = harness::Seconds() + timeoutSeconds;;) {
        *report = Read(reportPath);
        if (report->shown)
            return true;
        // The report is read before this check, so even a zero timeout gets one look.
        if (harness::Seconds() >= deadline || !harness::StillRunning(child, 0.05))
            return false;
    }
}

bool WaitForSecond(harness::Child *child, const std::string &reportPath, int64_t second,
                   double timeoutSeconds)
{
    for (double deadline = harness::Seconds() + timeoutSeconds;;) {
        const Report report = Read(reportPath);
        // Only the latest second counts: one already followed by another no longer matches.
        if (!report.seconds.empty() && report.seconds.back().second == second)
            return true;
        if (harness::Seconds() >= deadline || !harness::StillRunning(child, 0.05))
            return false;
    }
}

bool TakeMark(harness::Child *child, const std::string &reportPath, double timeoutSeconds, Mark *mark)
{
    // Counted before the signal: with two marks present, only a third ends the wait.
    const size_t before = Read(reportPath).marks.size();
    // kill with pid 0 or -1 would signal whole groups of processes, the test's own included.
    if (child->pid <= 0 || kill(child->pid, SIGUSR1) != 0)
        return false;
    for (double deadline = harness::Seconds() + timeoutSeconds;;) {
        const Report report = Read(reportPath);
        if (report.marks.size() > before) {
            *mark = report.marks.back();
            return true;
        }
        if (harness::Seconds() >= deadline || !harness::StillRunning(child, 0.05))
            return false;
    }
}

}  // namespace probe
