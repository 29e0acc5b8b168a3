// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/KnownFolders.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
// Checks where the known folders lie and who may enter them. Most tests set up a sandbox with its
// own home, ask for folders and compare them with paths below that home, first with the defaults
// and then with names from user-dirs.dirs or environment variables. The mode checks use this
// helper, which follows links and gives the permission bits, or -1 if stat fails, a value no
// expected mode equals. The last test needs no sandbox, since it looks at fixed system paths.
int modeOf (const juce::File& f)
{
    struct stat info = {};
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
    // The common files are derived from the program folder, so overriding that one variable moves
    // both.
    EXPECT_EQ (programs.getChildFile ("Common Files"), Talvo::KnownFolders::commonFiles());
    ::unsetenv ("ProgramFiles");

    // $HOME inside the file stands for the sandbox's home, not for the home of the account running
    // the tests.
    sandbox.home().getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ (sandbox.home().getChildFile ("Schreibtisch"), Talvo::KnownFolders::desktop());
}

TEST (KnownFolders, PrivateFoldersAreOnlyTheUsers)
{
    TestSupport::Sandbox sandbox;

    const auto data = Talvo::applicationDataFolder();
    EXPECT_EQ (sandbox.home().getChildFile (".config/Talvo/lumora"), data);
    EXPECT_TRUE (data.isDirectory());
    // 0700 leaves the group and others no access at all, neither to list the folder nor to enter
    // it.
    EXPECT_EQ (0700, modeOf (data));

    const auto temporary = Talvo::KnownFolders::temporary();
    EXPECT_TRUE (temporary.isDirectory());
    EXPECT_EQ (0700, modeOf (temporary));
    EXPECT_TRUE (temporary.isAChildOf (sandbox.home().getChildFile (".cache")));

    // An existing folder with a loose mode is tightened.
    ::chmod (temporary.getFullPathName().toRawUTF8(), 0777);
    // The result is dropped because the call itself does the work: asking for the folder again
    // takes 0777 back to 0700 on the same path.
    Talvo::KnownFolders::temporary();
    EXPECT_EQ (0700, modeOf (temporary));
}

TEST (KnownFolders, PersonalAndWindowsFolders)
{
    TestSupport::Sandbox sandbox;
    const auto home = sandbox.home();
    namespace KF = Talvo::KnownFolders;

    EXPECT_EQ (home, KF::userHome());
    EXPECT_EQ (home.getChildFile ("Documents"), KF::documents());
    EXPECT_EQ (home.getChildFile ("Music"), KF::music());
    EXPECT_EQ (home.getChildFile ("Pictures"), KF::pictures());
    EXPECT_EQ (home.getChildFile ("Videos"), KF::videos());
    EXPECT_EQ (home.getChildFile (".wine/drive_c/windows"), KF::windowsFolder());
    EXPECT_EQ (home.getChildFile (".wine/drive_c/Program Files (x86)"), KF::programFilesX86());

    // The user's own names: user-dirs.dirs, then the variables, which win.
    home.getChildFile (".config/user-dirs.dirs")
        .replaceWithText ("# written by xdg-user-dirs-update\n"
                          "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n"
                          "XDG_PICTURES_DIR=\"/srv/bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    // These folders were already asked for above with their default names, so an answer kept from
    // the first call would fail here; the file has to be read again.
    EXPECT_EQ (home.getChildFile ("Dokumente"), KF::documents());
    EXPECT_EQ (home.getChildFile ("Musik"), KF::music());
    // An absolute entry is taken as it stands and not placed below the home.
    EXPECT_EQ (juce::File ("/srv/bilder"), KF::pictures());

    // The file above still names Musik, so this shows the variable being preferred to an entry and
    // not just to the default.
    TestSupport::ScopedEnvironment music ("XDG_MUSIC_DIR", sandbox.root().getChildFile ("tunes").getFullPathName());
    TestSupport::ScopedEnvironment x86 ("ProgramFiles(x86)", sandbox.root().getChildFile ("pf32").getFullPathName());
    EXPECT_EQ (sandbox.root().getChildFile ("tunes"), KF::music());
    EXPECT_EQ (sandbox.root().getChildFile ("pf32"), KF::programFilesX86());
}

TEST (KnownFolders, SystemTreesLeaveTheMountTreesOut)
{
    const auto trees = Talvo::KnownFolders::systemTrees();
    for (const auto* path :
         { "/usr", "/bin", "/sbin", "/lib", "/opt", "/etc", "/boot", "/dev", "/proc", "/sys", "/var", "/tmp" })
        EXPECT_TRUE (trees.contains (juce::File (path))) << path;
    // The root in particular must stay out, because every other path lies below it, homes and
    // mounted drives included.
    for (const auto* path : { "/mnt", "/media", "/home", "/srv", "/" })
        EXPECT_FALSE (trees.contains (juce::File (path))) << path;
}
