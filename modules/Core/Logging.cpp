// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/Logging.h"

#include <atomic>
#include <ctime>

namespace Talvo
{
namespace
{
    std::atomic<Logging*> instance { nullptr };
    juce::CriticalSection singletonLock;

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
} // namespace

juce::String Logging::Entry::toString() const
{
    const auto seconds = (std::time_t) time;
    std::tm local {};
    localtime_r (&seconds, &local);
    char clock[16] = {};
    std::strftime (clock, sizeof (clock), "%T", &local);
    return juce::String (clock) + ": " + tagFor (level) + " - " + text;
}

Logging::~Logging()
{
    Logging* self = this;
    instance.compare_exchange_strong (self, nullptr);
    cancelPendingUpdate();
}

Logging* Logging::getInstance()
{
    if (auto* existing = instance.load())
        return existing;

    const juce::ScopedLock sl (singletonLock);
    static thread_local bool constructing = false;
    if (instance.load() == nullptr && ! constructing)
    {
        constructing = true;
        instance = new Logging();
        constructing = false;
    }
    return instance.load();
}

void Logging::deleteInstance()
{
    const juce::ScopedLock sl (singletonLock);
    delete instance.exchange (nullptr);
}

void Logging::log (const juce::String& text, int level)
{
    if (auto* log = getInstance())
        log->append (text, level);
}

void Logging::append (const juce::String& text, int level)
{
    const juce::ScopedLock sl (lock);
    Entry entry { juce::Time::currentTimeMillis() / 1000, text, level };
    entries.add (entry);
    triggerAsyncUpdate();

    const auto line = entry.toString();
    if (logFile != nullptr)
    {
        logFile->writeText (line + "\r\n", false, false, nullptr);
        logFile->flush();
    }
    juce::Logger::outputDebugString (line);
}

void Logging::setLogFolder (const juce::File& folder)
{
    const juce::ScopedLock sl (lock);
    logFolder = folder;
    if (folder == juce::File())
    {
        logFile.reset();
        return;
    }
    folder.createDirectory();
    auto file = folder.getChildFile (juce::Time::getCurrentTime().toISO8601 (true).removeCharacters ("-:") + ".txt");
    logFile = std::make_unique<juce::FileOutputStream> (file, 16384);
}

juce::Array<Logging::Entry> Logging::getEntries() const
{
    const juce::ScopedLock sl (lock);
    return entries;
}

void Logging::handleAsyncUpdate() {}

void Logging::logMessage (const juce::String& message) { log (message, 2); }
} // namespace Talvo
