// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/InstanceLock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestSupport;

// Checks that a lock file admits one holder at a time and that only a suitable file can serve as
// one. The first test is refused a second lock while the first object lives and gets it again once
// that object is destroyed. The second offers links, another user's file and a folder, which must
// be refused, then a file with loose mode bits, which is accepted and tightened to 0600. Both work
// in a sandbox folder of their own.
TEST (InstanceLock, OneHolderAtATimeAndReleasedWithTheObject)
{
    Sandbox sandbox;
    const auto file = sandbox.root().getChildFile ("Talvo_Lumora.lock");

    auto first = Talvo::InstanceLock::tryToAcquire (file);
    ASSERT_NE (nullptr, first);
    EXPECT_EQ (nullptr, Talvo::InstanceLock::tryToAcquire (file)) << "a second holder got in";

    struct stat info = {};
    // lstat judges the path itself, so a link standing in the file's place would show its own mode
    // and fail the next check.
    ASSERT_EQ (0, ::lstat (file.getFullPathName().toRawUTF8(), &info));
    EXPECT_EQ (0600u, info.st_mode & 07777);

    first.reset();
    EXPECT_NE (nullptr, Talvo::InstanceLock::tryToAcquire (file));
}

TEST (InstanceLock, RefusesLinksForeignFilesAndFolders)
{
    Sandbox sandbox;
    const auto target = sandbox.root().getChildFile ("elsewhere");
    ASSERT_TRUE (target.replaceWithText ("do not touch"));

    const auto link = sandbox.root().getChildFile ("linked.lock");
    ASSERT_EQ (0, ::symlink (target.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()));
    EXPECT_EQ (nullptr, Talvo::InstanceLock::tryToAcquire (link));
    const auto dangling = sandbox.root().getChildFile ("dangling.lock");
    ASSERT_EQ (0, ::symlink (sandbox.root().getChildFile ("nothing").getFullPathName().toRawUTF8(),
                             dangling.getFullPathName().toRawUTF8()));
    EXPECT_EQ (nullptr, Talvo::InstanceLock::tryToAcquire (dangling));
    EXPECT_FALSE (sandbox.root().getChildFile ("nothing").exists()) << "the lock was created through a link";
    EXPECT_EQ (juce::String ("do not touch"), target.loadFileAsString());

    const auto foreign = sandbox.root().getChildFile ("foreign.lock");
    ASSERT_TRUE (foreign.create().wasOk());
    // Giving a file to another user needs root, so the test stops here under an ordinary account.
    ASSERT_EQ (0, ::chown (foreign.getFullPathName().toRawUTF8(), 65534, 65534));
    EXPECT_EQ (nullptr, Talvo::InstanceLock::tryToAcquire (foreign));

    EXPECT_EQ (nullptr, Talvo::InstanceLock::tryToAcquire (sandbox.root()));

    const auto loose = sandbox.root().getChildFile ("loose.lock"); // left by an older run with other bits
    ASSERT_TRUE (loose.create().wasOk());
    ASSERT_EQ (0, ::chmod (loose.getFullPathName().toRawUTF8(), 0644));
    EXPECT_NE (nullptr, Talvo::InstanceLock::tryToAcquire (loose));
    struct stat info = {};
    ASSERT_EQ (0, ::stat (loose.getFullPathName().toRawUTF8(), &info));
    EXPECT_EQ (0600u, info.st_mode & 07777);
}
