// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/migrations/MigrationTestSupport.h"

#include "products/folders/UserContentCopy.h"

using namespace MigrationTests;

// Runs copyLegacyUserContent on a data folder and checks that files below subfolders with
// 32-character names are copied up into it, by looking at the files, the log and the
// "/movedUserContent" setting. Each test lays out its tree first and calls second, because the
// first call sets that flag and a later call with the same settings copies nothing.
class UserContentCopy : public FolderTest
{
protected:
    juce::File data() const { return folder ("data"); }

    // The default length makes a name that counts as a key folder; other lengths give near misses.
    static juce::String key (char c, int length = 32)
    {
        return juce::String::repeatedString (juce::String::charToString (c), length);
    }

    // The time is set after the text, since writing the file would replace it with the current
    // time.
    static juce::File makeFileAt (const juce::File& file, const juce::String& text, juce::Time time)
    {
        makeFile (file, text);
        EXPECT_TRUE (file.setLastModificationTime (time));
        return file;
    }

    Talvo::JsonFile settings { folder ("settings.json") };
};

TEST_F (UserContentCopy, FilesOfKeyFoldersAreCopiedUpOnce)
{
    makeFile (data().getChildFile (key ('a') + "/a/b.json"), "b");
    makeFile (data().getChildFile (key ('a') + "/.hidden"), "hidden");
    // One character too few and one too many: only a name of exactly 32 characters counts.
    makeFile (data().getChildFile (key ('b', 31) + "/short.txt"));
    makeFile (data().getChildFile (key ('c', 33) + "/long.txt"));
    makeFile (data().getChildFile ("log/x.log"));

    copyLegacyUserContent (settings, data());

    EXPECT_EQ (data().getChildFile ("a/b.json").loadFileAsString(), "b");
    EXPECT_EQ (data().getChildFile (".hidden").loadFileAsString(), "hidden");
    EXPECT_FALSE (data().getChildFile ("short.txt").exists());
    EXPECT_FALSE (data().getChildFile ("long.txt").exists());
    EXPECT_FALSE (data().getChildFile ("x.log").exists());
    EXPECT_TRUE (data().getChildFile (key ('a') + "/a/b.json").existsAsFile()) << "the sources stay";
    // A second JsonFile reads the flag back from disk, so a value set only in memory would not
    // pass.
    EXPECT_TRUE (Talvo::JsonFile (settings.getFile()).get ("/movedUserContent", false)) << "saved";
    EXPECT_EQ (ProductTests::logLinesWith ("Copy " + data().getChildFile (key ('a') + "/a/b.json").getFullPathName()
                                           + " to " + data().getChildFile ("a/b.json").getFullPathName()),
               1);

    // Once per installation.
    makeFile (data().getChildFile (key ('a') + "/later.txt"));
    // later.txt lies in a valid key folder, so only the flag set by the first call keeps it from
    // being copied.
    copyLegacyUserContent (settings, data());
    EXPECT_FALSE (data().getChildFile ("later.txt").exists());
}

TEST_F (UserContentCopy, WithoutKeyFoldersNothingHappens)
{
    makeFile (data().getChildFile ("cache/x.json"));
    const auto before = snapshot (data());

    copyLegacyUserContent (settings, data());

    EXPECT_EQ (snapshot (data()), before);
    EXPECT_TRUE (Talvo::Logging::getInstance()->getEntries().isEmpty());
    // The flag is set even when there was nothing to copy.
    EXPECT_TRUE (settings.get ("/movedUserContent", false));
}

TEST_F (UserContentCopy, TheNewestCopyWinsWhateverTheListingOrder)
{
    const auto now = juce::Time::getCurrentTime();
    const auto older = now - juce::RelativeTime::days (2), newer = now - juce::RelativeTime::days (1);
    // Whichever folder is listed first, "newer" must remain: it either replaces the older copy or
    // is kept against it.
    makeFileAt (data().getChildFile (key ('a') + "/same.json"), "older", older);
    makeFileAt (data().getChildFile (key ('b') + "/same.json"), "newer", newer);
    makeFileAt (data().getChildFile (key ('a') + "/mine.json"), "legacy", older);
    const auto mine = makeFileAt (data().getChildFile ("mine.json"), "current", now);

    copyLegacyUserContent (settings, data());

    EXPECT_EQ (data().getChildFile ("same.json").loadFileAsString(), "newer");
    // Compared in whole seconds, as a file system may drop the fraction: 5900 ms and 5000 ms both
    // give 5.
    EXPECT_EQ (data().getChildFile ("same.json").getLastModificationTime().toMilliseconds() / 1000,
               newer.toMilliseconds() / 1000)
        << "a copy keeps its source's time";
    EXPECT_EQ (mine.loadFileAsString(), "current");
    const auto source = data().getChildFile (key ('a') + "/mine.json");
    EXPECT_EQ (ProductTests::logLinesWith ("No need to copy " + source.getFullPathName()), 1);
}

TEST_F (UserContentCopy, AFailedCopyIsLoggedAndTheRestGoesOn)
{
    makeFile (data().getChildFile (key ('a') + "/blocked/x.txt"));
    makeFile (data().getChildFile (key ('a') + "/free.txt"));
    // A plain file holds the name that blocked/x.txt needs for its parent folder, so that copy
    // cannot succeed.
    makeFile (data().getChildFile ("blocked"), "a file where a folder would go");

    copyLegacyUserContent (settings, data());

    EXPECT_EQ (ProductTests::logLinesWith ("Copy failed "), 1);
    EXPECT_TRUE (data().getChildFile ("free.txt").existsAsFile());
    // With the flag set despite the failure, a later call does not try blocked/x.txt again.
    EXPECT_TRUE (settings.get ("/movedUserContent", false)) << "done in any case";
}
