// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>

/** Turns the product manager's counters of the current download session into the texts the queue views show:
    sizes, percentage, time remaining and speed, and the session's progress fraction. One instance serves every
    queue view; each registers a refresh function in `clients`, which is called whenever the texts are recomputed and
    whenever the speed text changes. While the queue holds entries, a 250 ms timer samples the transfer speed.

    Made, used and destroyed on the message thread; the product manager must outlive it. */
class ProgressFormatter : public juce::Timer, private ProductManager::Listener
{
public:
    explicit ProgressFormatter (ProductManager& manager);
    ~ProgressFormatter() override;

    /** The remaining time in words: "1 minute", "25 minutes", "2 hour 15 minutes" (hours have no plural). The
        fractions of the seconds, minutes and hours are dropped, and a minute part below two minutes reads
        "1 minute". */
    static juce::String formatTimeRemaining (double seconds);

    /** A transfer speed in megabytes per second as text: from 1 "3.5 MB/s" or "13 MB/s", from 0.001 "500 KB/s" or
        "5.0 KB/s" (whole numbers from 10 on, a half rounding to the even neighbour), below that "-". */
    static juce::String formatSpeed (double megabytesPerSecond);

    double smoothedRemaining = 0; // seconds; 0 until the session's first estimate
    juce::String downloadedText;  // bytes received in the session
    juce::String totalText;       // bytes of the whole session
    juce::String percentText;     // "12.3%"
    juce::String remainingText;   // "...", "---", "< 1 min" or formatTimeRemaining
    juce::String speedText;       // formatSpeed, or "-" while nothing is measured
    double progress = 0;          // 0..1 of the session
    int queueSize = 0;            // queue entries at the last computation
    juce::int64 downloadedBytes = 0;
    juce::int64 totalBytes = 0;
    double smoothedSpeed = 0; // megabytes per second; 0 when there is no sample yet

    /** The refresh function of each view, keyed by the view: a view adds itself when it is made and erases its
        key when it goes. Called in key order after each recomputation of the texts and after each change of the
        speed text. */
    std::map<juce::Component*, std::function<void()>> clients;

private:
    ProductManager& productManager;

    void progressUpdated (int productId) override;
    void queueSizeChanged (int size) override;
    void timerCallback() override;

    /** Recomputes the texts from the session counters when the progress has moved far enough, and tells the
        clients. */
    void updateTexts();
    void updateRemainingText (juce::int64 total, juce::int64 downloaded);
    void setSpeedText (const juce::String& text);
    void callClients();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressFormatter)
};
