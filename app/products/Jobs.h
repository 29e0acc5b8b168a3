// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductManager.h"

#include <atomic>

/** The base of every job that works on one product. It is in the product manager's job registry from its
    construction to its destruction, so requests find it by product id and kind and never keep a pointer to a job
    that may finish meanwhile. The job itself names the product by id and looks the record up when it runs: a
    catalogue reset replaces the records (and removes every job first).

    A job of kind download answers its two flags: cancelled (stop at the next check; the completion is a cancel)
    and deleteAfter (the completion removes the product). Both are set by ProductManager::cancelDownload from the
    message thread while the job runs. */
class ProductManager::ProductJob : public juce::ThreadPoolJob
{
public:
    ProductJob (const juce::String& jobName, ProductManager& owner, JobKind jobKind, int product);
    ~ProductJob() override;

    /** Called by ProductManager::cancelDownload right after it set cancelled, before it waits for the job: a job
        that waits on something the flag cannot wake ends that wait here. Any thread; the job is alive meanwhile. */
    virtual void cancelRequested() {}

    ProductManager* const manager; // outlives us: it drains its pools before it goes
    const JobKind kind;
    const int productId;

    std::atomic<bool> cancelled { false };
    std::atomic<bool> deleteAfter { false };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductJob)
};

/** The throttle of every product's progress notifications (downloads, verification, removal): true when the
    fraction reached 0.999, or when it grew by at least 0.001 over the fraction posted last and at least 0.05 s
    passed since that post. Any thread. */
bool isProgressDue (double fraction, double lastPosted, juce::Time lastPostTime, juce::Time now);
