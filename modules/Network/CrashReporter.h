// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <string_view>

namespace Talvo
{
class CurlInputStream;

/** Writes a minidump when the process dies of a fatal signal, and on a later start uploads the dumps of the
    application's version, zipped, to the crash-report endpoint.

    Which dumps were sent is remembered by the creation time of the newest one uploaded: the owner stores the time
    the completion reports and hands it back at the next start. Dumps are never deleted here.

    One upload pass runs per startUpload, on the reporter's own thread ("CrashReporter"). Stopping the thread (the
    destructor does) aborts an upload in progress, so it never waits for the network. */
class CrashReporter : public juce::Thread, private juce::Timer, private juce::Thread::Listener
{
public:
    /** Called on the message thread after a pass: whether every selected dump was uploaded, and the newest
        creation time among the uploaded ones (the given last upload time when none was newer). */
    using Completion = std::function<void (bool allUploaded, juce::Time newestUploaded)>;

    CrashReporter();
    ~CrashReporter() override;

    /** Stores the settings, makes the dump folder (private to the user) and installs the crash handler, which will
        write "<applicationName> <version> <date>.dmp" there (numbered "(2)", "(3)"… when the day already has one).
        An empty dump folder installs no handler. The version is "major.minor.build"; the running executable's
        module record carries it, as a Windows executable's version resource would. A user id of 0 disables
        every upload. Message thread; once at start-up. */
    void init (const juce::String& productId, const juce::String& applicationName, const juce::String& version,
               const juce::File& dumpFolder, int userId, const juce::String& uploadUrl);

    /** Starts the upload pass after the delay; dumps made at or before lastUploadTime are not sent again.
        Message thread; once, after init. */
    void startUpload (int delayMs, juce::Time lastUploadTime, Completion completion);

    /** The "*.dmp" files directly in the dump folders whose module list shows the version given to init, in the
        order the folders list them. Any thread. */
    juce::Array<juce::File> findCrashDumps() const;

    /** True when the crash-report service's reply says "success". Anything else (not JSON, nested too deeply,
        another status) is a failure; any text is safe to pass. Any thread. */
    static bool isSuccessReply (std::string_view reply);

    /** The most bytes of a reply to an upload that are read. */
    static constexpr juce::int64 replyLimit = 1 << 20;

private:
    void timerCallback() override;
    void run() override;
    void exitSignalSent() override;

    [[nodiscard]] bool uploadCrashDump (const juce::File& dump);
    [[nodiscard]] bool send (const juce::File& zip);

    Completion completion;
    juce::Time lastUploadTime;
    juce::String productId, appName, version, uploadUrl;
    int userId = 0;
    juce::StringArray dumpFolders;

    juce::CriticalSection requestLock;
    CurlInputStream* currentRequest = nullptr; // the upload in progress, for exitSignalSent to abort

    JUCE_DECLARE_WEAK_REFERENCEABLE (CrashReporter)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrashReporter)
};
} // namespace Talvo
