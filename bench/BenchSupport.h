// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmark programs share: timing a call, the median of the rounds, waiting for a condition with a time
// limit, and the peak resident memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>
#include <sys/resource.h>

namespace BenchSupport
{
/** The wall-clock seconds the call took. */
template <typename Function>
double secondsFor (Function&& function)
{
    const auto start = std::chrono::steady_clock::now();
    function();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** The wall-clock milliseconds the call took. */
template <typename Function>
double millisecondsFor (Function&& function)
{
    return 1000.0 * secondsFor (std::forward<Function> (function));
}

/** The middle value (the mean of the two middle ones for an even count); 0 for none. */
inline double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0);
}
/** Calls `step` (a slice of work, such as running the message loop for a few milliseconds) until `done` answers
    true or the milliseconds have passed; whether `done` came to answer true. */
template <typename Condition, typename Step>
bool runUntil (Condition&& done, Step&& step, double timeoutMs)
{
    const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::duration<double, std::milli> (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > giveUpAt)
            return false;
        step();
    }
    return true;
}

/** The peak resident memory of this process so far, in MiB. */
inline double peakResidentMiB()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_maxrss / 1024.0;
}
} // namespace BenchSupport
