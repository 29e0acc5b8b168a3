// SPDX-License-Identifier: GPL-3.0-or-later
// The "File Locations" row of the settings page in a window of this process, inside a dialog host (whose "Error"
// dialog it shows) and on that host's product manager, with the folder chooser answered by the test: the
// folders it starts from, where chosen folders lead, what is refused, the running check answered by a plug-in
// stand-in in another process, the layout, and a screenshot.
#include "products/folders/FolderTestSupport.h"
#include "products/PluginStandIn.h"
#include "support/GuiTestSupport.h"
#include "views/ViewTestHost.h"

#include "products/folders/PluginLocations.h"
#include "views/GUI_LookAndFeel.h"
#include "views/Palette.h"
#include "views/settings/FolderPicker.h"
#include "views/settings/GUI_BusyCover.h"
#include "views/settings/GUI_SettingsPaths.h"

#include <optional>
#include <type_traits>
#include <unistd.h>
#include <vector>

using FolderTests::makeFile;
using ProductTests::PluginStandIn;
using TestSupport::clickThroughPeer;
using TestSupport::ScopedEnvironment;
using TestSupport::waitUntil;

using ViewTests::drainMessageLoop;

namespace
{
/** Answers the folder chooser as the user would, from a later message; remembers what it was asked. */
class ChooserAnswers
{
public:
    struct Request
    {
        juce::String title;
        juce::File initialFolder;
    };

    std::vector<Request> requests;
    juce::File answer; // given to every request; juce::File() is a cancelled chooser

private:
    FolderPicker::ScopedStandIn standIn {
        [this] (const juce::String& title, const juce::File& initialFolder, FolderPicker::Callback callback)
        {
            requests.push_back ({ title, initialFolder });
            juce::MessageManager::callAsync ([callback = std::move (callback), chosen = answer] { callback (chosen); });
        }
    };
};

juce::String withSeparator (const juce::File& folder)
{
    return folder.getFullPathName() + "/";
}

/** The busy cover lying over the component, or null. */
GUI_BusyCover* coverOver (juce::Component& page)
{
    for (auto* child : page.getChildren())
        if (auto* cover = dynamic_cast<GUI_BusyCover*> (child))
            return cover;
    return nullptr;
}
} // namespace

//======================================================================================================================
/** A dialog host in a window, and the row on its product manager. Nothing answers on the service address: nothing
    here needs the network. */
class SettingsPathsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setServiceRoot ("https://127.0.0.1:9");
        Talvo::CurlManager::setExtraCaFile ({});

        // One fixed drive, whatever the machine's mounts are.
        const auto drive = Talvo::KnownFolders::systemDrive();
        ASSERT_TRUE (drive.createDirectory());
        const auto drivesFile = sandbox.root().getChildFile ("drives.json");
        ASSERT_TRUE (drivesFile.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                                 + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
        drives = std::make_unique<ScopedEnvironment> ("LUMORA_DRIVES", drivesFile.getFullPathName());

        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        viewHost = std::make_unique<ViewTests::ViewTestHost> (settings);
        viewHost->setSize (960, 400);
        window = std::make_unique<TestSupport::TestWindow> (*viewHost, juce::Point<int> (0, 0), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
        manager().setAutoUpdate (false);
    }

    void TearDown() override
    {
        row.reset();
        window.reset();
        viewHost.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        drives.reset();
    }

    ProductManager& manager() { return viewHost->getProductManager(); }

    /** A new row, as the settings page makes it: built, refreshed, 650 wide, on the host. */
    void openRow()
    {
        row.reset();
        row = std::make_unique<GUI_SettingsPaths> (settings, viewHost->getController(), manager());
        row->refreshPaths();
        row->setBounds (260, 80, 650, row->getHeight()); // beside the sidebar, below the avatar
        viewHost->addAndMakeVisible (*row);
        row->toFront (false);
    }

    /** A family (named uniquely for this process: its plug-ins' events are system-wide) with its library folder on
        drive C:. */
    juce::String addFamily (const juce::String& name)
    {
        const auto family = name + juce::String (::getpid());
        const auto library = libraryOf (family);
        EXPECT_TRUE (library.createDirectory());
        Talvo::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
        familySettings.set ("/library_folder", library.getFullPathName());
        EXPECT_TRUE (familySettings.save());
        manager().addFamily (family);
        EXPECT_TRUE (waitUntil ([this] { return ! manager().hasPendingTasks(); }));
        return family;
    }

    static juce::File libraryOf (const juce::String& family)
    {
        return Talvo::KnownFolders::systemDrive().getChildFile ("Talvo/" + family + " library");
    }

    /** The application settings as a fresh run reads them from disk. */
    juce::String storedSetting (const char* key) const
    {
        return Talvo::JsonFile (settings.getFile()).get (juce::String (key), juce::String ("<none>"));
    }

    /** Whether the setting in the file comes to be the value: the settings are written on a thread of their own. */
    ::testing::AssertionResult storedSettingBecomes (const char* key, const juce::String& value) const
    {
        if (waitUntil ([&] { return storedSetting (key) == value; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << key << " is " << storedSetting (key) << ", not " << value;
    }

    /** Waits for the host's "Error" dialog with the text, then answers it. */
    ::testing::AssertionResult errorShown (const juce::String& text)
    {
        auto& dialog = viewHost->getDialog();
        if (! waitUntil ([&dialog] { return dialog.isShowing(); }))
            return ::testing::AssertionFailure() << "no dialog";
        if (dialog.getTitle() != "Error" || dialog.getMessage() != text)
            return ::testing::AssertionFailure() << dialog.getTitle() << ": " << dialog.getMessage();
        clickThroughPeer (dialog.getDialogButton (0));
        if (! waitUntil ([&dialog] { return ! dialog.isShowing(); }))
            return ::testing::AssertionFailure() << "the dialog stayed";
        return ::testing::AssertionSuccess();
    }

    /** Clicks the button and lets the chooser's answer (or the running check's) arrive, and then the answer of the
        job that moves the files. */
    void clickAndWaitForChooser (juce::Button& button, ChooserAnswers& chooser)
    {
        const auto asked = chooser.requests.size();
        clickThroughPeer (button);
        ASSERT_TRUE (waitUntil ([&] { return chooser.requests.size() > asked; }));
        drainMessageLoop();
        ASSERT_NO_FATAL_FAILURE (waitForTheMove());
    }

    /** Waits until the files have moved: the cover over the page has gone. */
    void waitForTheMove()
    {
        ASSERT_TRUE (waitUntil ([this] { return coverOver (*viewHost) == nullptr; }));
        drainMessageLoop();
    }

    TestSupport::Sandbox sandbox;
    std::unique_ptr<ScopedEnvironment> drives;
    GUI_LookAndFeel lookAndFeel;
    Talvo::JsonFile settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    std::unique_ptr<ViewTests::ViewTestHost> viewHost;
    std::unique_ptr<TestSupport::TestWindow> window;
    std::unique_ptr<GUI_SettingsPaths> row;
};

//======================================================================================================================
TEST_F (SettingsPathsTest, StartsFromTheStoredFoldersOrTheDefaultsWithoutWritingAnything)
{
    const auto documents = Talvo::KnownFolders::sharedDocuments();
    const auto programFiles = Talvo::KnownFolders::programFiles();
    const auto ownUser = sandbox.root().getChildFile ("Mine/User Content");
    const auto ownVst2 = sandbox.root().getChildFile ("Plugins/VST2");

    struct Case
    {
        const char* name;
        std::optional<juce::String> userpath, vst2path; // stored; nothing: the key is missing
        juce::File user, vst2;                          // in effect afterwards
    };
    const Case cases[] = {
        { "no keys", {}, {}, documents.getChildFile ("Talvo/User Content"), programFiles.getChildFile ("VSTPlugins") },
        { "stored", ownUser.getFullPathName(), ownVst2.getFullPathName(), ownUser, ownVst2 },
        // A relative path would be read against whatever the working folder happens to be.
        { "not absolute", juce::String ("Music/Mine"), juce::String(), documents.getChildFile ("Talvo/User Content"),
          programFiles.getChildFile ("VSTPlugins") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (settings.getFile().deleteFile());
        settings.load(); // an empty object again
        if (c.userpath)
            settings.set ("/userpath", *c.userpath);
        if (c.vst2path)
            settings.set ("/vst2path", *c.vst2path);
        ASSERT_TRUE (settings.save());
        const auto before = settings.getFile().loadFileAsString();

        openRow();
        EXPECT_EQ (c.user.getFullPathName(), manager().userFolder);
        EXPECT_EQ (c.vst2.getFullPathName(), manager().vst2Folder);
        EXPECT_EQ (withSeparator (c.user), row->userRow.pathLabel.getText());
        EXPECT_EQ (withSeparator (c.vst2), row->vst2Row.pathLabel.getText());
        EXPECT_EQ (before, settings.getFile().loadFileAsString()) << "only the buttons write the settings";
    }

    // The default VST2 folder as the label shows it.
    EXPECT_EQ (programFiles.getFullPathName() + "/VSTPlugins/", row->vst2Row.pathLabel.getText());

    // Program Files from the environment wins, as it does for every Windows-side folder.
    const auto elsewhere = sandbox.root().getChildFile ("Elsewhere/Program Files");
    ScopedEnvironment programFilesVariable ("ProgramFiles", elsewhere.getFullPathName());
    EXPECT_EQ (elsewhere.getChildFile ("VSTPlugins"), GUI_SettingsPaths::defaultVst2Folder());
}

TEST_F (SettingsPathsTest, LaysOutTheTwoLinesInThePanelRowStyle)
{
    openRow();
    EXPECT_EQ (juce::String ("paths"), row->getTitle());
    EXPECT_EQ (juce::String ("paths"), row->getDescription());
    EXPECT_TRUE (row->isFocusContainer());
    EXPECT_FALSE (row->isKeyboardFocusContainer());
    EXPECT_EQ (GUI_SettingsPaths::rowHeight, row->getHeight());

    EXPECT_EQ (juce::String ("User Folder"), row->userRow.nameLabel.getText());
    EXPECT_EQ (juce::String ("VST2 Folder"), row->vst2Row.nameLabel.getText());
    EXPECT_EQ (juce::String ("Move"), row->userRow.moveButton.getButtonText());
    EXPECT_EQ (juce::String ("Default"), row->vst2Row.defaultButton.getButtonText());

    EXPECT_EQ (juce::Rectangle<int> (30, 54, 590, 35), row->userRow.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (30, 104, 590, 35), row->vst2Row.getBounds());

    auto& line = row->userRow;
    EXPECT_EQ (juce::Rectangle<int> (0, 0, 590, 17), line.nameLabel.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (0, 18, 590, 17), line.pathLabel.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (503, 5, 87, 26), line.moveButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (401, 5, 87, 26), line.defaultButton.getBounds());
    EXPECT_EQ (386, line.pathLabel.getWidth() - line.pathLabel.getBorderSize().getRight()) << "text under the buttons";

    // A line narrower than the button keeps the button whole, centred.
    line.setSize (60, 35);
    EXPECT_EQ (juce::Rectangle<int> (-13, 5, 87, 26), line.moveButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (-115, 5, 87, 26), line.defaultButton.getBounds());

    // A short row gives its last line less height, down to nothing.
    row->setSize (650, 100);
    EXPECT_EQ (juce::Rectangle<int> (30, 54, 590, 16), row->userRow.getBounds());
    EXPECT_EQ (0, row->vst2Row.getHeight());

    // The style's content area, for any row.
    const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> areas[] = {
        { { 0, 0, 650, 174 }, { 30, 54, 590, 90 } },
        { { 0, 0, 40, 70 }, { 30, 40, 0, 0 } },
        { { 0, 0, 20, 20 }, { 30, 30, 0, 0 } },
    };
    for (const auto& [bounds, content] : areas)
        EXPECT_EQ (content, SettingsRowStyle::contentArea (bounds)) << bounds.toString();
}

//======================================================================================================================
TEST_F (SettingsPathsTest, AChosenUserFolderGetsItsOwnSubFolderUnlessItsNameSaysUserContent)
{
    openRow();
    const auto family = addFamily ("Corvane");
    const auto familyFolder = family.toLowerCase();
    makeFile (juce::File (manager().userFolder).getChildFile (familyFolder + "/Bass.preset"), "bass");

    struct Case
    {
        const char* chosen; // below the sandbox; nullptr: the chooser is cancelled
        const char* target; // the user folder afterwards, below the sandbox; nullptr: unchanged
    };
    const Case cases[] = {
        { "Stuff", "Stuff/Talvo User Content" },
        { "Mine/My User Content", "Mine/My User Content" },
        { "lower/my user content", "lower/my user content" },
        { "Upper/USER CONTENTS", "Upper/USER CONTENTS" },
        { nullptr, nullptr },
        { "Joined/UserContent", "Joined/UserContent/Talvo User Content" },
        { "New/Not there yet", "New/Not there yet/Talvo User Content" }, // made, with its parents
    };

    ChooserAnswers chooser;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen == nullptr ? "cancelled" : c.chosen);
        const auto before = juce::File (manager().userFolder);
        const auto storedBefore = storedSetting ("/userpath");
        const auto target = c.target == nullptr ? before : sandbox.root().getChildFile (c.target);
        chooser.answer = c.chosen == nullptr ? juce::File() : sandbox.root().getChildFile (c.chosen);
        if (c.chosen != nullptr && ! juce::String (c.chosen).startsWith ("New/"))
        {
            ASSERT_TRUE (chooser.answer.createDirectory());
        }

        ASSERT_NO_FATAL_FAILURE (clickAndWaitForChooser (row->userRow.moveButton, chooser));
        EXPECT_EQ (juce::String ("Set user data folder"), chooser.requests.back().title);
        EXPECT_EQ (before, chooser.requests.back().initialFolder);

        EXPECT_EQ (target.getFullPathName(), manager().userFolder);
        EXPECT_EQ (withSeparator (target), row->userRow.pathLabel.getText());
        EXPECT_TRUE (storedSettingBecomes ("/userpath", c.target == nullptr ? storedBefore : target.getFullPathName()));
        EXPECT_EQ (juce::String ("bass"), target.getChildFile (familyFolder + "/Bass.preset").loadFileAsString())
            << "the content followed";
        EXPECT_EQ (
            target.getChildFile (familyFolder).getFullPathName(),
            Talvo::JsonFile (ProductManager::getFamilySettingsFile (family)).get ("/user_folder", juce::String()));
        if (target != before)
        {
            EXPECT_FALSE (before.getChildFile (familyFolder + "/Bass.preset").exists());
        }
    }
    EXPECT_FALSE (viewHost->getDialog().isShowing());
}

TEST_F (SettingsPathsTest, AUserFolderThatCannotBeMadeIsReportedAndChangesNothing)
{
    openRow();
    const auto family = addFamily ("Corvane");
    const auto before = juce::File (manager().userFolder);
    makeFile (before.getChildFile (family.toLowerCase() + "/Bass.preset"), "bass");

    // "Talvo User Content" is a file there; the other chosen folder lies below a file.
    makeFile (sandbox.root().getChildFile ("Taken/Talvo User Content"), "a file");
    makeFile (sandbox.root().getChildFile ("Plain file"), "a file");
    const juce::File chosenFolders[] = { sandbox.root().getChildFile ("Taken"),
                                         sandbox.root().getChildFile ("Plain file/Stuff") };

    ChooserAnswers chooser;
    for (const auto& chosen : chosenFolders)
    {
        SCOPED_TRACE (chosen.getFullPathName());
        chooser.answer = chosen;
        clickThroughPeer (row->userRow.moveButton);
        EXPECT_TRUE (
            errorShown ("Can not create folder " + chosen.getChildFile ("Talvo User Content").getFullPathName() + "."));

        EXPECT_EQ (before.getFullPathName(), manager().userFolder);
        EXPECT_EQ (withSeparator (before), row->userRow.pathLabel.getText());
        EXPECT_EQ (juce::String ("<none>"), storedSetting ("/userpath"));
        EXPECT_TRUE (before.getChildFile (family.toLowerCase() + "/Bass.preset").existsAsFile());
    }
}

TEST_F (SettingsPathsTest, WhileAPluginRunsMoveIsRefusedButDefaultStillMovesTheContent)
{
    const auto ownFolder = sandbox.root().getChildFile ("Mine/User Content");
    settings.set ("/userpath", ownFolder.getFullPathName());
    openRow();
    addFamily ("Corvane");
    const auto pellar = addFamily ("Pellar");
    makeFile (ownFolder.getChildFile (pellar.toLowerCase() + "/Lead.preset"), "lead");

    PluginStandIn plugin (pellar.toLowerCase());
    ASSERT_TRUE (plugin.waitUntilReady());

    ChooserAnswers chooser;
    chooser.answer = sandbox.root().getChildFile ("Stuff");
    clickThroughPeer (row->userRow.moveButton);
    EXPECT_TRUE (errorShown (pellar + " is currently running. Please exit your DAW before moving content."));
    EXPECT_TRUE (chooser.requests.empty()) << "the chooser opened all the same";
    EXPECT_EQ (ownFolder.getFullPathName(), manager().userFolder);

    // Default does not ask.
    const auto defaultFolder = GUI_SettingsPaths::defaultUserFolder();
    clickThroughPeer (row->userRow.defaultButton);
    ASSERT_NO_FATAL_FAILURE (waitForTheMove());
    EXPECT_EQ (defaultFolder.getFullPathName(), manager().userFolder);
    EXPECT_EQ (withSeparator (defaultFolder), row->userRow.pathLabel.getText());
    EXPECT_TRUE (storedSettingBecomes ("/userpath", defaultFolder.getFullPathName()));
    EXPECT_EQ (juce::String ("lead"),
               defaultFolder.getChildFile (pellar.toLowerCase() + "/Lead.preset").loadFileAsString());
    EXPECT_FALSE (ownFolder.exists()) << "the emptied old folder stays behind";
    EXPECT_FALSE (viewHost->getDialog().isShowing());

    EXPECT_EQ (1, plugin.quit());

    // Nobody runs any more: Move goes on to the chooser.
    ASSERT_NO_FATAL_FAILURE (clickAndWaitForChooser (row->userRow.moveButton, chooser));
    EXPECT_EQ (sandbox.root().getChildFile ("Stuff/Talvo User Content").getFullPathName(), manager().userFolder);
}

//======================================================================================================================
TEST_F (SettingsPathsTest, AVst2FolderInsideALibraryFolderIsRefused)
{
    const auto corvane = addFamily ("Corvane");
    const auto pellar = addFamily ("Pellar");
    const auto corvaneLibrary = libraryOf (corvane), pellarLibrary = libraryOf (pellar);
    const auto firstFolder = sandbox.root().getChildFile ("Plugins/VST2");
    // Saved at once: the cases compare the file before and after each step, and the program saves the settings
    // whenever it stores anything of its own (a crash upload that ends, for one).
    settings.set ("/vst2path", firstFolder.getFullPathName());
    ASSERT_TRUE (settings.save());
    openRow();
    const auto plugin = capitaliseFamilyName (pellar) + ".dll";
    makeFile (firstFolder.getChildFile (plugin), "binary");

    const auto link = sandbox.root().getChildFile ("Into the library");
    ASSERT_TRUE (pellarLibrary.getChildFile ("VST").createDirectory());
    ASSERT_TRUE (pellarLibrary.getChildFile ("VST").createSymbolicLink (link, true));

    struct Case
    {
        const char* name;
        juce::File chosen; // juce::File(): the chooser is cancelled
        bool isRefused;
    };
    const Case cases[] = {
        { "the library itself", corvaneLibrary, true },
        { "inside the second library", pellarLibrary.getChildFile ("VST/x64"), true },
        { "a link into a library", link, true },
        { "cancelled", juce::File(), false },
        { "beside a library, its name longer", corvaneLibrary.getSiblingFile (corvane + " library2"), false },
        // Linux folders differ by case: this is not the library.
        { "the library's name in other case", corvaneLibrary.getSiblingFile (corvane + " LIBRARY/VST"), false },
        { "elsewhere", sandbox.root().getChildFile ("Plugins/Other"), false },
    };

    ChooserAnswers chooser;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = juce::File (manager().vst2Folder);
        const auto storedBefore = storedSetting ("/vst2path");
        const auto after = c.isRefused || c.chosen == juce::File() ? before : c.chosen;
        ASSERT_TRUE (c.chosen == juce::File() || c.chosen.createDirectory());
        chooser.answer = c.chosen;

        if (c.isRefused)
        {
            clickThroughPeer (row->vst2Row.moveButton);
            EXPECT_TRUE (errorShown ("VST2 plugins can not be installed into the library folder"));
        }
        else
        {
            ASSERT_NO_FATAL_FAILURE (clickAndWaitForChooser (row->vst2Row.moveButton, chooser));
        }
        EXPECT_EQ (juce::String ("Set VST2 folder"), chooser.requests.back().title);
        EXPECT_EQ (before, chooser.requests.back().initialFolder);

        EXPECT_EQ (after.getFullPathName(), manager().vst2Folder);
        EXPECT_EQ (withSeparator (after), row->vst2Row.pathLabel.getText());
        EXPECT_TRUE (storedSettingBecomes ("/vst2path", after == before ? storedBefore : after.getFullPathName()));
        EXPECT_EQ (juce::String ("binary"), after.getChildFile (plugin).loadFileAsString()) << "the plug-in followed";
        EXPECT_FALSE (viewHost->getDialog().isShowing());
    }
}

TEST_F (SettingsPathsTest, Vst2DefaultIsNeverCheckedAgainstTheLibraryFolders)
{
    const auto pellar = addFamily ("Pellar");
    const auto firstFolder = sandbox.root().getChildFile ("Plugins/VST2");
    // Saved at once: the cases compare the file before and after each step, and the program saves the settings
    // whenever it stores anything of its own (a crash upload that ends, for one).
    settings.set ("/vst2path", firstFolder.getFullPathName());
    ASSERT_TRUE (settings.save());
    openRow();
    const auto plugin = capitaliseFamilyName (pellar) + ".dll";
    makeFile (firstFolder.getChildFile (plugin), "binary");

    // Program Files lies inside the library folder, and with it the default VST2 folder.
    ScopedEnvironment programFiles ("ProgramFiles",
                                    libraryOf (pellar).getChildFile ("Program Files").getFullPathName());
    const auto target = GUI_SettingsPaths::defaultVst2Folder();
    ASSERT_TRUE (target.isAChildOf (libraryOf (pellar)));

    ChooserAnswers chooser; // never asked
    clickThroughPeer (row->vst2Row.defaultButton);
    ASSERT_NO_FATAL_FAILURE (waitForTheMove());
    EXPECT_TRUE (chooser.requests.empty());
    EXPECT_FALSE (viewHost->getDialog().isShowing());
    EXPECT_EQ (target.getFullPathName(), manager().vst2Folder);
    EXPECT_EQ (withSeparator (target), row->vst2Row.pathLabel.getText());
    EXPECT_TRUE (storedSettingBecomes ("/vst2path", target.getFullPathName()));
    EXPECT_EQ (juce::String ("binary"), target.getChildFile (plugin).loadFileAsString());
}

TEST_F (SettingsPathsTest, APluginMovesPromptIsAwaitedUnderTheCover)
{
    // The default VST2 folder can be made only with the prompt's rights, which take away the file in its way; the
    // prompt stays open until the test answers it (or 10 s have passed).
    const auto pellar = addFamily ("Pellar");
    const auto plugin = capitaliseFamilyName (pellar) + ".dll";
    const auto target = GUI_SettingsPaths::defaultVst2Folder();
    FolderTests::TestElevator elevator;
    std::atomic<bool> promptOpen { false };
    juce::WaitableEvent userAnswers;
    elevator.grant = [&]
    {
        promptOpen = true;
        userAnswers.wait (TestSupport::hangBoundMs);
        (void) target.deleteFile();
    };
    Talvo::ElevatedFileOperations::setElevator (&elevator);
    const juce::ScopeGuard answerAndRestore { [&]
                                              {
                                                  // No prompt outlives the test, even one a failure left open.
                                                  userAnswers.signal();
                                                  EXPECT_TRUE (
                                                      waitUntil ([&] { return elevator.answers == elevator.calls; }));
                                                  Talvo::ElevatedFileOperations::setElevator (nullptr);
                                              } };

    enum class Meanwhile
    {
        nothing,
        rowDestroyed,
        catalogueReset
    };
    struct Case
    {
        const char* name;
        Meanwhile meanwhile;
    };
    // A catalogue reset leaves the move alone: stopped, it would leave the plug-ins where no setting names them.
    const Case cases[] = {
        { "answered", Meanwhile::nothing },
        { "row_destroyed", Meanwhile::rowDestroyed },
        { "catalogue_reset", Meanwhile::catalogueReset }, // last: the families are gone afterwards
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto from = sandbox.root().getChildFile ("Plugins").getChildFile (c.name);
        settings.set ("/vst2path", from.getFullPathName());
        openRow();
        makeFile (from.getChildFile (plugin), "binary");
        (void) target.deleteRecursively();
        makeFile (target, "in the way");
        promptOpen = false;
        userAnswers.reset();
        const int answersBefore = elevator.answers;
        const auto userFolder = manager().userFolder;

        // The click returns while the prompt is open; the page lies under the cover, which turns and takes the
        // clicks meant for what lies beneath.
        clickThroughPeer (row->vst2Row.defaultButton);
        ASSERT_TRUE (waitUntil ([&] { return promptOpen.load(); }));
        EXPECT_EQ (answersBefore, elevator.answers.load()) << "the click waited for the prompt";
        auto* cover = coverOver (*viewHost);
        ASSERT_NE (nullptr, cover);
        EXPECT_TRUE (cover->isShowing());
        EXPECT_TRUE (cover->isTimerRunning());
        EXPECT_EQ (juce::String ("Moving the VST2 plug-ins, please wait a moment."), cover->text);
        EXPECT_EQ (from.getFullPathName(), manager().vst2Folder) << "changed before the plug-in moved";
        clickThroughPeer (row->userRow.defaultButton);
        drainMessageLoop();
        EXPECT_EQ (userFolder, manager().userFolder) << "a second operation started beneath the cover";

        if (c.meanwhile == Meanwhile::rowDestroyed)
            row.reset();
        else if (c.meanwhile == Meanwhile::catalogueReset)
            manager().reset();

        userAnswers.signal();
        ASSERT_TRUE (
            waitUntil ([&] { return elevator.answers == answersBefore + 1 && coverOver (*viewHost) == nullptr; }));
        drainMessageLoop();
        EXPECT_EQ (target.getFullPathName(), manager().vst2Folder);
        EXPECT_TRUE (storedSettingBecomes ("/vst2path", target.getFullPathName()));
        EXPECT_TRUE (target.getChildFile (plugin).existsAsFile());
        EXPECT_FALSE (from.getChildFile (plugin).existsAsFile());
        EXPECT_FALSE (viewHost->getDialog().isShowing());
    }
    EXPECT_EQ (TestSupport::logLinesWith ("did not stop in time"), 0);
}

TEST_F (SettingsPathsTest, ADeclinedPluginMoveLeavesTheRowOnTheOldFolderAndSaysWhy)
{
    // The default VST2 folder can be made only with the prompt's rights, which the user declines: the plug-in stays,
    // and so do the folder, its setting and the row's label; the error (which the main component shows in its dialog)
    // names what stayed where.
    const auto pellar = addFamily ("Pellar");
    const auto plugin = capitaliseFamilyName (pellar) + ".dll";
    const auto from = sandbox.root().getChildFile ("Plugins/VST2");
    settings.set ("/vst2path", from.getFullPathName());
    ASSERT_TRUE (settings.save());
    openRow();
    makeFile (from.getChildFile (plugin), "binary");
    const auto target = GUI_SettingsPaths::defaultVst2Folder();
    (void) target.deleteRecursively();
    makeFile (target, "in the way");

    FolderTests::TestElevator elevator;
    elevator.accept = false;
    Talvo::ElevatedFileOperations::setElevator (&elevator);
    const juce::ScopeGuard restore { [] { Talvo::ElevatedFileOperations::setElevator (nullptr); } };
    struct Errors : ProductManager::Listener
    {
        void errorOccurred (const juce::String& message) override { messages.add (message); }
        juce::StringArray messages;
    } errors;
    manager().addListener (&errors);
    const juce::ScopeGuard stopListening { [&] { manager().removeListener (&errors); } };

    clickThroughPeer (row->vst2Row.defaultButton);
    ASSERT_NO_FATAL_FAILURE (waitForTheMove());

    EXPECT_EQ (juce::StringArray ("Could not move the VST2 plug-ins to " + target.getFullPathName()
                                  + ": administrator rights were declined. The VST2 folder stays "
                                  + from.getFullPathName() + ", which still holds " + plugin + "."),
               errors.messages);
    EXPECT_EQ (1, elevator.calls.load());
    EXPECT_EQ (from.getFullPathName(), manager().vst2Folder);
    EXPECT_EQ (withSeparator (from), row->vst2Row.pathLabel.getText());
    EXPECT_EQ (from.getFullPathName(), storedSetting ("/vst2path"));
    EXPECT_EQ (juce::String ("binary"), from.getChildFile (plugin).loadFileAsString());
    EXPECT_TRUE (target.existsAsFile()) << "nothing was made there";
}

TEST_F (SettingsPathsTest, TheUserContentMovesOnTheProductManagersJobs)
{
    // The general pool is busy with a check of the content folders whose prompt stays open: the user content moves
    // on a job of its own all the same, which a catalogue reset would leave alone, and the folders change once it
    // has moved.
    const auto ownFolder = sandbox.root().getChildFile ("Mine/User Content");
    settings.set ("/userpath", ownFolder.getFullPathName());
    openRow();
    const auto pellar = addFamily ("Pellar");
    const auto preset = pellar.toLowerCase() + "/Lead.preset";
    makeFile (ownFolder.getChildFile (preset), "lead");

    FolderTests::TestElevator elevator;
    std::atomic<bool> promptOpen { false };
    juce::WaitableEvent userAnswers;
    const auto appFolder = Talvo::KnownFolders::commonApplicationData().getChildFile ("Talvo");
    elevator.grant = [&]
    {
        promptOpen = true;
        userAnswers.wait (TestSupport::hangBoundMs);
        (void) appFolder.deleteFile();
    };
    Talvo::ElevatedFileOperations::setElevator (&elevator);
    const juce::ScopeGuard answerAndRestore { [&]
                                              {
                                                  // No prompt outlives the test, even one a failure left open.
                                                  userAnswers.signal();
                                                  EXPECT_TRUE (
                                                      waitUntil ([&] { return elevator.answers == elevator.calls; }));
                                                  Talvo::ElevatedFileOperations::setElevator (nullptr);
                                              } };
    (void) appFolder.deleteRecursively();
    makeFile (appFolder, "in the way");
    EXPECT_FALSE (manager().createContentFolders());
    ASSERT_TRUE (waitUntil ([&] { return promptOpen.load(); }));

    const auto defaultFolder = GUI_SettingsPaths::defaultUserFolder();
    clickThroughPeer (row->userRow.defaultButton);
    auto* cover = coverOver (*viewHost);
    ASSERT_NE (nullptr, cover);
    EXPECT_EQ (juce::String ("Moving the user content, please wait a moment."), cover->text);

    ASSERT_NO_FATAL_FAILURE (waitForTheMove());
    EXPECT_EQ (0, elevator.answers.load()) << "the move waited for the general pool";
    EXPECT_EQ (defaultFolder.getFullPathName(), manager().userFolder);
    EXPECT_EQ (withSeparator (defaultFolder), row->userRow.pathLabel.getText());
    EXPECT_TRUE (storedSettingBecomes ("/userpath", defaultFolder.getFullPathName()));
    EXPECT_EQ (juce::String ("lead"), defaultFolder.getChildFile (preset).loadFileAsString());
    EXPECT_FALSE (ownFolder.exists());

    userAnswers.signal();
    ASSERT_TRUE (waitUntil ([&] { return elevator.answers == 1; }));
}

TEST_F (SettingsPathsTest, ARowGoneBeforeTheAnswersArriveIsLeftAlone)
{
    openRow();
    addFamily ("Corvane");
    const auto before = juce::File (manager().userFolder);

    // The running check answers after the row is gone; so does the chooser.
    ChooserAnswers chooser;
    chooser.answer = sandbox.root().getChildFile ("Stuff");
    ASSERT_TRUE (chooser.answer.createDirectory());
    clickThroughPeer (row->userRow.moveButton);
    row.reset();
    EXPECT_TRUE (TestSupport::staysFalseFor ([&chooser] { return ! chooser.requests.empty(); }, 1000));

    openRow();
    clickThroughPeer (row->vst2Row.moveButton);
    ASSERT_EQ (1u, chooser.requests.size());
    row.reset();
    drainMessageLoop();

    EXPECT_EQ (before.getFullPathName(), manager().userFolder);
    EXPECT_FALSE (chooser.answer.getChildFile ("Talvo User Content").exists());
    EXPECT_EQ (juce::String ("<none>"), storedSetting ("/vst2path"));
}

//======================================================================================================================
namespace
{
/** JUCE's own folder chooser on the desktop (what its chooser shows where no dialog program is installed), or null. */
juce::FileChooserDialogBox* findChooserBox()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i));
            box != nullptr && box->isShowing())
            return box;
    return nullptr;
}

/** The first descendant of the type whose button text (for buttons) is the text, or of the type alone. */
template <class Type>
Type* findChild (juce::Component& parent, const juce::String& buttonText = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* found = dynamic_cast<Type*> (child))
        {
            if constexpr (std::is_base_of_v<juce::Button, Type>)
            {
                if (found->getButtonText() == buttonText)
                    return found;
            }
            else
            {
                return found;
            }
        }
        if (auto* found = findChild<Type> (*child, buttonText))
            return found;
    }
    return nullptr;
}
} // namespace

TEST_F (SettingsPathsTest, WithoutAStandInTheProgramAsksThroughJucesChooser)
{
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "needs: no dialog program installed: the chooser would run it, out of this test's reach";

    const auto first = sandbox.root().getChildFile ("Plugins/VST2"), second = sandbox.root().getChildFile ("Other");
    ASSERT_TRUE (first.createDirectory());
    ASSERT_TRUE (second.createDirectory());
    settings.set ("/vst2path", first.getFullPathName());
    openRow();

    struct Round
    {
        const char* button; // pressed in the chooser after it moved to the second folder
        juce::File after;
    };
    for (const auto& round : { Round { "Cancel", first }, Round { "Open", second } })
    {
        SCOPED_TRACE (round.button);
        clickThroughPeer (row->vst2Row.moveButton);
        juce::FileChooserDialogBox* box = nullptr;
        ASSERT_TRUE (waitUntil ([&box] { return (box = findChooserBox()) != nullptr; }));
        EXPECT_EQ (juce::String ("Set VST2 folder"), box->getName());

        auto* browser = findChild<juce::FileBrowserComponent> (*box);
        ASSERT_NE (nullptr, browser);
        EXPECT_EQ (first, browser->getRoot());
        browser->setRoot (second);

        auto* button = findChild<juce::TextButton> (*box, round.button);
        ASSERT_NE (nullptr, button);
        clickThroughPeer (*button);
        ASSERT_TRUE (waitUntil ([] { return findChooserBox() == nullptr; }));
        drainMessageLoop();
        ASSERT_NO_FATAL_FAILURE (waitForTheMove());

        EXPECT_EQ (round.after.getFullPathName(), manager().vst2Folder);
        EXPECT_EQ (withSeparator (round.after), row->vst2Row.pathLabel.getText());
    }
}

//======================================================================================================================
TEST_F (SettingsPathsTest, Screenshot)
{
    addFamily ("Corvane");
    openRow();

    const auto area = row->getScreenBounds().expanded (20);
    juce::Image shot;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            // The last repaint has reached the screen once the Move buttons are drawn.
            shot = TestSupport::takeScreenshot ("settings_paths_full");
            if (! shot.isValid())
                return false;
            const auto button = row->vst2Row.moveButton.getScreenBounds();
            return (bool) TestSupport::near (juce::Colour (0xff27313c),
                                             shot.getPixelAt (button.getX() + 4, button.getCentreY()), 8);
        },
        10000));
    const auto file = TestSupport::saveArtefact (shot.getClippedImage (area), "settings_paths");
    EXPECT_TRUE (file.existsAsFile());
}
