// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/KnownFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
int modeOf (const juce::File& f)
{
    struct stat info {};
    return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}
} // namespace

TEST (KnownFolders, FollowTheSandboxedEnvironment)
{
    TestSupport::Sandbox sandbox;
    const auto home = sandbox.home();

    EXPECT_EQ (home.getChildFile (".config"), Talvo::KnownFolders::userApplicationData());
    EXPECT_EQ (home.getChildFile (".wine/drive_c/users/Public/Documents"), Talvo::KnownFolders::sharedDocuments());
    EXPECT_EQ (home.getChildFile (".wine/drive_c/ProgramData"), Talvo::KnownFolders::commonApplicationData());
    EXPECT_EQ (home.getChildFile (".wine/drive_c/Program Files"), Talvo::KnownFolders::programFiles());
    EXPECT_EQ (home.getChildFile (".wine/drive_c/Program Files/Common Files"), Talvo::KnownFolders::commonFiles());
    EXPECT_EQ (home.getChildFile ("Desktop"), Talvo::KnownFolders::desktop());
}

TEST (KnownFolders, EnvironmentOverridesWin)
{
    TestSupport::Sandbox sandbox;
    const auto programs = sandbox.root().getChildFile ("pf");
    ::setenv ("ProgramFiles", programs.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (programs, Talvo::KnownFolders::programFiles());
    EXPECT_EQ (programs.getChildFile ("Common Files"), Talvo::KnownFolders::commonFiles());
    ::unsetenv ("ProgramFiles");

    sandbox.home().getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ (sandbox.home().getChildFile ("Schreibtisch"), Talvo::KnownFolders::desktop());
}

TEST (KnownFolders, PrivateFoldersAreOnlyTheUsers)
{
    TestSupport::Sandbox sandbox;

    const auto data = Talvo::applicationDataFolder();
    EXPECT_EQ (sandbox.home().getChildFile (".config/Talvo/lumora"), data);
    EXPECT_TRUE (data.isDirectory());
    EXPECT_EQ (0700, modeOf (data));

    const auto temporary = Talvo::KnownFolders::temporary();
    EXPECT_TRUE (temporary.isDirectory());
    EXPECT_EQ (0700, modeOf (temporary));
    EXPECT_TRUE (temporary.isAChildOf (sandbox.home().getChildFile (".cache")));

    // An existing folder with a loose mode is tightened.
    ::chmod (temporary.getFullPathName().toRawUTF8(), 0777);
    Talvo::KnownFolders::temporary();
    EXPECT_EQ (0700, modeOf (temporary));
}
