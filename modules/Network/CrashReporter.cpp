// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/CrashReporter.h"
#include "Core/FolderWalk.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/SystemInfo.h"
#include "Core/ThreadStop.h"
#include "Network/CurlInputStream.h"
#include "Network/JsonReply.h"
#include "Network/native/MinidumpWriter.h"

#include <nlohmann/json.hpp>

#include <cstring>

namespace Talvo
{
namespace
{
    // Installs the crash handler that writes minidumps and, after a later start, sends the dumps
    // of this version to the upload address. startUpload arms a timer on the message thread, the
    // timer starts the reporter's thread, and run finds the dumps, zips and posts each one, then
    // hands the outcome back to the message thread. init has to come first, because the pass reads
    // the settings it stores without a lock. The request in progress is shared between threads:
    // requestLock guards the pointer to it, so that a stop can abort the upload.
    MinidumpWriter::FileVersion fileVersionOf (const juce::String& version)
    {
        const auto parts = juce::StringArray::fromTokens (version, ".", {});
        // An index past the last part gives an empty string and so 0: "2.5.7" becomes 2, 5, 7, 0.
        const auto part = [&parts] (int i) { return (juce::uint16) parts[i].getIntValue(); };
        return { part (0), part (1), part (2), part (3) };
    }

    /** Whether the file is a minidump with a module whose file version reads "major.minor.build" = version.
        Every location is checked against the file's size before it is read; a damaged dump is not selected. */
    bool dumpShowsVersion (const juce::File& file, const juce::String& version)
    {
        // 64-bit on purpose: a 32-bit count from the file times 108 would overflow 32 bits and
        // slip past the size checks.
        constexpr juce::uint64 moduleListStream = 4, moduleSize = 108;

        juce::MemoryMappedFile map (file, juce::MemoryMappedFile::readOnly);
        const auto* data = static_cast<const juce::uint8*> (map.getData());
        const auto size = (juce::uint64) map.getSize();
        // The order matters: a file that could not be mapped has no data, and the fixed header
        // must fit before its fields are read.
        if (data == nullptr || size < 32 || std::memcmp (data, "MDMP", 4) != 0)
            return false;

        const auto fits = [size] (juce::uint64 offset, juce::uint64 length) { return offset + length <= size; };
        const auto u32 = [data] (juce::uint64 offset) { return juce::ByteOrder::littleEndianInt (data + offset); };

        const juce::uint64 streams = u32 (8), directory = u32 (12);
        for (juce::uint64 i = 0; i < streams; ++i)
        {
            // Directory entries are 12 bytes: with the directory at 32, the third one starts at
            // 56. An absurd stream count does no harm, since the first entry outside the file ends
            // the search.
            const auto entry = directory + 12 * i;
            if (! fits (entry, 12))
                return false;
            if (u32 (entry) != moduleListStream)
                continue;

            const juce::uint64 list = u32 (entry + 8);
            if (! fits (list, 4))
                return false;
            const juce::uint64 count = u32 (list);
            if (! fits (list + 4, count * moduleSize))
                return false;

            for (juce::uint64 m = 0; m < count; ++m)
            {
                // The records follow the 4-byte count: for a list at 200, module 1 starts at 200 +
                // 4 + 108 = 312.
                const auto module = list + 4 + m * moduleSize;
                const juce::uint64 name = u32 (module + 20);
                // The name is not compared, but one that lies outside the file marks the dump as
                // damaged.
                if (! fits (name, 4) || ! fits (name + 4, u32 (name)))
                    return false;

                const auto mostSignificant = u32 (module + 32), leastSignificant = u32 (module + 36);
                // Each half-word is one number: 0x00020005 and 0x00070000 read "2.5.7". The fourth
                // number, the low half of the second word, is left out.
                const auto text = juce::String (mostSignificant >> 16) + "." + juce::String (mostSignificant & 0xffff)
                                  + "." + juce::String (leastSignificant >> 16);
                if (text == version)
                    return true;
            }
            return false;
        }
        return false;
    }

    juce::Time creationTimeOf (const juce::File& file)
    {
        // Nanoseconds to the milliseconds juce::Time counts in.
        return juce::Time (SystemInfo::getCreationTimeNs (file) / 1000000);
    }
} // namespace

CrashReporter::CrashReporter() : juce::Thread ("CrashReporter")
{
    // Without this registration exitSignalSent would not be called, and a stop would have to wait
    // for the network.
    addListener (this);
}

CrashReporter::~CrashReporter()
{
    stopTimer();
    // exitSignalSent aborts an upload in progress, so the thread ends long before the time-out.
    if (! stopThreadWithoutKilling (*this, 5000))
        Logging::log ("The crash reporter's thread was slow to stop", 4);
    // Only after the thread has stopped: the stop itself reaches exitSignalSent through this
    // registration.
    removeListener (this);
}

void CrashReporter::init (const juce::String& product, const juce::String& applicationName,
                          const juce::String& applicationVersion, const juce::File& dumpFolder, int user,
                          const juce::String& address)
{
    productId = product;
    appName = applicationName;
    version = applicationVersion;
    userId = user;
    uploadUrl = address;
    // An empty folder is added as an empty path, which findCrashDumps skips.
    dumpFolders.add (dumpFolder.getFullPathName());

    if (dumpFolder == juce::File())
        return;

    // Dumps hold the process's memory, the session among it: only the user may read them.
    (void) KnownFolders::createPrivateFolder (dumpFolder);

    const auto baseName = appName + " " + version + " " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    // The name is fixed at start-up, so its date is the day the program started, not the day it
    // crashed.
    const auto dumpFile = dumpFolder.getNonexistentChildFile (baseName, ".dmp", true);
    if (! MinidumpWriter::install (dumpFile, fileVersionOf (version)))
        Logging::log ("No crash dumps: the handler could not be installed for " + dumpFile.getFullPathName(), 3);
}

void CrashReporter::startUpload (int delayMs, juce::Time lastUpload, Completion onFinished)
{
    JUCE_ASSERT_MESSAGE_THREAD
    lastUploadTime = lastUpload;
    completion = std::move (onFinished);
    startTimer (delayMs);
}

void CrashReporter::timerCallback()
{
    // A juce::Timer repeats until it is stopped; one pass is wanted.
    stopTimer();
    startThread (juce::Thread::Priority::low);
}

void CrashReporter::run()
{
    // Starting from the given time means the reported time never moves backwards, even when
    // nothing is sent.
    auto newest = lastUploadTime;
    bool allUploaded = true;

    for (const auto& dump : findCrashDumps())
    {
        if (threadShouldExit())
            break;

        const auto created = creationTimeOf (dump);
        if (created <= lastUploadTime)
            continue;

        // The first failure ends the pass; the remaining dumps are not tried.
        if (! uploadCrashDump (dump))
        {
            allUploaded = false;
            break;
        }
        // The folder's order need not be the order of creation, hence the maximum.
        newest = std::max (newest, created);
    }

    // Asked to stop: the application is quitting, and nobody waits for the outcome.
    if (threadShouldExit())
        return;

    // The reporter may be destroyed before this message is delivered; the weak reference is then
    // null.
    juce::MessageManager::callAsync (
        [reporter = juce::WeakReference<CrashReporter> (this), allUploaded, newest]
        {
            if (reporter != nullptr && reporter->completion)
                reporter->completion (allUploaded, newest);
        });
}

void CrashReporter::exitSignalSent()
{
    // Runs on the thread that asks for the stop. The lock keeps the request alive during abort,
    // because send clears the pointer under it before the request goes out of scope.
    const juce::ScopedLock sl (requestLock);
    if (currentRequest != nullptr)
        currentRequest->abort();
}

juce::Array<juce::File> CrashReporter::findCrashDumps() const
{
    juce::Array<juce::File> dumps;
    for (const auto& folder : dumpFolders)
    {
        if (folder.isEmpty())
            continue;

        // The type and extension are tested first, so that only likely files are mapped and
        // parsed.
        for (const auto& entry : listFolder (pathOf (juce::File (folder))))
            if (const auto dump = fileAt (entry.path); dump && entry.type == EntryType::file
                                                       && dump->hasFileExtension ("dmp")
                                                       && dumpShowsVersion (*dump, version))
                dumps.add (*dump);
    }
    return dumps;
}

bool CrashReporter::uploadCrashDump (const juce::File& dump)
{
    // Counts as a failure: the pass ends at the first new dump and reports allUploaded as false.
    if (userId == 0)
        return false;

    Logging::log ("Uploading crash log: " + dump.getFullPathName(), 2);

    const auto zip =
        KnownFolders::temporary().getNonexistentChildFile (dump.getFileNameWithoutExtension(), ".zip", true);
    // The inner scope closes the output stream before send reads the archive.
    bool ok = false;
    {
        juce::ZipFile::Builder builder;
        builder.addFile (dump, 9, dump.getFileName());

        juce::FileOutputStream out (zip, 16384);
        if (out.failedToOpen())
        {
            Logging::log ("Could not create temp file: " + zip.getFullPathName(), 4);
        }
        else
        {
            // The archive holds the dump: as private as the dump itself.
            ok = KnownFolders::makeFilePrivate (zip) && builder.writeToStream (out, nullptr);
            // Up to 16384 bytes may still be buffered; a full disk may show only once they are
            // written, so the status is read after the flush.
            out.flush();
            ok = ok && out.getStatus().wasOk();
            if (! ok)
                Logging::log ("Could not write to temp file: " + zip.getFullPathName(), 4);
        }
    }

    ok = ok && send (zip);
    // Deleted whatever the outcome, so no copy of the dump stays in the temporary folder.
    zip.deleteFile();
    return ok;
}

bool CrashReporter::send (const juce::File& zip)
{
    // In a POST with a file these parameters travel as form fields in the body, not in the
    // address.
    const auto url = juce::URL (uploadUrl)
                         .withParameter ("product", productId)
                         .withParameter ("platform", "win")
                         .withParameter ("version", version)
                         .withParameter ("userID", juce::String (userId));

    CurlInputStream request (url, true);
    request.withConnectionTimeout (5000).withBodyLimit (replyLimit).withFileToUpload ("files", zip, "application/zip");
    {
        // Checked under the lock exitSignalSent takes: either it sees this request, or we see the stop.
        const juce::ScopedLock sl (requestLock);
        if (threadShouldExit())
            return false;
        currentRequest = &request;
    }

    juce::MemoryBlock reply;
    if (request.connect())
        request.readIntoMemoryBlock (reply);
    const bool failed = request.hasFailed();
    {
        const juce::ScopedLock sl (requestLock);
        // Cleared before the local request is destroyed, or a later stop would abort an object
        // that is gone.
        currentRequest = nullptr;
    }

    if (failed)
    {
        Logging::log ("Crash log upload failed: " + request.getErrorText(), 4);
        return false;
    }
    // The HTTP status is not consulted; the body alone decides.
    return isSuccessReply ({ static_cast<const char*> (reply.getData()), reply.getSize() });
}

bool CrashReporter::isSuccessReply (std::string_view reply)
{
    const auto answer = parseJsonReply (reply.data(), reply.size(), "a reply from the crash-report service");
    if (! answer.is_object())
        return false;
    const auto status = answer.find ("status");
    // The type is checked before the comparison, and the match is exact: "Success" fails.
    return status != answer.end() && status->is_string() && *status == "success";
}
} // namespace Talvo
