// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <string>

/** The cached pictures that could not be drawn (refused, undecodable, or drawing nothing), each with the modification
    time and size it had then, kept in "cache/picture-failures.json" of the data folder so that the next start skips
    them: a picture from the network that took the reader its whole budget to refuse costs that once per file, not
    once per start. A file written anew (another time or size) is tried again. The icon loader and the family header
    share one memory: hold it through a juce::SharedResourcePointer.

    Any thread. remember and forget write the file at once, replacing it as one step: call them off the message
    thread. */
class PictureFailures
{
public:
    /** True when the file failed before and has not changed since. A missing file has not failed. */
    bool hasFailed (const juce::File& file);

    /** Remembers the file, as it is now, as one that cannot be drawn. */
    void remember (const juce::File& file);

    /** Forgets the file's failure, if one was remembered: it was drawn. */
    void forget (const juce::File& file);

    /** The file the failures are kept in: "cache/picture-failures.json" of the data folder. */
    static juce::File storeFile();

    /** The most failures kept; the oldest go first. Each is a few dozen bytes. */
    static constexpr size_t maxKept = 256;

private:
    struct Failure
    {
        juce::int64 modified = 0; // milliseconds since 1970
        juce::int64 size = 0;
        juce::int64 order = 0; // when it was remembered, in order of remembering
    };

    void loadIfNeededLocked();
    void saveLocked() const;

    std::mutex lock;
    juce::File loadedFrom; // the data folder moves with HOME (each test has its own): read again when it did
    std::map<std::string, Failure> failures; // by file name within the picture cache
    juce::int64 lastOrder = 0;
};
