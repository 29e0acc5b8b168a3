// SPDX-License-Identifier: GPL-3.0-or-later
// The installer job with the reference service's stand-in installers (real programs that place versioned plug-in
// files): its arguments, the family settings, the states that follow, a failing installer, a running plug-in of
// the family (a peer process answering the running check), a stop while an installer runs, and the product's next
// installer waiting for the one that stop let go.
#include "products/PluginStandIn.h"
#include "products/ProductTestSupport.h"

#include "Core/GlobalNotifications.h"
#include "products/folders/PluginLocations.h"
#include "products/install/PluginRunningCheck.h"

#include <unistd.h>

using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
/** Writes the reference service's stand-in installer of that file name to the target, as a download leaves it
    (without its run bit). */
bool writeStandInInstaller (const juce::String& fileName, const juce::File& target)
{
    const juce::String script =
        "import { createFixtures } from 'file://" LUMORA_SOURCE_DIR "/service/fixtures.mjs';"
        "import fs from 'node:fs';"
        "const [name, target] = process.argv.slice(1);"
        "for (const p of createFixtures('base').products.values())"
        "  for (const f of p.files)"
        "    if (f.name.endsWith('/' + name)) fs.writeFileSync(target, Buffer.concat([...f.content.pieces()]));";
    juce::String output;
    return TestSupport::runProcess ({ "node", "--input-type=module", "-e", script, fileName, target.getFullPathName() },
                                    &output)
               == 0
           && target.existsAsFile();
}

} // namespace

/** A product manager with the families' library folders and a VST2 folder (with blanks, as the defaults have) in
    the sandbox, and the stand-ins' argument log. */
class InstallerJob : public ManagerTest
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        start();
        manager->setVst2Folder (vst2.getFullPathName(), false, {});
        ASSERT_TRUE (vst2.createDirectory());
    }

    /** Adds a main product whose file list is its installer, with status 2. */
    product::Instance& addProduct (int id, const std::string& family, const juce::String& displayName,
                                   const std::string& version, const juce::String& installerName)
    {
        const auto library = sandbox.root().getChildFile (juce::String (family) + " library");
        EXPECT_TRUE (library.createDirectory());
        manager->setLibraryFolder (family, library, false);

        product::Instance p;
        p.id = id;
        p.family = family;
        p.category = "main";
        p.displayName = displayName;
        p.version = version;
        product::Filesystem::File installer;
        installer.name = ("$tmp$/Talvo/" + installerName).toStdString();
        installer.size = 4096; // whatever it is: an installer is judged by what it installs
        p.totalLength = installer.size;
        p.files.push_back (installer);
        manager->addProduct (std::move (p));
        auto& added = manager->getProduct (id);
        added.status = product::Status::notInstalled;
        return added;
    }

    juce::File placeInstaller (const juce::String& name) const
    {
        const auto file = juce::File (manager->expandPlaceholders ("$tmp$/Talvo/" + name));
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (writeStandInInstaller (name, file)) << name;
        return file;
    }

    bool actionSent (const juce::String& action) const { return recorder.actions.contains (action); }

    juce::String installerLog() const { return standInLog.loadFileAsString(); }

    const juce::File vst2 = sandbox.root().getChildFile ("VST Plugins");
    const juce::File standInLog = sandbox.root().getChildFile ("installer arguments.log");
    ScopedEnvironment logVariable { "LUMORA_STANDIN_LOG", standInLog.getFullPathName() };
};

struct InstallCase
{
    const char* name;
    int id;
    const char* family;
    const char* displayName;
    const char* version;
    const char* installer;
    const char* exitCode;
    const char* installName;
    bool hasTarget;
};

void PrintTo (const InstallCase& c, std::ostream* os)
{
    *os << c.name;
}

class Install : public InstallerJob, public ::testing::WithParamInterface<InstallCase>
{
};

TEST_P (Install, RunsWithItsArgumentsAndEndsVerified)
{
    const auto& c = GetParam();
    const ScopedEnvironment exitCode ("LUMORA_STANDIN_EXIT", c.exitCode);
    addProduct (c.id, c.family, c.displayName, c.version, c.installer);
    const auto installer = placeInstaller (c.installer);
    const auto succeeds = juce::String (c.exitCode) == "0";

    manager->startInstaller (installer, c.id);
    ASSERT_TRUE (waitUntil ([&] { return actionSent ("install:finished"); }, 20000));
    if (! succeeds) // the error follows the deep verification's request, which the state then waits for
    {
        ASSERT_TRUE (waitUntil ([&] { return recorder.events.joinIntoString ("|").contains ("failed to install."); }));
    }
    ASSERT_TRUE (waitUntil (
        [&]
        {
            return manager->getProduct (c.id).status
                       == (succeeds ? product::Status::installed : product::Status::notInstalled)
                   && manager->getQueueSize() == 0;
        },
        20000))
        << manager->getProduct (c.id).status;

    // Each argument on its own, the folder quoted, the target left out for the sibling application.
    auto expected = juce::String (c.installer).upToFirstOccurrenceOf ("_", false, false) + " " + c.version
                    + " [/verysilent] [/sp-]";
    if (c.hasTarget)
        expected << " [/DIR=\"" << vst2.getFullPathName() << "\"]";
    EXPECT_EQ (expected + "\n", installerLog());
    EXPECT_EQ ("install:start:" + juce::String (c.installName), recorder.actions[0]);

    // Saved in the background: the file holds the version once it holds every change.
    if (succeeds)
    {
        EXPECT_TRUE (waitUntil (
            [&] {
                return ManagerTest::familySettings (c.family).get ("/version", juce::String())
                       == juce::String (c.version);
            }));
    }
    const auto familySettings = ManagerTest::familySettings (c.family);
    if (succeeds)
    {
        EXPECT_EQ (vst2.getFullPathName(), familySettings.get ("/vst2path", juce::String()));
        EXPECT_EQ (0, recorder.count ("queue:1")) << "no deep verification after a success";
    }
    else
    {
        EXPECT_TRUE (familySettings.get ("/version", juce::String()).isEmpty());
        EXPECT_EQ (1, recorder.count ("error:" + juce::String (c.installName) + " failed to install."))
            << recorder.events.joinIntoString (", ");
        EXPECT_EQ (1, recorder.count ("queue:1")) << "a deep verification";
        EXPECT_FALSE (vst2.getChildFile ("Pellar.dll").exists());
    }
}

INSTANTIATE_TEST_SUITE_P (
    Table, Install,
    ::testing::Values (InstallCase { "plugin", 230447, "PELLAR", "Pellar", "5.3.8", "Pellar_5.3.8_Setup.exe", "0",
                                     "Pellar 5.3.8", true },
                       InstallCase { "trailing_digit_dropped", 230447, "PELLAR", "Pellar 8", "5.3.8",
                                     "Pellar_5.3.8_Setup.exe", "0", "Pellar  5.3.8", true },
                       InstallCase { "sibling_application_without_target", kelvorProductId, "KELVOR", "Kelvor", "1.4.2",
                                     "Kelvor_1.4.2_Setup.exe", "0", "Kelvor 1.4.2", false },
                       InstallCase { "installer_fails", 230447, "PELLAR", "Pellar", "5.3.8", "Pellar_5.3.8_Setup.exe",
                                     "1", "Pellar 5.3.8", true }),
    [] (const auto& info) { return std::string (info.param.name); });

// The family settings an installation leaves are written by the file's own writer, neither by the window nor on the
// general pool: with the pool held, and after a reset that empties it, the file comes to hold the version.
TEST_F (InstallerJob, TheFamilySettingsAreWrittenOffTheMessageThread)
{
    const auto version = [] { return familySettings ("PELLAR").get ("/version", juce::String()); };
    const auto installer = placeInstaller ("Pellar_5.3.8_Setup.exe");
    // Added once: the verification queued behind a round's installation reads the product's record, which a second
    // addition would replace under it.
    addProduct (230447, "PELLAR", "Pellar", "5.3.8", "Pellar_5.3.8_Setup.exe");

    for (const bool reset : { false, true })
    {
        SCOPED_TRACE (reset ? "removed by a reset" : "the pool goes on");
        auto settings = familySettings ("PELLAR");
        settings.set ("/version", "");
        ASSERT_TRUE (settings.save());
        const auto gate = holdGeneralPool (*manager);
        const int moves = logLinesWith ("Installing Pellar 4.5.0 or later, moving user content to new folder");

        manager->startInstaller (installer, 230447);
        ASSERT_TRUE (waitUntil (
            [moves]
            { return logLinesWith ("Installing Pellar 4.5.0 or later, moving user content to new folder") > moves; },
            20000));

        if (reset)
            manager->reset();
        EXPECT_TRUE (waitUntil ([&] { return version() == "5.3.8"; }, 20000));
        EXPECT_EQ (familySettings ("PELLAR").get ("/vst2path", juce::String()), vst2.getFullPathName());
        gate->signal();
    }
}

TEST_F (InstallerJob, ARunningPluginOfTheFamilyStopsTheInstall)
{
    // A family of this process's own, so that no other test's plug-in is asked.
    const auto family = "PELLAR" + juce::String (::getpid());
    PluginStandIn plugin (family.toLowerCase());
    ASSERT_TRUE (plugin.waitUntilReady());

    addProduct (230447, family.toStdString(), "Pellar", "5.3.8", "Pellar_5.3.8_Setup.exe");
    const auto installer = placeInstaller ("Pellar_5.3.8_Setup.exe");
    manager->startInstaller (installer, 230447);

    const auto error = "error:Pellar 5.3.8 is currently running. Please exit your DAW before installing.";
    ASSERT_TRUE (waitUntil ([&] { return recorder.count (error) == 1; }, 20000));
    ASSERT_TRUE (waitUntil ([&] { return recorder.count ("queue:1") == 1 && manager->getQueueSize() == 0; }, 20000))
        << "a deep verification follows";
    EXPECT_TRUE (recorder.actions.isEmpty()) << recorder.actions.joinIntoString (", ");
    EXPECT_FALSE (standInLog.exists()) << "the installer did not run";
    EXPECT_EQ (product::Status::notInstalled, manager->getProduct (230447).status);
}

TEST_F (InstallerJob, AStopLeavesTheInstallerRunningAndFreesThePool)
{
    addProduct (230447, "PELLAR", "Pellar", "5.3.8", "Pellar_5.3.8_Setup.exe");

    // An installer that waits for a file, in a folder whose name has a blank.
    const auto release = sandbox.root().getChildFile ("release");
    const auto started = sandbox.root().getChildFile ("started");
    const auto finished = sandbox.root().getChildFile ("finished");
    const auto installer = sandbox.root().getChildFile ("My Downloads/Slow Setup.exe");
    ASSERT_TRUE (installer.getParentDirectory().createDirectory());
    ASSERT_TRUE (installer.replaceWithText ("#!/bin/sh\ntouch '" + started.getFullPathName() + "'\nwhile [ ! -e '"
                                                + release.getFullPathName() + "' ]; do sleep 0.05; done\ntouch '"
                                                + finished.getFullPathName() + "'\n",
                                            false, false, "\n"));

    manager->startInstaller (installer, 230447);
    ASSERT_TRUE (waitUntil ([&] { return started.exists(); }, 20000));

    const auto stopStart = juce::Time::getMillisecondCounterHiRes();
    manager->stop();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - stopStart, 4000.0) << "the wait noticed the stop";
    EXPECT_EQ (0, logLinesWith ("A job did not stop in time"));

    // The installer runs on by itself, and nothing reports a failure for it.
    EXPECT_FALSE (finished.exists());
    ASSERT_TRUE (release.create());
    EXPECT_TRUE (waitUntil ([&] { return finished.exists(); }, 10000));
    EXPECT_EQ (0, recorder.count ("error:Pellar 5.3.8 failed to install."));
}

TEST_F (InstallerJob, AnInstallerLetGoIsReapedAndTheProductsNextOneWaitsForIt)
{
    addProduct (230447, "PELLAR", "Pellar", "5.3.8", "Pellar_5.3.8_Setup.exe");

    // The first installer gives its process id and waits for a file; the second notes whether the first had ended
    // by the time it started.
    const auto release = sandbox.root().getChildFile ("release");
    const auto firstId = sandbox.root().getChildFile ("first id");
    const auto firstFinished = sandbox.root().getChildFile ("first finished");
    const auto secondRan = sandbox.root().getChildFile ("second ran");
    const auto first = sandbox.root().getChildFile ("My Downloads/First Setup.exe");
    const auto second = sandbox.root().getChildFile ("My Downloads/Second Setup.exe");
    ASSERT_TRUE (first.getParentDirectory().createDirectory());
    ASSERT_TRUE (first.replaceWithText (
        "#!/bin/sh\necho $$ > '" + firstId.getFullPathName() + ".new'\nmv '" + firstId.getFullPathName() + ".new' '"
            + firstId.getFullPathName() + "'\nwhile [ ! -e '" + release.getFullPathName()
            + "' ]; do sleep 0.05; done\ntouch '" + firstFinished.getFullPathName() + "'\n",
        false, false, "\n"));
    ASSERT_TRUE (second.replaceWithText ("#!/bin/sh\nif [ -e '" + firstFinished.getFullPathName()
                                             + "' ]; then echo after; else echo beside; fi > '"
                                             + secondRan.getFullPathName() + "'\n",
                                         false, false, "\n"));

    manager->startInstaller (first, 230447);
    ASSERT_TRUE (waitUntil ([&] { return firstId.exists(); }, 20000));
    const auto proc = juce::File ("/proc/" + firstId.loadFileAsString().trim());
    manager->stop(); // a catalogue reset: the first installer runs on, let go

    manager->startInstaller (second, 230447);
    ASSERT_TRUE (waitUntil (
        [&] { return secondRan.exists() || logLinesWith ("Waiting for an earlier installer of Pellar 5.3.8") > 0; },
        20000));
    EXPECT_FALSE (secondRan.exists()) << "the second installer started beside the first";

    ASSERT_TRUE (release.create());
    ASSERT_TRUE (waitUntil ([&] { return secondRan.exists() && secondRan.loadFileAsString().isNotEmpty(); }, 20000));
    EXPECT_EQ (juce::String ("after"), secondRan.loadFileAsString().trim());
    EXPECT_TRUE (waitUntil ([&] { return ! proc.exists(); }, 20000))
        << "the first installer ended but was never reaped: " << proc.getChildFile ("stat").loadFileAsString();
    EXPECT_EQ (0, recorder.count ("error:Pellar 5.3.8 failed to install."));
}

TEST_F (InstallerJob, AnInstallerEndedByASignalHasFailed)
{
    addProduct (230447, "PELLAR", "Pellar", "5.3.8", "Pellar_5.3.8_Setup.exe");
    // Killed before its end (as the out-of-memory killer would): its exit status carries no code at all.
    const auto installer = sandbox.root().getChildFile ("My Downloads/Crashing Setup.exe");
    ASSERT_TRUE (installer.getParentDirectory().createDirectory());
    ASSERT_TRUE (installer.replaceWithText ("#!/bin/sh\nkill -KILL $$\n", false, false, "\n"));

    manager->startInstaller (installer, 230447);
    ASSERT_TRUE (waitUntil ([&] { return recorder.count ("error:Pellar 5.3.8 failed to install.") == 1; }, 20000))
        << recorder.events.joinIntoString (", ");
    EXPECT_TRUE (actionSent ("install:finished"));
    ASSERT_TRUE (waitUntil ([&] { return manager->getQueueSize() == 0; }, 20000));
    EXPECT_EQ (1, recorder.count ("queue:1")) << "a deep verification";
    EXPECT_TRUE (familySettings ("PELLAR").get ("/version", juce::String()).isEmpty());
}
