// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

/** The pictures that could not be drawn (refused, undecodable, drawing nothing, or killing the renderer), known by
    their contents, so that no reader draws them again, in this run or the next: a picture from the network that took
    the renderer its whole deadline to fail costs that once, not once per start. The same picture in another file is
    known; a file written anew with other contents is tried again. The icons, the family header and the avatar share
    one memory, shared(), read from its file once and kept until the program ends: a look-up is a search in memory and
    a look at the file's size and date, which tell whether another memory wrote to it since (it is then read again).

    A picture is known by the first half of its contents' SHA-256. The memory keeps the maxKept remembered last, in
    "cache/picture-failures" of the data folder: a line per change, "+" and the digest for a failure remembered, "-"
    for one forgotten, appended as it happens, so that remembering one costs the same however many are kept; the file
    is written anew, whole and in one step, once it holds more than twice the lines it needs.

    Any thread. remember and forget write the file at once: call them off the message thread. */
class PictureFailures
{
public:
    /** The digest a picture is known by: 32 hexadecimal digits. Any thread. */
    static std::string digestOf (const void* data, size_t size);
    static std::string digestOf (const juce::MemoryBlock& bytes) { return digestOf (bytes.getData(), bytes.getSize()); }

    /** True when the picture of the digest failed before. */
    bool hasFailed (const std::string& digest);

    /** Remembers the picture of the digest as one that cannot be drawn. */
    void remember (const std::string& digest);

    /** Forgets the picture's failure, if one was remembered: it was drawn. */
    void forget (const std::string& digest);

    /** The memory of the process, made on first use and kept until the program ends. Any thread. */
    static PictureFailures& shared();

    /** The file the failures are kept in: "cache/picture-failures" of the data folder. */
    static juce::File storeFile();

    /** The most failures kept; the oldest go first. Each takes a few dozen bytes in memory and on disk. */
    static constexpr size_t maxKept = 10000;

private:
    void loadIfNeededLocked();
    void addLocked (const std::string& digest);
    bool appendLocked (char change, const std::string& digest);
    void rewriteLocked();

    /** What tells one state of the file from another: its size and when it was last written. */
    struct Stamp
    {
        juce::int64 size = 0, writtenMs = 0;
        bool operator== (const Stamp& other) const { return size == other.size && writtenMs == other.writtenMs; }
    };
    static Stamp stampOf (const juce::File& file);

    std::mutex lock;
    juce::File loadedFrom; // the data folder moves with HOME (each test has its own): read again when it did
    Stamp loadedStamp;     // the file as this memory last read or wrote it: read again when another wrote to it
    std::unordered_map<std::string, juce::uint64> orderOf; // digest -> when it was remembered
    std::map<juce::uint64, std::string> byOrder;           // oldest first
    juce::uint64 lastOrder = 0;
    size_t lines = 0; // in the file
};
