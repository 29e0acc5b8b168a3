// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductInstance.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Talvo
{
class MultiplexedCurl;
} // namespace Talvo

/** The download queue's entries under their lock, the download session and batch they belong to, and the tasks
    that hold back the automatic updates. The product manager keeps the products' queue states and session marks
    in step with the entries by changing them under the same lock (Access).

    The lock is not recursive: nothing done while it is held calls listeners or takes it again. Lock order: the
    queue lock first; a pool's lock and the job registry's (a removal is queued under it), the removals' and the
    placeholders' (a verification checks them under it) come after it, and nothing holding one of those takes the
    queue lock. */
class DownloadQueue
{
public:
    /** One entry of the queue. It names the product by id: a catalogue reset replaces the records. */
    struct Entry
    {
        int productId = 0;
        int kind = product::QueueEntryKind::download;
    };

    DownloadQueue();
    ~DownloadQueue();

    //==============================================================================
    /** The entries with the lock held for as long as this lives: what the holder reads and changes meanwhile, in
        the queue and in the products, is one step for every other thread. */
    class Access
    {
    public:
        int size() const { return (int) entries.size(); }
        bool isEmpty() const { return entries.empty(); }

        /** The index of the product's first entry, -1 when it has none. */
        int indexOf (int productId) const;

        /** True when a download holds the product in the queue: its queue state is the download's then. */
        bool holdsDownload (int productId) const;

        void add (Entry entry) { entries.push_back (entry); }

        /** Removes the product's first entry of the kind, when there is one. */
        void remove (int productId, int kind);

        /** Empties the queue, releasing its storage; the former entries, in their order. */
        std::vector<Entry> takeAll();

    private:
        friend class DownloadQueue;
        Access (std::mutex& mutex, std::vector<Entry>& queueEntries) : guard (mutex), entries (queueEntries) {}

        std::unique_lock<std::mutex> guard;
        std::vector<Entry>& entries;
    };

    /** Takes the lock. Any thread. */
    Access lock() { return { mutex, entries }; }

    //==============================================================================
    // Queries; each holds the lock for its run. Any thread.

    int size() const;
    /** The index of the product's first entry, -1 when it has none. */
    int indexOf (int productId) const;
    /** True when the product's first entry is a deep verification. */
    bool isVerifying (int productId) const;
    bool holdsDownload (int productId) const;
    /** True when an entry passes the predicate, which runs under the lock. */
    bool anyEntry (const std::function<bool (const Entry&)>& predicate) const;
    /** A copy of the entries, in their order. */
    std::vector<Entry> getEntries() const;

    //==============================================================================
    // The download session: the files a batch of downloads fetches carry its number.

    /** The session the files of the running batch are marked with. Any thread. */
    int getSessionNumber() const { return sessionNumber; }

    /** Ends the session once the queue has emptied after at least one product finished. Message thread. */
    void beginNextSession() { ++sessionNumber; }

    /** The sum of the value over the files of every product that carry the current session number, under the
        lock (the marks change under it). */
    juce::int64 sumSessionFiles (const std::unordered_map<int, product::Instance>& products,
                                 const std::function<juce::int64 (const product::Filesystem::File&)>& value) const;

    /** The transfers of the running batch, made with the connection count when there are none. Only the download
        pool's thread uses them, and the message thread while that pool is idle. */
    Talvo::MultiplexedCurl& getBatchTransfers (int connections);

    /** Lets the batch's transfers go: the next download starts afresh. */
    void endBatch();

    //==============================================================================
    // Tasks that hold back the automatic updates. Any thread.

    void addPendingTask() { ++pendingTasks; }

    /** Takes a pending task back (never below none); true when it took back the last one. */
    [[nodiscard]] bool pendingTaskDone();

    int getPendingTasks() const { return pendingTasks.load(); }

private:
    mutable std::mutex mutex;
    std::vector<Entry> entries;
    std::atomic<int> sessionNumber { 1 };
    std::unique_ptr<Talvo::MultiplexedCurl> batchTransfers;
    std::atomic<int> pendingTasks { 0 };

    JUCE_DECLARE_NON_COPYABLE (DownloadQueue)
};
