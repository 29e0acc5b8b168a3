// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FileUtilities.h"
#include "Core/FolderWalk.h"
#include "Core/Logging.h"
#include "Core/LoggingWindow.h"

#include "Core/SystemInfo.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>

namespace Talvo
{
namespace
{
    std::atomic<Logging*> instance { nullptr };

    // Made on first use, so that a line logged while other static data is being initialised finds it ready.
    juce::CriticalSection& singletonLock()
    {
        static juce::CriticalSection lock;
        return lock;
    }

    // Held for reading by every static log call for as long as it uses the instance, and for writing while the
    // instance is deleted (by deleteInstance or at shutdown): the log never goes while another thread is inside it.
    // A thread that holds it for writing may still read, so a line logged while the log is being deleted (by its
    // window, say) cannot deadlock.
    juce::ReadWriteLock& lifetimeLock()
    {
        static juce::ReadWriteLock lock;
        return lock;
    }

    // Guarded by the singleton lock, which the constructing thread holds: no other thread can see it set.
    bool isConstructing = false;

    constexpr int olderLogsKept = 3;
    constexpr const char* lineEnd = "\r\n";

    juce::String separator()
    {
        return juce::String::repeatedString ("-", 78) + "\r\n\r\n";
    }

    const char* tagFor (int level)
    {
        switch (level)
        {
            case 0: return "DLOG";
            case 1: return "LOG ";
            case 2: return "INFO";
            case 3: return "WARN";
            case 4: return "ERR ";
            default: return "   ";
        }
    }

    /** The files, oldest first by the time they were made. */
    juce::Array<juce::File> filesByCreationTime (const juce::File& folder, bool searchSubfolders)
    {
        std::vector<std::pair<juce::int64, juce::File>> stamped;
        (void) walkFolder (pathOf (folder),
                           [&] (const FolderEntry& entry)
                           {
                               if (const auto f = fileAt (entry.path); f && entry.type == EntryType::file)
                                   stamped.emplace_back (SystemInfo::getCreationTimeNs (*f), *f);
                               return searchSubfolders ? WalkStep::carryOn : WalkStep::skipChildren;
                           });
        std::stable_sort (stamped.begin(), stamped.end(),
                          [] (const auto& a, const auto& b) { return a.first < b.first; });

        juce::Array<juce::File> sorted;
        for (const auto& [stamp, f] : stamped)
            sorted.add (f);
        return sorted;
    }

    juce::String field (const char* label, const juce::String& value)
    {
        return juce::String (label).paddedRight (' ', 11) + value + lineEnd;
    }
} // namespace

juce::String Logging::Entry::toString() const
{
    return juce::Time (time * 1000).formatted ("%T") + ": " + tagFor (level) + " - " + text;
}

Logging::~Logging()
{
    const juce::ScopedWriteLock sl (lifetimeLock());
    window.reset(); // first: its destructor saves its place while everything else is still here
    Logging* self = this;
    instance.compare_exchange_strong (self, nullptr);
    cancelPendingUpdate();
}

Logging* Logging::getInstance()
{
    if (auto* existing = instance.load())
        return existing;

    const juce::ScopedLock sl (singletonLock());
    if (instance.load() == nullptr)
    {
        // Asked again by the constructor's own thread: there is no instance to give yet.
        if (isConstructing)
            return nullptr;

        isConstructing = true;
        instance = new Logging();
        isConstructing = false;
    }
    return instance.load();
}

void Logging::deleteInstance()
{
    const juce::ScopedWriteLock lifetime (lifetimeLock());
    const juce::ScopedLock sl (singletonLock());
    delete instance.exchange (nullptr);
}

void Logging::log (const juce::String& text, int level)
{
    const juce::ScopedReadLock sl (lifetimeLock());
    if (auto* log = getInstance())
        log->append (text, level);
}

void Logging::append (const juce::String& text, int level)
{
    const juce::ScopedLock sl (lock);
    const Entry entry { juce::Time::currentTimeMillis() / 1000, text, level };
    entries.add (entry);
    triggerAsyncUpdate();

    const auto line = entry.toString();
    if (logFile != nullptr)
    {
        // The stream has no buffer: each line is handed to the system as it is logged, so a crash of the program
        // loses none. No sync to the disk per line: it stalled the window for as long as a busy disk took.
        logFile->writeText (line + lineEnd, false, false, nullptr);
    }
    juce::Logger::outputDebugString (line);
}

void Logging::setLogFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);
    if (folder == juce::File())
    {
        logFile.reset();
    }
    else
    {
        (void) createFolder (folder);

        auto older = filesByCreationTime (folder, true);
        while (older.size() > olderLogsKept)
        {
            older.getFirst().deleteFile(); // one that cannot go stays, and more older logs remain
            older.remove (0);
        }

        const auto name = juce::Time::getCurrentTime().toISO8601 (false) + ".txt";
        auto stream = std::make_unique<juce::FileOutputStream> (folder.getChildFile (name), 0);
        std::swap (logFile, stream);
    }
    logFolder = folder;
}

juce::Array<Logging::Entry> Logging::getEntries() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

juce::String Logging::getSystemInfo() const
{
    using juce::SystemStats;

    juce::String info;
    if (creator.isNotEmpty())
        info << field ("Creator:", creator);
    info << field ("Location:", juce::File::getSpecialLocation (juce::File::currentApplicationFile).getFullPathName())
         << field ("Timestamp:", juce::Time::getCurrentTime().toString (true, true, true, true)) << lineEnd
         << field ("Computer:", SystemStats::getComputerName()) << field ("OS:", SystemStats::getOperatingSystemName())
         << field ("Device:", (SystemStats::getDeviceManufacturer() + " " + SystemStats::getDeviceDescription()).trim())
         << field ("Admin:", SystemInfo::isAdministrator() ? "Yes" : "No") << lineEnd
         << field ("CPU:", SystemStats::getCpuVendor() + " " + SystemStats::getCpuModel() + " "
                               + juce::String (SystemStats::getCpuSpeedInMegahertz()) + " MHz")
         << field ("Cores:",
                   juce::String (SystemStats::getNumPhysicalCpus()) + " / " + juce::String (SystemStats::getNumCpus()))
         << field ("Memory:",
                   juce::String (juce::roundToInt (SystemStats::getMemorySizeInMegabytes() / 1024.0)) + " GB");

    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        info << juce::String::formatted (
            "Display:   %d x %d @ %d%%", juce::roundToInt (display.totalArea.getWidth() * display.scale),
            juce::roundToInt (display.totalArea.getHeight() * display.scale), juce::roundToInt (display.scale * 100.0))
             << lineEnd;

    return info + separator();
}

juce::String Logging::getPreviousLogs() const
{
    juce::File folder;
    {
        const juce::ScopedLock sl (lock);
        folder = logFolder;
    }

    const auto files = filesByCreationTime (folder, false);
    juce::String text;
    for (int i = 0; i < files.size() - 1; ++i)
        text << files.getReference (i).loadFileAsString() << separator();
    return text;
}

juce::String Logging::getSupportInfo() const
{
    auto info = getSystemInfo();

    bool hasLogFile = false;
    {
        const juce::ScopedLock sl (lock);
        hasLogFile = logFile != nullptr;
    }
    if (hasLogFile)
        info << getPreviousLogs();

    for (const auto& entry : getEntries())
        info << entry.toString() << lineEnd;
    return info;
}

LoggingWindow* Logging::getOrCreateWindow (const LoggingWindowOptions& options)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (window == nullptr)
        window.reset (new LoggingWindow (*this, options)); // its constructor is private to the log
    return window.get();
}

void Logging::handleAsyncUpdate()
{
    // Any number of lines logged since the last turn of the message loop end up here once.
    if (window != nullptr)
        window->refresh();
}

void Logging::logMessage (const juce::String& message)
{
    log (message, 2);
}
} // namespace Talvo
