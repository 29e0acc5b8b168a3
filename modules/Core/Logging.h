// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

namespace Talvo
{
class LoggingWindow;
struct LoggingWindowOptions;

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

        /** "%T: TAG - text" in local time; a level without a tag of its own gets three blanks. */
        juce::String toString() const;
    };

    ~Logging() override;

    /** The one instance, made on first use by whichever thread asks first. Null only while that very thread is
        still constructing it. The pointer stays valid until deleteInstance or shutdown: threads that may run then
        use the static log call, which deletion waits for. */
    static Logging* getInstance();

    /** Deletes the instance, and its window with it (so on the message thread once a window exists); a later log
        call makes a fresh, empty one. It waits for the log calls of other threads that are under way: they
        finish on the old instance or start on a new one. A pointer from getInstance must no longer be in use. */
    static void deleteInstance();

    /** Records a line; any thread, any time. The line is on disk (when a log file is open) before this returns,
        and lines of different threads never interleave. */
    static void log (const juce::String& text, int level);

    /** Starts this run's log file in the folder, named from the local start time, after deleting the oldest files
        below the folder so that at most three older ones remain. An empty File closes the log file. Any thread. */
    void setLogFolder (const juce::File& folder);

    /** A copy of every line of the run, in call order. Any thread. */
    juce::Array<Entry> getEntries() const;

    /** The support header: creator, program, time, computer, system, rights, processor, memory and displays,
        closed by a line of hyphens. Message thread (it asks the desktop for its displays). */
    juce::String getSystemInfo() const;

    /** The text of every older log file directly in the log folder, oldest first, each closed by a line of
        hyphens; the newest file (this run's own) is left out. Any thread. */
    juce::String getPreviousLogs() const;

    /** The support header, the older logs when a log file is open, and every line of this run. Message thread. */
    juce::String getSupportInfo() const;

    /** The one log window: the first call makes it (hidden) from the options, later calls return it and ignore
        them. The log owns the window and deletes it with itself. Message thread. */
    LoggingWindow* getOrCreateWindow (const LoggingWindowOptions& options);

    /** When not empty, the support information begins with a "Creator:" line holding it. */
    juce::String creator;

    /** The lowest level a log window lists; the log itself stores, writes and outputs every level. */
    int minimumLevel = 0;

private:
    Logging() = default;
    void handleAsyncUpdate() override;
    void logMessage (const juce::String& message) override;
    void append (const juce::String& text, int level);

    // Re-entrant, and held for each whole call: the file's line order is the entries' order.
    juce::CriticalSection lock;
    juce::Array<Entry> entries;
    juce::File logFolder;
    std::unique_ptr<juce::FileOutputStream> logFile;
    std::unique_ptr<LoggingWindow> window; // message thread only

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Logging)
};
} // namespace Talvo
