// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductManager.h"

#include <atomic>
#include <type_traits>
#include <utility>

/** The base of every job that works on one product. Requests find a job by product id and kind in the product
    manager's job registry and never keep a pointer to a job that may finish meanwhile. The job itself names the
    product by id and looks the record up when it runs: a catalogue reset replaces the records (and removes every job
    first).

    A job is made as a Registered<JobType>, which enters the registry once the whole job is built and leaves it before
    any part of it is destroyed: a request that finds a job in the registry, under the registry's lock, always finds
    all of it.

    A job of kind download answers its two flags: cancelled (stop at the next check; the completion is a cancel)
    and deleteAfter (the completion removes the product). Both are set by ProductManager::cancelDownload from the
    message thread while the job runs. */
class ProductManager::ProductJob : public juce::ThreadPoolJob
{
public:
    ProductJob (const juce::String& jobName, ProductManager& owner, JobKind jobKind, int product);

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

/** The job as the product manager makes it. Only this most derived part touches the registry: entered after every
    base and member is built, left before any of them is destroyed, so the registry never hands out a job that is
    half made or half gone (its destructor may still run its own work, such as posting its completion, but nobody
    reaches it through the registry any more). */
template <typename JobType>
class ProductManager::Registered final : public JobType
{
public:
    static_assert (std::is_base_of_v<ProductJob, JobType>);

    template <typename... Args>
    explicit Registered (Args&&... args) : JobType (std::forward<Args> (args)...)
    {
        this->manager->jobRegistry.add (this);
    }

    ~Registered() override { this->manager->jobRegistry.remove (this); }
};

/** The throttle of every product's progress notifications (downloads, verification, removal): true when the
    fraction reached 0.999, or when it grew by at least 0.001 over the fraction posted last and at least 0.05 s
    passed since that post. Any thread. */
bool isProgressDue (double fraction, double lastPosted, juce::Time lastPostTime, juce::Time now);
