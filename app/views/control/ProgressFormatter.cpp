// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/control/ProgressFormatter.h"

#include "Core/DataUtilities.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int speedSampleMs = 250;
constexpr double progressStep = 0.001;           // of the session, between two recomputations
constexpr juce::int64 bytesStep = 100000;        // received, between two recomputations
constexpr double estimateDelaySeconds = 5;       // too early for an estimate before this
constexpr double longestEstimateSeconds = 86400; // an estimate of a day or more is no estimate
constexpr double speedSmoothing = 0.05;
constexpr double remainingSmoothing = 0.02;

/** Whole from 10 on (a half to the even neighbour, the default rounding mode), one decimal below. */
juce::String formatRate (double value)
{
    return value >= 10 ? juce::String ((juce::int64) std::nearbyint (value)) : juce::String (value, 1);
}

juce::String formatMinutes (juce::int64 seconds)
{
    return seconds <= 60 || seconds / 60 == 1 ? juce::String ("1 minute") : juce::String (seconds / 60) + " minutes";
}
} // namespace

ProgressFormatter::ProgressFormatter (ProductManager& manager) : productManager (manager)
{
    productManager.addListener (this);
}

ProgressFormatter::~ProgressFormatter()
{
    productManager.removeListener (this);
    stopTimer();
}

juce::String ProgressFormatter::formatTimeRemaining (double seconds)
{
    const auto s = (juce::int64) seconds;
    if (s < 3600)
        return formatMinutes (s);

    const auto hours = s / 3600;
    return juce::String (hours) + " hour " + formatMinutes (s - 3600 * hours);
}

juce::String ProgressFormatter::formatSpeed (double megabytesPerSecond)
{
    if (megabytesPerSecond >= 1)
        return formatRate (megabytesPerSecond) + " MB/s";
    if (! (megabytesPerSecond >= 0.001)) // not a number reads as nothing measured too
        return "-";
    return formatRate (megabytesPerSecond * 1000) + " KB/s";
}

void ProgressFormatter::progressUpdated (int)
{
    updateTexts();
}

void ProgressFormatter::queueSizeChanged (int size)
{
    updateTexts();

    if (size > 0 && ! isTimerRunning())
        startTimer (speedSampleMs);
    else if (size == 0 && isTimerRunning())
        stopTimer();
}

void ProgressFormatter::timerCallback()
{
    const auto queueIsEmpty = productManager.getQueueSize() == 0;
    if (queueIsEmpty || productManager.isStopPromptOpen())
    {
        smoothedSpeed = 0; // the next sample starts the average afresh
        setSpeedText ("-");

        // Sizes are posted from several threads and may arrive out of order: a stale size above 0 after the last
        // 0 must not leave the timer running on an empty queue.
        if (queueIsEmpty)
            stopTimer();
        return;
    }

    const auto rate = productManager.getDownloadSpeed() * 1e-6;
    smoothedSpeed = smoothedSpeed == 0 ? rate : smoothedSpeed + speedSmoothing * (rate - smoothedSpeed);
    setSpeedText (formatSpeed (smoothedSpeed));
}

void ProgressFormatter::setSpeedText (const juce::String& text)
{
    // A stalled transfer moves no counter, so no recomputation would tell the views that its speed has gone.
    if (text == speedText)
        return;
    speedText = text;
    callClients();
}

void ProgressFormatter::updateTexts()
{
    const auto n = productManager.getQueueSize();
    if (n == 0)
    {
        downloadedText = {};
        totalText = {};
        percentText = {};
        remainingText = {};
        progress = 0;
        queueSize = 0;
        downloadedBytes = 0;
        totalBytes = 0;
        smoothedRemaining = 0; // the next session's estimates owe nothing to this one's
        callClients();
        return;
    }

    const auto fileCount = productManager.getSessionFileCount();
    const auto filesDone = productManager.getSessionFilesDone();
    const auto total = productManager.getSessionTotalBytes();
    const auto downloaded = productManager.getSessionDownloadedBytes();

    // A lone installer is one big file: only its bytes show that it moves.
    double fraction = 0;
    if (n == 1 && productManager.isInstallerQueued())
        fraction = total < 1 ? 0.0 : (double) downloaded / (double) total;
    else
        fraction = fileCount < 1 ? 0.0 : (double) filesDone / (double) fileCount;
    fraction = juce::jlimit (0.0, 1.0, fraction);

    if (fraction - progress < progressStep && n <= queueSize && downloaded <= downloadedBytes + bytesStep)
    {
        if (n < queueSize)
        {
            queueSize = n;
            callClients();
        }
        return;
    }

    queueSize = n;
    downloadedBytes = downloaded;
    totalBytes = total;
    progress = fraction;

    percentText = juce::String ((float) (int) (fraction * 1000) * 0.1f, 1) + "%";
    downloadedText = Talvo::formatBytes (downloaded, 1000, 2, false);
    totalText = Talvo::formatBytes (total, 1000, 2, false);
    updateRemainingText (total, downloaded);
    callClients();
}

void ProgressFormatter::updateRemainingText (juce::int64 total, juce::int64 downloaded)
{
    const auto elapsed = (juce::Time::getCurrentTime() - productManager.sessionStartTime).inSeconds();
    if (elapsed < estimateDelaySeconds)
    {
        remainingText = "...";
        return;
    }

    // A count above the total leaves nothing to wait for, never a negative or wrapped-around remainder.
    const auto left = (double) std::max<juce::int64> (0, total - downloaded);
    if (downloaded <= 0)
    {
        remainingText = left > 0 ? "..." : "---"; // no rate to estimate from yet, or nothing to fetch
        return;
    }

    const auto estimate = left * std::max (elapsed, 1.0) / (double) downloaded;
    if (estimate >= longestEstimateSeconds)
        remainingText = "...";
    else if (estimate < 0.001)
        remainingText = "---";
    else if (estimate < 60)
        remainingText = "< 1 min";
    else
    {
        // The session's first estimate stands as it is: averaging it in from 0 would promise minutes for hours.
        smoothedRemaining =
            smoothedRemaining == 0 ? estimate : smoothedRemaining + remainingSmoothing * (estimate - smoothedRemaining);
        remainingText = formatTimeRemaining (smoothedRemaining);
    }
}

void ProgressFormatter::callClients()
{
    // By key rather than by iterator: a refresh function may add or erase a view.
    for (auto entry = clients.begin(); entry != clients.end();)
    {
        const auto key = entry->first;
        const auto refresh = entry->second;
        if (refresh)
            refresh();
        entry = clients.upper_bound (key);
    }
}
