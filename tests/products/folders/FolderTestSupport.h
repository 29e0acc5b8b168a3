// SPDX-License-Identifier: GPL-3.0-or-later
// What the folder suites share: an elevation prompt the test answers, one fixed drive, and files made and compared
// in the sandbox.
#pragma once

#include "products/ProductTestSupport.h"

#include "Core/ElevatedFileOperations.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>

namespace FolderTests
{
/** Stands in for the elevation prompt. Accepted, it first does what only administrator rights could (grant), then
    runs the batch's script with the shell, as the elevated copy of the program would; declined, nothing runs. */
class TestElevator final : public Talvo::ElevatedFileOperations::Elevator
{
public:
    int runElevated (const juce::File&, const juce::StringArray& arguments) override
    {
        ++calls;
        const juce::ScopeGuard answered { [this] { ++answers; } };
        if (! accept)
            return declinedByUser;
        if (grant)
            grant();
        return TestSupport::runProcess ({ "/bin/sh", arguments.strings.getLast() });
    }

    bool accept = true;
    std::function<void()> grant; // may run on a job thread
    std::atomic<int> calls { 0 };
    std::atomic<int> answers { 0 }; // calls that have returned
};

/** Writes the text into the file, making its folders. */
inline juce::File makeFile (const juce::File& file, const juce::String& text = "content")
{
    EXPECT_TRUE (file.getParentDirectory().createDirectory()) << file.getFullPathName();
    EXPECT_TRUE (file.replaceWithText (text)) << file.getFullPathName();
    return file;
}

/** Every file, folder and link below the root by relative path (folders end in "/", links in " ->" and their
    target, other special files in " (special)"), with the files' contents. */
inline std::map<juce::String, juce::String> snapshot (const juce::File& root)
{
    std::map<juce::String, juce::String> entries;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories,
                                                            juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();
        const auto path = file.getRelativePathFrom (root);
        const auto type = std::filesystem::symlink_status (file.getFullPathName().toStdString()).type();
        if (type == std::filesystem::file_type::symlink)
            entries[path + " ->"] = file.getNativeLinkedTarget();
        else if (type == std::filesystem::file_type::directory)
            entries[path + "/"] = {};
        else if (type == std::filesystem::file_type::regular)
            entries[path] = file.loadFileAsString();
        else
            entries[path + " (special)"] = {}; // reading a pipe would wait for a writer
    }
    return entries;
}

/** A product manager with the test's elevator in place and one fixed drive, C:, in the sandbox. */
class FolderTest : public ProductTests::ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        Talvo::ElevatedFileOperations::setElevator (&elevator);

        ASSERT_TRUE (driveRoot().createDirectory());
        const auto list = sandbox.root().getChildFile ("drives.json");
        ASSERT_TRUE (list.replaceWithText ("[{\"root\": " + juce::JSON::toString (driveRoot().getFullPathName())
                                           + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
        drives = std::make_unique<ProductTests::ScopedEnvironment> ("LUMORA_DRIVES", list.getFullPathName());
    }

    void TearDown() override
    {
        ManagerTest::TearDown(); // the manager's jobs end before the elevator goes
        Talvo::ElevatedFileOperations::setElevator (nullptr);
        drives.reset();
    }

    juce::File driveRoot() const { return sandbox.root().getChildFile ("drives/C"); }

    juce::File at (const juce::String& relativePath) const { return sandbox.root().getChildFile (relativePath); }

    /** The family's library folder as its settings file names it before the family is added. */
    static void storeLibraryFolder (const juce::String& family, const juce::File& folder)
    {
        auto s = familySettings (family);
        s.set ("/library_folder", folder.getFullPathName());
        ASSERT_TRUE (s.save());
    }

    /** A plain file where a folder would have to be made: nobody, root included, can make anything below it,
        until the test's elevator grants rights by removing it. */
    juce::File blockWithFile (const juce::File& blocker)
    {
        makeFile (blocker, "in the way");
        elevator.grant = [blocker] { (void) blocker.deleteFile(); };
        return blocker;
    }

    TestElevator elevator;
    std::unique_ptr<ProductTests::ScopedEnvironment> drives;
};
} // namespace FolderTests
