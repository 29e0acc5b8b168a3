// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

namespace Talvo
{
/** The process-wide log. Any thread records a line with Logging::log (text, level): levels 0 debug, 1 plain,
    2 information, 3 warning, 4 error. Every line is kept in memory, written to this run's log file once a
    log folder is named, and sent to the debugger output. */
class Logging : public juce::AsyncUpdater, public juce::DeletedAtShutdown, public juce::Logger
{
public:
    struct Entry
    {
        juce::int64 time = 0; // whole seconds since 1970
        juce::String text;
        int level = 0;

        /** "%T: TAG - text" in local time. */
        juce::String toString() const;
    };

    ~Logging() override;

    /** The one instance, made on first use. */
    static Logging* getInstance();

    /** Deletes the instance; a later log call makes a fresh one. */
    static void deleteInstance();

    /** Records a line; any thread, any time. */
    static void log (const juce::String& text, int level);

    /** Starts this run's log file in the folder (rotating older files); an empty File closes the file. */
    void setLogFolder (const juce::File& folder);

    juce::Array<Entry> getEntries() const;

    juce::String creator;
    int minimumLevel = 0;

private:
    Logging() = default;
    void handleAsyncUpdate() override;
    void logMessage (const juce::String& message) override;
    void append (const juce::String& text, int level);

    juce::CriticalSection lock;
    juce::Array<Entry> entries;
    juce::File logFolder;
    std::unique_ptr<juce::FileOutputStream> logFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Logging)
};
} // namespace Talvo
