// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmark programs share: timing a call and the median of the rounds.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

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
} // namespace BenchSupport
