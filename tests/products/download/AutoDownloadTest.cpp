// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ServiceTestBase.h"
#include "products/ProductTestSupport.h"

#include "Network/CurlManager.h"
#include "Network/DownloadManager.h"
#include "products/ProductActions.h"
#include "support/ReferenceService.h"

using namespace ProductTests;
using TestSupport::waitUntil;

/** A signed-in product manager whose Pellar and Corvane libraries lie in the sandbox, against the reference
    service's demo account. */
class AutoDownloads : public TestSupport::WithReferenceService<ManagerTest>
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        // Resetting the service also ends its sessions, so this has to come before the sign-in at
        // the end of the set-up.
        ASSERT_TRUE (service.resetControl());

        for (const juce::String family : { "Pellar", "Corvane" })
        {
            // Both library folders are saved to the family settings before start(), so that the
            // manager begins with libraries inside the sandbox.
            auto familySettingsFile = familySettings (family);
            familySettingsFile.set ("/library_folder", library (family).getFullPathName());
            ASSERT_TRUE (familySettingsFile.save());
        }
        // The demo files go into these subfolders, which must exist beforehand: a download whose
        // folder is missing is not written.
        ASSERT_TRUE (library ("Pellar").getChildFile ("Skins").createDirectory());
        ASSERT_TRUE (library ("Corvane").getChildFile ("Tunings").createDirectory());

        start();
        // A failed ASSERT in a helper leaves only that helper; this wrapper ends the set-up as
        // well.
        ASSERT_NO_FATAL_FAILURE (signInAsDemo (*login));
    }

    juce::String root() const override { return service.rootAddress(); }

    // Builds the path only and creates nothing: "Pellar" gives Libraries/Pellar below the sandbox
    // root.
    juce::File library (const juce::String& family) const
    {
        return sandbox.root().getChildFile ("Libraries/" + family);
    }

    /** Loads the catalogue as the application does and waits until its reply was loaded. */
    [[nodiscard]] bool load()
    {
        manager->reset();
        manager->stop();
        // Cleared after the reset and before the refresh, so that a dataLoaded left from an
        // earlier load cannot satisfy the wait below.
        recorder.actions.clear();
        manager->refreshProducts();
        // True tells only that the catalogue has arrived. Its automatic downloads may still be
        // running, so each test goes on to wait for files, log lines or completed requests.
        return waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000);
    }

    /** The next catalogue reply is the Pellar family alone with these automatic downloads ({NAME, URL} pairs). */
    static void serveCatalogue (const std::vector<std::pair<juce::String, juce::String>>& downloads)
    {
        juce::Array<juce::var> list;
        for (const auto& [name, url] : downloads)
        {
            // The var made from the entry shares ownership by reference count, so nothing here
            // deletes it.
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("NAME", name);
            entry->setProperty ("URL", url);
            list.add (juce::var (entry));
        }
        // The list is serialised rather than pasted in as text, so the backslashes in a name are
        // escaped and reach the manager unchanged.
        const auto catalogue = R"({"families": ["PELLAR"], "familyNames": {"PELLAR": "Pellar"},
                                   "categories": {"PELLAR": []}, "data": {"PELLAR": {}}, "auto-downloads": )"
                               + juce::JSON::toString (list) + "}";
        // A failure here returns from this function alone; the calling test is marked as failed
        // but goes on.
        ASSERT_TRUE (service.serveBody ("/products/owned/", catalogue));
    }

    /** The body the service sends for the path, fetched apart from the product manager. */
    static juce::MemoryBlock bodyOf (const juce::String& path)
    {
        Talvo::DownloadManager downloads (10000, 10000);
        auto result = downloads.blockingDownload (juce::URL (service.rootAddress() + path));
        EXPECT_TRUE (result.ok) << path;
        return result.data;
    }

    // The result of the read is dropped on purpose: a missing file gives an empty block, which
    // then differs from the expected body in the caller's comparison.
    static juce::MemoryBlock contentOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        (void) file.loadFileAsData (data);
        return data;
    }

    /** How many requests for paths matching the pattern the service has answered to the end. */
    static int completedRequests (const juce::String& pattern)
    {
        int n = 0;
        const auto log = service.requestLog (pattern);
        // Requests still being answered are in the log too but add 0, so the count rises only when
        // a reply is through.
        for (int i = 0; i < log["requests"].size(); ++i)
            n += (bool) log["requests"][i]["completed"] ? 1 : 0;
        return n;
    }
};

TEST_F (AutoDownloads, DemoFilesLandInTheirFamiliesLibraries)
{
    ASSERT_TRUE (load());

    const auto skin = library ("Pellar").getChildFile ("Skins/Pellar Default.skin");
    const auto tuning = library ("Corvane").getChildFile ("Tunings/Just Intonation.tun");
    // Loading the catalogue does not wait for the downloads, so the files are polled for before
    // anything is compared.
    ASSERT_TRUE (waitUntil ([&] { return skin.existsAsFile() && tuning.existsAsFile(); }, 20000));

    // Public files: the account's cookie stays at home.
    const auto log = service.requestLog ("/auto/*");
    // Fatal, because the loop indexes two entries. The log is read before bodyOf(), whose own
    // requests go to the same service and match this pattern too.
    ASSERT_EQ (log["requests"].size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (log["requests"][i]["method"].toString(), "GET");
        EXPECT_FALSE (juce::JSON::toString (log["requests"][i]["headers"]).contains ("lumora_session="));
    }

    EXPECT_EQ (contentOf (skin), bodyOf ("/auto/pellar/Pellar%20Default.skin"));
    EXPECT_EQ (contentOf (tuning), bodyOf ("/auto/corvane/Just%20Intonation.tun"));
}

TEST_F (AutoDownloads, OnlyNamesThatResolveIntoAnExistingFolderAreWritten)
{
    struct Case
    {
        const char* name;
        const char* written; // where the file must land, below the sandbox ("" for nowhere)
        const char* refusal; // the resolver's reason, when it refuses the name
    };
    // A case with neither a target nor a refusal, like the last, has a name that resolves but a
    // folder that does not exist.
    const Case cases[] = {
        { "$pellar$/Skins/Plain.skin", "Libraries/Pellar/Skins/Plain.skin", nullptr },
        { "$pellar$\\Skins\\Backslashes.skin", "Libraries/Pellar/Skins/Backslashes.skin", nullptr },
        { "$pellar$/../Escaped.skin", "", "\"..\"" },
        { "$pellar$/Skins/../../../Escaped.skin", "", "\"..\"" },
        { "$nowhere$/Skins/Unknown.skin", "", "unknown placeholder" },
        { "Skins/NoPlaceholder.skin", "", "no placeholder at its start" },
        { "$pellar$/Missing Folder/NotWritten.skin", "", nullptr },
    };

    std::vector<std::pair<juce::String, juce::String>> downloads;
    // Each case gets an address of its own, from 1000 for the first to 1006 for the last, and the
    // check below fetches the same address again to compare.
    for (size_t i = 0; i < std::size (cases); ++i)
        downloads.emplace_back (cases[i].name, service.rootAddress() + "/_test/bytes/" + juce::String (1000 + i));
    serveCatalogue (downloads);

    // Four refused names and one missing folder make five of the seven cases. The wait below
    // compares for equality, so a new failing case has to raise this number.
    const int refused = 5; // every case that writes nothing logs its failed write once
    ASSERT_TRUE (load());
    ASSERT_TRUE (waitUntil ([&] { return logLinesWith ("Write failed: ") == refused; }, 20000));
    ASSERT_TRUE (waitUntil (
        [&]
        {
            return library ("Pellar").getChildFile ("Skins/Backslashes.skin").existsAsFile()
                   && library ("Pellar").getChildFile ("Skins/Plain.skin").existsAsFile();
        },
        20000));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.name);
        if (*c.written != 0)
        {
            EXPECT_EQ (contentOf (sandbox.root().getChildFile (c.written)),
                       bodyOf ("/_test/bytes/" + juce::String (1000 + i)));
        }
        // For the third case the line looked for is: refused (".."): $pellar$/../Escaped.skin
        if (c.refusal != nullptr)
        {
            EXPECT_EQ (logLinesWith ("refused (" + juce::String (c.refusal) + "): " + c.name), 1);
        }
    }

    // Nothing outside the libraries, and the missing folder was not made.
    EXPECT_TRUE (sandbox.find ("Escaped.skin").isEmpty());
    EXPECT_TRUE (sandbox.find ("*Unknown.skin").isEmpty());
    EXPECT_TRUE (sandbox.find ("NoPlaceholder.skin").isEmpty());
    EXPECT_FALSE (library ("Pellar").getChildFile ("Missing Folder").exists());
    // This name did resolve, so the failure line carries its full path.
    EXPECT_EQ (logLinesWith ("Write failed: "
                             + library ("Pellar").getChildFile ("Missing Folder/NotWritten.skin").getFullPathName()
                             + ". Folder does not exist or is not writeable."),
               1);
    // A refused name leaves the path empty, hence nothing between the colon and the full stop.
    // These four and the line above add up to the five awaited earlier.
    EXPECT_EQ (logLinesWith ("Write failed: . Folder does not exist or is not writeable."), 4);
}

TEST_F (AutoDownloads, ATransferCutOffLeavesTheOldFileWhole)
{
    const auto skin = library ("Pellar").getChildFile ("Skins/Kept.skin");
    ASSERT_TRUE (skin.replaceWithText ("the skin the user has"));

    // Scripted before load(), which sets the download off.
    ASSERT_TRUE (service.scriptFault ("/_test/bytes/200000", "reset=100000"));
    serveCatalogue ({ { "$pellar$/Skins/Kept.skin", service.rootAddress() + "/_test/bytes/200000" } });
    ASSERT_TRUE (load());

    // Waiting for the logged failure proves that the transfer was tried and has ended; without it
    // the checks below could pass before anything had happened.
    ASSERT_TRUE (waitUntil ([] { return logLinesWith ("Failed to download: ") == 1; }, 20000));
    EXPECT_EQ (skin.loadFileAsString(), "the skin the user has");
    // SetUp made the folder empty, so the one entry is Kept.skin itself; a leftover of the
    // transfer would make it two.
    EXPECT_EQ (library ("Pellar").getChildFile ("Skins").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "no partial file beside it";
    // The transfer failed before there was anything to put in place, so no write failure is
    // logged.
    EXPECT_EQ (logLinesWith ("Write failed: "), 0);
}

TEST_F (AutoDownloads, ANewLibraryFolderFetchesEveryFileAgain)
{
    ASSERT_TRUE (load());
    // Both first downloads must be through before the folder changes, or the count of four below
    // could not be split into two rounds of two.
    ASSERT_TRUE (waitUntil ([] { return completedRequests ("/auto/*") == 2; }, 20000));
    const auto oldSkin = library ("Pellar").getChildFile ("Skins/Pellar Default.skin");
    // A reply sent in full is not yet a file on disk, so this is waited for separately.
    ASSERT_TRUE (waitUntil ([&] { return oldSkin.existsAsFile(); }, 20000));

    const auto moved = sandbox.root().getChildFile ("Moved/Pellar");
    // The new library needs its Skins folder too, since the download would not create it.
    ASSERT_TRUE (moved.getChildFile ("Skins").createDirectory());
    manager->setLibraryFolder ("Pellar", moved, false);

    // Both again, also the one outside the Pellar library; the skin lands in the new folder.
    const auto newSkin = moved.getChildFile ("Skins/Pellar Default.skin");
    ASSERT_TRUE (waitUntil ([&] { return newSkin.existsAsFile() && completedRequests ("/auto/*") == 4; }, 20000));
    // The old skin is still read from its former place, so this also relies on the move leaving it
    // there.
    EXPECT_EQ (contentOf (newSkin), contentOf (oldSkin));
    // One request from the first load and one after the change, although Corvane's own folder
    // stayed the same.
    EXPECT_EQ (completedRequests ("/auto/corvane/*"), 2);
}
