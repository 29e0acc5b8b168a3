// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductInstance.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

/** The file lists on their way to the message thread: how many per product (its updatingFileList flag is set while
    there is one) and the catalogue they were read for; and the cached copies of the lists on disk. Any thread,
    but for what says otherwise. */
class FileListsInFlight
{
public:
    /** The catalogue a list read now is meant for; a reset makes the next one. */
    int getGeneration() const { return generation.load(); }

    /** Counts one list of the product on its way and sets the product's updatingFileList flag. */
    void enter (int productId, product::Instance& product);

    /** Ends one list of the product on its way (applied or dropped); the last one clears the product's flag, when
        the record is given (it is not when it has gone). Wakes the waiters. */
    void leave (int productId, product::Instance* product);

    /** Forgets every list on its way and makes a new generation: a reset replaces the records they were for.
        Message thread. */
    void forgetAll();

    /** Waits until the product's updatingFileList flag is clear. On a pool thread it gives up, returning false,
        once the job running there is asked to stop. Job threads, never the message thread. */
    [[nodiscard]] bool waitUntilApplied (const product::Instance& product);

    /** Held while a product's file list is replaced (on the message thread), and by a job that reads the lists of
        products other than its own: those may be replaced under it otherwise. */
    [[nodiscard]] std::unique_lock<std::mutex> holdLists() const { return std::unique_lock<std::mutex> (listsLock); }

    /** The cached copy of the product's file list: "cache/products/<id>.json" in the data folder. */
    static juce::File getCacheFile (int productId);

    /** Keeps a service reply as the product's cached file list, without its "urls": compact JSON, replaced as a
        whole. A reply that is no JSON object is skipped silently, one nested too deeply with a log line; a failed
        write is logged. */
    static void writeCache (int productId, const juce::String& reply);

    /** The CRC-32C each file of the product was fetched or last read with, by its listed name: kept beside the
        cached file list ("cache/products/<id>.installed.json"), so that a later list that names another checksum
        for a file is known to need it, whatever its size and time say. */
    using InstalledChecksums = std::unordered_map<std::string, juce::int64>;

    /** The kept checksums; none when there is no readable copy. */
    static InstalledChecksums readInstalled (int productId);

    /** Keeps the product's known checksums, replacing the copy as a whole; with none, removes it. A failed write is
        logged. */
    static void writeInstalled (int productId, const std::vector<product::Filesystem::File>& files);

private:
    std::mutex lock;
    mutable std::mutex listsLock;
    std::condition_variable applied;
    std::map<int, int> inFlight;
    std::atomic<int> generation { 0 };
};
