// SPDX-License-Identifier: GPL-3.0-or-later
// Removing a product's files from a sandboxed library folder, and the catalogue's delete list: what goes, what
// stays, the animation, the states that follow, requests refused meanwhile, a file that cannot be deleted (the
// removal run as nobody in a helper process) and paths the resolver refuses.
#include "products/QueueTestSupport.h"

#include "products/ProductActions.h"
#include "products/folders/PluginLocations.h"
#include "support/ScopedMount.h"

#include "Core/ElevatedFileOperations.h"
#include "Core/KnownFolders.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace ProductTests;
using TestSupport::waitUntil;

namespace
{
/** The stand-in queue (downloads hold at their gate) with the real removal jobs. */
class RemovalManager : public StandInManager
{
public:
    using StandInManager::StandInManager;

protected:
    std::unique_ptr<juce::ThreadPoolJob> createDeleteProductJob (int productId) override
    {
        return ProductManager::createDeleteProductJob (productId);
    }

    std::unique_ptr<juce::ThreadPoolJob> createDeleteFilesJob (juce::StringArray paths) override
    {
        return ProductManager::createDeleteFilesJob (std::move (paths));
    }
};

/** Records the product's queue state and task progress whenever the listeners hear of it. */
struct StateTrail : ProductManager::Listener
{
    explicit StateTrail (ProductManager& m) : manager (m) {}
    void productStateChanged (int id) override { queueStates.push_back (manager.getProduct (id).queueState); }
    void progressUpdated (int id) override { progress.push_back (manager.getProduct (id).taskProgress); }

    ProductManager& manager;
    std::vector<int> queueStates;
    std::vector<double> progress;
};
} // namespace

/** A product of the Pellar family whose files lie in its library folder: presets straight in one folder of
    "Presets" (beside another product's folder), samples nested below "Samples". */
class Removal : public ManagerTest
{
protected:
    static constexpr int productId = 100;

    void SetUp() override
    {
        ManagerTest::SetUp();
        login = std::make_unique<Talvo::ServerLogin> (Talvo::applicationDataFolder(), "lumora", root());
        manager = std::make_unique<RemovalManager> (*login, settings, root(), log);
        manager->userFolder = userRoot().getFullPathName();
        manager->addListener (&recorder);
        manager->addActionListener (&recorder);
        ASSERT_TRUE (library.createDirectory());
        manager->setLibraryFolder ("Pellar", library, false);
        ASSERT_TRUE (library.getChildFile ("Presets/Other/Keep.plr").create());
    }

    /** Lists the library's file in the product, writing it first (always, or only when it is missing). */
    void listFile (product::Instance& p, const juce::String& relative, bool rewrite)
    {
        const auto file = library.getChildFile (relative);
        if (rewrite || ! file.existsAsFile())
        {
            EXPECT_TRUE (file.getParentDirectory().createDirectory());
            EXPECT_TRUE (file.replaceWithText ("content of " + relative));
        }
        product::Filesystem::File listed;
        listed.name = ("$pellar$/" + relative).toStdString();
        listed.size = file.getSize();
        p.totalLength += listed.size;
        p.files.push_back (listed);
    }

    /** Writes the files and lists them; the product is installed. */
    product::Instance& addInstalledProduct (const juce::StringArray& relativePaths)
    {
        product::Instance p;
        p.id = productId;
        p.family = "PELLAR";
        p.category = "exp";
        p.displayName = "Strings";
        p.version = "1.0.0";
        for (const auto& relative : relativePaths)
            listFile (p, relative, true);
        manager->addProduct (std::move (p));
        auto& added = manager->getProduct (productId);
        added.status = product::Status::installed;
        added.completion = 1;
        return added;
    }

    /** Adds another product of the family, listing the files (written when missing) and, when asked, an installer of
        the family's plug-in first; it is installed. */
    product::Instance& addOtherProduct (int id, const juce::String& name, const juce::StringArray& relativePaths,
                                        bool withInstaller)
    {
        product::Instance p;
        p.id = id;
        p.family = "PELLAR";
        p.category = withInstaller ? "main" : "exp";
        p.displayName = name;
        p.version = "1.0.0";
        if (withInstaller)
        {
            product::Filesystem::File installer;
            installer.name = ("$pellar$/Setup " + name + ".exe").toStdString();
            p.files.push_back (installer);
        }
        for (const auto& relative : relativePaths)
            listFile (p, relative, false);
        p.totalLength = juce::jmax ((juce::int64) 1, p.totalLength);
        manager->addProduct (std::move (p));
        auto& added = manager->getProduct (id);
        added.status = product::Status::installed;
        return added;
    }

    /** Lists an installer first in the removed product's list: its removal uninstalls the family's plug-in. */
    void listInstallerFirst()
    {
        product::Filesystem::File installer;
        installer.name = "$pellar$/Setup Strings.exe";
        auto& files = manager->getProduct (productId).files;
        files.insert (files.begin(), installer);
    }

    /** The error messages received so far. */
    juce::StringArray errors() const
    {
        juce::StringArray found;
        for (const auto& e : recorder.events)
            if (e.startsWith ("error:"))
                found.add (e.fromFirstOccurrenceOf ("error:", false, false));
        return found;
    }

    bool removalEnded() const
    {
        return recorder.actions.contains (ProductAction::flashDelete + juce::String (productId));
    }

    EventLog log;
    const juce::File library = sandbox.root().getChildFile ("Pellar library");
    const juce::StringArray files { "Presets/Strings/Warm Pad.plr", "Presets/Strings/Init Empty.plr",
                                    "Samples/Strings/Layers/Deep/Strings 001.wav",
                                    "Samples/Strings/One Shots/Hit.wav" };
};

TEST_F (Removal, DeletesTheFilesAndTheFoldersTheyLeaveEmpty)
{
    addInstalledProduct (files);
    StateTrail trail (*manager);
    manager->addListener (&trail);

    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));

    for (const auto& relative : files)
        EXPECT_FALSE (library.getChildFile (relative).exists()) << relative;
    EXPECT_FALSE (library.getChildFile ("Presets/Strings").exists());
    EXPECT_FALSE (library.getChildFile ("Samples/Strings/Layers/Deep").exists());
    EXPECT_FALSE (library.getChildFile ("Samples/Strings/One Shots").exists());
    // Only the folders that held files are tried; "Presets" holds another product's folder.
    EXPECT_TRUE (library.getChildFile ("Samples/Strings/Layers").isDirectory());
    EXPECT_TRUE (library.getChildFile ("Presets/Other/Keep.plr").existsAsFile());
    EXPECT_TRUE (library.isDirectory());

    const auto& product = manager->getProduct (productId);
    EXPECT_EQ (product::Status::notInstalled, product.status);
    EXPECT_EQ (0.0, product.completion);
    namespace QueueState = product::QueueState;
    EXPECT_EQ ((std::vector<int> { QueueState::removing, QueueState::idle, QueueState::idle }), trail.queueStates)
        << "animation, its end, the final state";
    ASSERT_FALSE (trail.progress.empty());
    EXPECT_LE (trail.progress.size(), 20u);
    EXPECT_EQ (1.0, trail.progress.back());
    EXPECT_EQ (1, recorder.actions.size()) << recorder.actions.joinIntoString (", ");
    EXPECT_EQ (0, recorder.count ("error:Unable to delete all files in \"Strings\""));
    manager->removeListener (&trail);
}

TEST_F (Removal, NothingIsQueuedForTheProductUntilTheRemovalEnds)
{
    addInstalledProduct (files).status = product::Status::updateNeeded; // an update would be allowed

    ASSERT_TRUE (manager->deleteProduct (productId));
    manager->queueDownload (productId, false);
    manager->verifyProduct (productId, true, false);
    EXPECT_FALSE (manager->deleteProduct (productId)) << "a second removal";
    EXPECT_EQ (-1, manager->getQueueIndex (productId));
    EXPECT_TRUE (manager->isBeingRemoved (productId));

    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));
    EXPECT_FALSE (manager->isBeingRemoved (productId));
    EXPECT_EQ (-1, manager->getQueueIndex (productId));

    // Afterwards the product downloads as any product not installed.
    manager->queueDownload (productId, false);
    EXPECT_EQ (0, manager->getQueueIndex (productId));
}

TEST_F (Removal, AnEmptyFileListIsLoadedFromTheCachedCopyFirst)
{
    auto& product = addInstalledProduct (files);
    product.files.clear(); // the list was never loaded in this run

    // Without a cached copy: nothing is deleted, the status stays and the user is told.
    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));
    EXPECT_EQ (product::Status::installed, manager->getProduct (productId).status);
    EXPECT_EQ (1, recorder.count ("error:Unable to delete \"Strings\": its file list is not available."));
    EXPECT_TRUE (library.getChildFile (files[0]).existsAsFile());

    // With one, the removal deletes what it lists.
    juce::StringArray names;
    for (const auto& relative : files)
        names.add ("{\"NAME\":\"$pellar$/" + relative + "\",\"SIZE\":1,\"CRC32C\":0}");
    const auto cached = ProductManager::getCachedFileListFile (productId);
    ASSERT_TRUE (cached.getParentDirectory().createDirectory());
    ASSERT_TRUE (cached.replaceWithText ("{\"files\":[" + names.joinIntoString (",") + "]}"));
    recorder.actions.clear();

    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));
    EXPECT_EQ (product::Status::notInstalled, manager->getProduct (productId).status);
    for (const auto& relative : files)
        EXPECT_FALSE (library.getChildFile (relative).exists()) << relative;
}

TEST_F (Removal, AnInterruptedRemovalIsVerifiedNeverMarkedNotInstalled)
{
    addInstalledProduct (files);
    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (
        waitUntil ([&] { return manager->getProduct (productId).queueState == product::QueueState::removing; }));
    manager->stop(); // during the animation: the walk ends before its first file

    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));
    EXPECT_TRUE (library.getChildFile (files[0]).existsAsFile());
    // The quick verification finds every file in place again.
    EXPECT_TRUE (
        waitUntil ([&] { return manager->getProduct (productId).status == product::Status::installed; }, 10000))
        << manager->getProduct (productId).status;
    EXPECT_EQ (0, recorder.count ("error:Unable to delete all files in \"Strings\""));
}

TEST_F (Removal, ARemovalStoppedWhileItsListIsOnItsWayEndsQuietly)
{
    addInstalledProduct (files).files.clear(); // the list was never loaded in this run
    const auto cached = ProductManager::getCachedFileListFile (productId);
    ASSERT_TRUE (cached.getParentDirectory().createDirectory());
    ASSERT_TRUE (cached.replaceWithText (R"({"files":[{"NAME":"$pellar$/)" + files[0] + R"(","SIZE":1,"CRC32C":0}]})"));

    // The cached list waits for the message thread, which is ours until the stop; the jobs the library folder
    // started have ended before.
    ASSERT_TRUE (waitUntil ([this] { return static_cast<RemovalManager&> (*manager).generalPoolJobs() == 0; }, 20000));
    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (
        ProductTests::waitWithoutMessageLoop ([&] { return manager->getProduct (productId).updatingFileList.load(); }));
    manager->stop(); // as when the application quits

    ASSERT_TRUE (waitUntil ([&] { return ! manager->isBeingRemoved (productId); }));
    bool drained = false;
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (waitUntil ([&drained] { return drained; }));

    EXPECT_TRUE (recorder.actions.isEmpty()) << recorder.actions.joinIntoString (", ");
    EXPECT_EQ (0, recorder.count ("error:Unable to delete \"Strings\": its file list is not available."));
    EXPECT_EQ (product::Status::installed, manager->getProduct (productId).status);
    EXPECT_TRUE (library.getChildFile (files[0]).existsAsFile());
}

TEST_F (Removal, TheLibraryFolderStaysWhenItHeldTheOnlyFiles)
{
    ASSERT_TRUE (library.getChildFile ("Presets").deleteRecursively());
    addInstalledProduct ({ "Strings Readme.txt" });

    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));
    EXPECT_FALSE (library.getChildFile ("Strings Readme.txt").exists());
    EXPECT_TRUE (library.isDirectory());
}

TEST_F (Removal, AMissingFileIsNoFailure)
{
    addInstalledProduct (files);
    ASSERT_TRUE (library.getChildFile (files[1]).deleteFile());

    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));
    EXPECT_EQ (product::Status::notInstalled, manager->getProduct (productId).status);
    EXPECT_EQ (0, recorder.count ("error:Unable to delete all files in \"Strings\""));
}

TEST_F (Removal, TheDeleteListDeletesOnlyFilesItsPathsReachSafely)
{
    const auto outside = sandbox.root().getChildFile ("outside.txt");
    ASSERT_TRUE (outside.replaceWithText ("not the library's"));
    ASSERT_TRUE (library.getChildFile ("Skins/Old.skin").create());
    ASSERT_TRUE (library.getChildFile ("Skins/Folder/Inside.txt").create());

    manager->queueDeleteFiles ({ "$pellar$/Skins/Old.skin", "$pellar$/../outside.txt", "$pellar$/Skins/Folder",
                                 "$pellar$", "$pellar$/", outside.getFullPathName(), "$nowhere$/x.txt",
                                 "$pellar$/Skins/Absent.skin" });
    ASSERT_TRUE (waitUntil ([&] { return ! library.getChildFile ("Skins/Old.skin").exists(); }, 10000));
    manager->stop(); // waits for the job: the list is done

    EXPECT_TRUE (outside.existsAsFile()) << "traversal refused";
    EXPECT_TRUE (library.getChildFile ("Skins/Folder/Inside.txt").existsAsFile()) << "a folder stays";
    EXPECT_TRUE (library.getChildFile ("Presets/Other/Keep.plr").existsAsFile()) << "the library root stays";
}

TEST_F (Removal, AFileThatCannotBeDeletedEndsOutdatedWithOneError)
{
    // The tree belongs to nobody, but for one folder of root's whose file nobody may not delete.
    const juce::StringArray listed { "Presets/Strings/Warm Pad.plr", "Samples/Locked/Strings 001.wav",
                                     "Samples/Strings/Hit.wav" };
    for (const auto& relative : listed)
    {
        ASSERT_TRUE (library.getChildFile (relative).getParentDirectory().createDirectory());
        ASSERT_TRUE (library.getChildFile (relative).replaceWithText ("content"));
    }
    manager.reset(); // the helper runs the removal
    constexpr int nobody = 65534;
    juce::String output;
    ASSERT_EQ (0, TestSupport::runProcess ({ "chown", "-R", "65534:65534", sandbox.root().getFullPathName() }, &output))
        << output;
    const auto locked = library.getChildFile ("Samples/Locked");
    ASSERT_EQ (0, ::chown (locked.getFullPathName().toRawUTF8(), 0, 0));
    ASSERT_EQ (0, ::chmod (locked.getFullPathName().toRawUTF8(), 0755));

    const auto helper = sandbox.programForOtherUsers ("removal_helper").getFullPathName();
    juce::StringArray command {
        "setpriv", "--reuid=" + juce::String (nobody), "--regid=" + juce::String (nobody), "--clear-groups", "--",
        helper,    library.getFullPathName()
    };
    command.addArray (listed);
    ASSERT_EQ (0, TestSupport::runProcess (command, &output)) << output;

    juce::StringArray errors;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.startsWith ("error "))
            errors.add (line);
    EXPECT_EQ (juce::StringArray ("error Unable to delete all files in \"Strings\". These stayed:"), errors) << output;
    EXPECT_TRUE (output.contains ("\n" + library.getChildFile (listed[1]).getFullPathName() + "\n")) << output;
    EXPECT_TRUE (output.contains ("status 4\n")) << output;
    EXPECT_FALSE (library.getChildFile (listed[0]).exists());
    EXPECT_TRUE (library.getChildFile (listed[1]).existsAsFile());
    EXPECT_FALSE (library.getChildFile (listed[2]).exists());
}

TEST_F (Removal, AResetWhileThePluginPromptIsOpenEndsTheRemovalAtOnce)
{
    // The library belongs to nobody; the VST2 folder with the family's plug-in file stays root's, so removing the
    // plug-in asks for rights.
    const juce::StringArray listed { "Presets/Strings/Warm Pad.plr", "Samples/Strings/Hit.wav" };
    for (const auto& relative : listed)
    {
        ASSERT_TRUE (library.getChildFile (relative).getParentDirectory().createDirectory());
        ASSERT_TRUE (library.getChildFile (relative).replaceWithText ("content"));
    }
    manager.reset(); // the helper runs the removal
    juce::String output;
    ASSERT_EQ (0, TestSupport::runProcess ({ "chown", "-R", "65534:65534", sandbox.root().getFullPathName() }, &output))
        << output;
    const auto vst2Folder = sandbox.root().getChildFile ("VstPlugins");
    ASSERT_TRUE (vst2Folder.createDirectory());
    ASSERT_EQ (0, ::chmod (vst2Folder.getFullPathName().toRawUTF8(), 0755));
    ASSERT_TRUE (vst2Folder.getChildFile ("Pellar.dll").replaceWithText ("plug-in"));

    const auto helper = TestSupport::binaryFolder().getChildFile ("removal_helper").getFullPathName();
    juce::StringArray command { "setpriv",
                                "--reuid=65534",
                                "--regid=65534",
                                "--clear-groups",
                                "--",
                                helper,
                                "--reset-at-prompt",
                                library.getFullPathName(),
                                vst2Folder.getFullPathName() };
    command.addArray (listed);
    ASSERT_EQ (0, TestSupport::runProcess (command, &output)) << output;

    EXPECT_TRUE (output.contains ("reset\n")) << output;
    EXPECT_FALSE (output.contains ("log ")) << "the reset waited for the prompt: " << output;
    for (const auto& relative : listed)
        EXPECT_TRUE (output.contains ("left " + relative + "\n")) << "the removal went on after the reset: " << output;
    EXPECT_TRUE (vst2Folder.getChildFile ("Pellar.dll").existsAsFile());
}

//==============================================================================
/** What another installed product needs stays when one product is removed: the cases' names. */
class RemovalOfShared : public Removal, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (RemovalOfShared, KeepsWhatTheOtherProductNeedsAndVerifiesIt)
{
    constexpr int otherId = 101;
    const juce::String how (GetParam());
    manager->setAutoUpdate (false); // the state the verification finds stays to be seen
    juce::Array<juce::File> kept;
    if (how == "a_sample_both_list")
    {
        const juce::String shared ("Samples/Shared/Tape Loop.wav");
        auto listed = files;
        listed.add (shared);
        addInstalledProduct (listed);
        addOtherProduct (otherId, "Tape Keys", { shared, "Presets/Other/Keep.plr" }, false);
        kept.add (library.getChildFile (shared));
    }
    else
    {
        // The main product and its editor: both are judged by the family's plug-in files.
        const auto vst2Folder = sandbox.root().getChildFile ("VstPlugins");
        manager->setVst2Folder (vst2Folder.getFullPathName(), false);
        kept.add (vst2Folder.getChildFile ("Pellar.dll"));
        kept.add (Talvo::KnownFolders::commonFiles().getChildFile ("VST3/Pellar.vst3"));
        for (const auto& plugin : kept)
        {
            ASSERT_TRUE (plugin.getParentDirectory().createDirectory());
            ASSERT_TRUE (plugin.replaceWithText ("plug-in"));
        }
        auto& editor = addInstalledProduct (files);
        editor.displayName = "Pellar Editor";
        listInstallerFirst();
        addOtherProduct (otherId, "Pellar", { "Presets/Other/Keep.plr" }, true);
    }
    const auto stateOfOther = "state:" + juce::String (otherId);

    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));

    for (const auto& file : kept)
        EXPECT_TRUE (file.existsAsFile()) << file.getFullPathName();
    for (const auto& relative : files)
        EXPECT_FALSE (library.getChildFile (relative).exists()) << relative;
    EXPECT_EQ (product::Status::notInstalled, manager->getProduct (productId).status);
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");

    // The other product was verified afterwards, and is still installed.
    ASSERT_TRUE (
        waitUntil ([&] { return recorder.count (stateOfOther) > 0 && manager->getProduct (otherId).isIdle(); }, 10000));
    EXPECT_TRUE (manager->getProduct (otherId).isInstalled()) << manager->getProduct (otherId).status;
}

INSTANTIATE_TEST_SUITE_P (Table, RemovalOfShared,
                          ::testing::Values ("a_sample_both_list", "the_plugin_the_main_product_is_judged_by"),
                          [] (const auto& info) { return std::string (info.param); });

TEST_F (Removal, APluginThatStaysIsNamedAndTheProductStaysInstalled)
{
    // The VST2 folder is a drive mounted read-only: its plug-in file cannot go, root or not.
    const auto plugins = sandbox.root().getChildFile ("Plug-ins");
    ASSERT_TRUE (plugins.getChildFile ("Pellar.dll").create());
    const auto readOnly = TestSupport::ScopedMount::bind (plugins, sandbox.root().getChildFile ("VstPlugins"), true);
    if (readOnly.folder == juce::File() || readOnly.reason.isNotEmpty())
        GTEST_SKIP() << readOnly.reason;
    manager->setVst2Folder (readOnly.folder.getFullPathName(), false);
    manager->setAutoUpdate (false); // the state the verification finds stays to be seen
    addInstalledProduct (files);
    listInstallerFirst();

    // The user declines the administrator prompt that follows.
    struct Declined final : Talvo::ElevatedFileOperations::Elevator
    {
        int runElevated (const juce::File&, const juce::StringArray&) override { return declinedByUser; }
    };
    static Declined declined; // outlives any run of a batch
    Talvo::ElevatedFileOperations::setElevator (&declined);
    const auto restore = juce::ScopeGuard { [] { Talvo::ElevatedFileOperations::setElevator (nullptr); } };

    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));

    const auto stayed = readOnly.folder.getChildFile ("Pellar.dll");
    EXPECT_TRUE (stayed.existsAsFile());
    ASSERT_EQ (1, errors().size()) << errors().joinIntoString ("\n");
    EXPECT_TRUE (errors()[0].startsWith ("Unable to delete all files in \"Strings\"")) << errors()[0];
    EXPECT_TRUE (errors()[0].contains (stayed.getFullPathName())) << errors()[0];

    // Its verification finds the plug-in: never "not installed" while it is there.
    ASSERT_TRUE (waitUntil (
        [&] { return manager->getProduct (productId).isIdle() && recorder.count ("state:100") >= 2; }, 10000))
        << recorder.events.joinIntoString (", ");
    EXPECT_TRUE (manager->getProduct (productId).isInstalled()) << manager->getProduct (productId).status;
}

TEST_F (Removal, AStandAloneProgramIsRemovedWithItsProduct)
{
    const auto program = getKelvorProgram();
    ASSERT_TRUE (program.getParentDirectory().createDirectory());
    ASSERT_TRUE (program.replaceWithText ("program"));

    product::Instance p;
    p.id = kelvorProductId;
    p.family = "KELVOR";
    p.category = "main";
    p.displayName = "Kelvor";
    product::Filesystem::File installer;
    installer.name = "$kelvor$/Setup Kelvor.exe";
    p.files.push_back (installer);
    manager->addProduct (std::move (p));
    manager->getProduct (kelvorProductId).status = product::Status::installed;

    ASSERT_TRUE (manager->deleteProduct (kelvorProductId));
    ASSERT_TRUE (waitUntil (
        [&] { return recorder.actions.contains (ProductAction::flashDelete + juce::String (kelvorProductId)); },
        10000));

    EXPECT_FALSE (program.exists());
    EXPECT_EQ (product::Status::notInstalled, manager->getProduct (kelvorProductId).status);
    EXPECT_TRUE (errors().isEmpty()) << errors().joinIntoString ("\n");
}

TEST_F (Removal, ALinkTheUserMadeToAFolderThatStillHoldsFilesStays)
{
    // "One Shots" is the user's link to a folder of their own elsewhere, which holds a file of theirs.
    const auto own = sandbox.root().getChildFile ("My one shots");
    ASSERT_TRUE (own.createDirectory());
    ASSERT_TRUE (own.getChildFile ("Mine.wav").replaceWithText ("the user's"));
    const auto link = library.getChildFile ("Samples/Strings/One Shots");
    ASSERT_TRUE (link.getParentDirectory().createDirectory());
    ASSERT_TRUE (own.createSymbolicLink (link, true));
    addInstalledProduct (files);

    ASSERT_TRUE (manager->deleteProduct (productId));
    ASSERT_TRUE (waitUntil ([&] { return removalEnded(); }, 10000));

    EXPECT_FALSE (own.getChildFile ("Hit.wav").exists()) << "the product's own file goes";
    EXPECT_TRUE (own.getChildFile ("Mine.wav").existsAsFile());
    EXPECT_TRUE (link.isSymbolicLink()) << "the user's link stays";
    EXPECT_EQ (product::Status::notInstalled, manager->getProduct (productId).status);
}
