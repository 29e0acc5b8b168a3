// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/Jobs.h"

#include <vector>

/** The Windows release this program runs as, written the way the catalogue's "MIN_WIN" writes releases: "5.0",
    "5.1", "6" (Vista), "7", "8.0", "8.1", "10", "11", and "12" for anything later. Taken from the version the
    system layer reports (Talvo::getOSVersion). Any thread. */
juce::String getWindowsVersionName();

/** True when the running Windows release is not older than minWindows. Both are compared as version texts, so
    "10" and "10.0" are equal and "6.1" is newer than "6". Any thread. */
bool isWindowsVersionSupported (const juce::String& minWindows);

/** Verifies one product and turns what it finds into the product's status (5 needs a newer Windows, 1 not
    available, 2 not installed, 3 installed, 4 update needed), completion and queue state; with updateAfter it
    then asks for the downloads of the product and its requirements when they are outdated and automatic updates
    are on.

    Queued on the general pool by ProductManager::verifyProduct, or run inline by another job, which calls runJob
    on its own thread: the verification then also stops when that job is asked to exit. While the product is in
    the download queue for a download, its queue state and queue entry belong to the download and are left alone,
    and only the download's own verification runs: any other finds it when it starts and does nothing. */
class ProductManager::VerifyJob : public ProductJob, private juce::Thread::Listener
{
public:
    VerifyJob (ProductManager* manager, int productId, bool deep, bool updateAfter);
    ~VerifyJob() override;

    JobStatus runJob() override;

    const bool deep, updateAfter;

private:
    void exitSignalSent() override { wakeUp.signal(); } // from this job, or from the job that runs it inline

    /** True when a download of the product is queued or running, and this is not its own verification: then we
        leave the product to it. */
    bool isBesideDownload() const;

    /** True when this job, or the pool job it runs inside, is asked to exit. */
    bool shouldStop() const;

    /** Verifies the product and sets its status and completion; returns the downloads to ask for afterwards. */
    std::vector<int> verify (product::Instance& product);

    /** Sets the product's queue state, unless a download holds the product in the queue. */
    void setQueueState (product::Instance& product, int state);

    juce::ThreadPoolJob* host = nullptr; // the pool job whose thread runs us inline while runJob runs
    juce::WaitableEvent wakeUp { true }; // stays signalled once a stop was asked for

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VerifyJob)
};
