// SPDX-License-Identifier: GPL-3.0-or-later
// The "Content Locations" row inside a dialog host in a window of this process, over three drives of a fixed
// drive list (C: and E: with room, F: nearly full; each its own device) and a recording controller: the rules a
// new library folder must pass, the drive dialog, the folder chooser's naming, the drive lines and a screenshot.
// The write-access rule runs a helper as nobody, since root may write anywhere.
#include "products/folders/FolderTestSupport.h"
#include "products/PluginStandIn.h"
#include "products/ProductTestSupport.h"

#include "Core/KnownFolders.h"
#include "views/GUI_LookAndFeel.h"
#include "views/Palette.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"
#include "views/settings/FolderPicker.h"
#include "views/settings/GUI_BusyCover.h"
#include "views/settings/GUI_SettingsFamilies.h"
#include "views/settings/GUI_SettingsFrame.h"

#include "views/ViewTestHost.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace juce
{
/** Failures show the texts, not the bytes. */
inline void PrintTo (const StringArray& texts, std::ostream* os)
{
    *os << "{ " << texts.joinIntoString (" | ").toStdString() << " }";
}
} // namespace juce

using TestSupport::clickThroughPeer;
using TestSupport::waitUntil;

namespace
{
// A decimal gigabyte, so that 100 * gigabyte is listed as "100 GB free". The 64-bit type matters:
// 1000 * gigabyte is 10^12, far beyond an int.
constexpr juce::int64 gigabyte = 1000000000;
// C: and F: each report 1000 bytes free, so 5000 bytes fit on neither. That lets one size show
// both that another drive is refused for lack of room and that a move within C: is not.
constexpr int contentBytes = 5000; // the Pellar library's content: more than F: has free

/** Lets everything posted so far run. */
void drainMessageLoop()
{
    // The callback is queued behind what is already posted, so those messages have run once done
    // is true. Messages which they post in turn may still be waiting.
    bool done = false;
    juce::MessageManager::callAsync ([&done] { done = true; });
    ASSERT_TRUE (waitUntil ([&done] { return done; }));
}

/** Records the folder requests and errors instead of acting on them; they must come on the message thread. */
class RecordingController : public Controller
{
public:
    // Takes the host's own product manager, the same one the row under test is given, so both
    // sides speak of the same families.
    explicit RecordingController (ViewTests::ViewTestHost& host) : Controller (host, host.getProductManager()) {}

    // The three overrides put their kind in front and share one list, so a single comparison
    // checks which request came, with what arguments and in what order. Nothing is moved or
    // re-pointed, so the library stays where it was after a recorded call.
    void showError (const juce::String& message) override { record ("error:" + message); }
    void moveFamilyFolder (juce::String family, juce::String path) override { record ("move:" + family + ":" + path); }
    void setFamilyFolder (juce::String family, juce::String path) override { record ("set:" + family + ":" + path); }

    // In order of arrival. Tests clear it between steps, and an empty list means that the row
    // asked for nothing.
    juce::StringArray calls;

private:
    // The thread check is an EXPECT, not an ASSERT: a call from the wrong thread fails the test
    // but is still noted, so the list shown afterwards is complete.
    void record (const juce::String& call)
    {
        EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread()) << call;
        calls.add (call);
    }
};

/** The busy cover lying over the component, or null. */
GUI_BusyCover* coverOver (juce::Component& page)
{
    // Looks at direct children alone, so the caller must pass the component that the cover is laid
    // on: the host for a lone row, the settings page when the row is inside one.
    for (auto* child : page.getChildren())
        if (auto* cover = dynamic_cast<GUI_BusyCover*> (child))
            return cover;
    return nullptr;
}

/** Keys held as the X layer reports them while a click is handled, released afterwards. */
struct ScopedModifiers
{
    explicit ScopedModifiers (int flags) : held (flags)
    {
        // Adds to the current flags instead of replacing them, so other keys or buttons stay as
        // they are. With 0 nothing changes, which is how a plain click is made.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withFlags (held);
    }
    ~ScopedModifiers()
    {
        // Takes away just the flags of this scope. Without it the keys would still count as held
        // in the next click, and a plain Move would open the chooser.
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutFlags (held);
    }
    const int held;
};

/** The page behind the row in the screenshot. */
class Backdrop : public juce::Component
{
public:
    // The 20 px rim left around the row shows this colour, and the screenshot test samples it to
    // tell that the window has been painted.
    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }
};

} // namespace

//======================================================================================================================
class SettingsFamiliesTest : public TestSupport::WithReferenceService<>
{
protected:
    void SetUp() override
    {
        // The service and the drive list are set up before the host and the row exist, so that
        // whatever these read while being built is already the test's own.
        ASSERT_TRUE (service.resetControl());
        ViewTests::aimAt (service);
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

        // An ASSERT inside a helper returns from the helper alone, hence the wrapper that ends
        // SetUp too. The figures decide the tests: E: with 100 GB free is the roomiest drive and
        // so the default, while C: and F: have 1000 bytes each.
        ASSERT_NO_FATAL_FAILURE (writeDrives ({ { "C", 500 * gigabyte, 1000, 1 },
                                                { "E", 1000 * gigabyte, 100 * gigabyte, 2 },
                                                { "F", 4 * gigabyte, 1000, 3 } }));

        viewHost = std::make_unique<ViewTests::ViewTestHost> (settings);
        viewHost->setSize (1113, 1113);
        window = std::make_unique<TestSupport::TestWindow> (*viewHost, juce::Point<int> (0, 0), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
        viewHost->getProductManager().setAutoUpdate (false);

        // Pellar and Corvane on C:, Kelvor on E:; Pellar's library holds a little content.
        ASSERT_NO_FATAL_FAILURE (addFamily ("Pellar", drive ("C").getChildFile ("Talvo/Pellar library")));
        // The folder must exist before the file can be written. The block is zero-filled, so the
        // content is 5000 zero bytes; its Samples folder also serves as the "inside the source"
        // destination.
        const auto content = library ("Pellar").getChildFile ("Samples/a.bin");
        ASSERT_TRUE (content.getParentDirectory().createDirectory());
        ASSERT_TRUE (content.replaceWithData (juce::HeapBlock<char> ((size_t) contentBytes, true), contentBytes));
        ASSERT_NO_FATAL_FAILURE (addFamily ("Corvane", drive ("C").getChildFile ("Talvo/Corvane library")));
        ASSERT_NO_FATAL_FAILURE (addFamily ("Kelvor", drive ("E").getChildFile ("Talvo/Kelvor library")));

        // The row gets the recording controller instead of the host's own, while its families come
        // from the host's product manager. Requests thus stop here, and tests that need a real
        // move build their own row or page with the host's controller.
        controller = std::make_unique<RecordingController> (*viewHost);
        row = std::make_unique<GUI_SettingsFamilies> (*controller, viewHost->getProductManager());
        // Only the width is given. The row sets its height itself when it is rebuilt, to 359 for
        // three families on two drives.
        row->setSize (650, 0);
        row->rebuild();
        viewHost->addAndMakeVisible (*row);
        row->setTopLeftPosition (20, 20);
        // Adding the families and the row may have posted messages. Running them now keeps a late
        // rebuild from replacing lines that a test has already picked up.
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    }

    void TearDown() override
    {
        // Users go before what they use: the row refers to the controller and the product manager,
        // the controller to the host, and the window shows the host. The drive list variable is
        // put back once nothing that reads it is left.
        row.reset();
        controller.reset();
        window.reset();
        viewHost.reset();
        drives.reset();
        // The default look-and-feel is a bare pointer to a member of this fixture, so it must be
        // cleared before the fixture is destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    struct Drive
    {
        // Serves twice: "C" is the folder below drives/ that acts as the root, and gives the label
        // "C-Disk".
        const char* name;
        // Size and free space in bytes, then the device id. Lists are written as { name, size,
        // free, id }, so { "C", 500 * gigabyte, 1000, 1 } is a 500 GB drive with 1000 bytes left.
        juce::int64 size, free, id;
    };

    /** A drive list of folders in the sandbox, each its own device. */
    void writeDrives (std::initializer_list<Drive> list)
    {
        juce::StringArray entries;
        for (const auto& d : list)
        {
            // Creates the root of a listed drive. A drive left out of a later list keeps its
            // folder on disk and is gone from the list alone.
            ASSERT_TRUE (drive (d.name).createDirectory());
            // JSON::toString quotes and escapes the path, while the label gets its quotes by hand
            // because the names are plain letters. C: becomes {"root": "...", "label": "C-Disk",
            // "size": 500000000000, "free": 1000, "id": 1}.
            entries.add ("{\"root\": " + juce::JSON::toString (drive (d.name).getFullPathName()) + ", \"label\": \""
                         + juce::String (d.name) + "-Disk\", \"size\": " + juce::String (d.size)
                         + ", \"free\": " + juce::String (d.free) + ", \"id\": " + juce::String (d.id) + "}");
        }
        const auto file = sandbox.root().getChildFile ("drives.json");
        ASSERT_TRUE (file.replaceWithText ("[" + entries.joinIntoString (", ") + "]"));
        // The path of the list is the same on each call, so the variable is set once and a later
        // call just replaces the file's text. Tests change the drives this way in the middle of a
        // run.
        if (drives == nullptr)
            drives = std::make_unique<TestSupport::ScopedEnvironment> ("LUMORA_DRIVES", file.getFullPathName());
    }

    // Maps a drive letter to its folder in the sandbox. It makes nothing and looks at no list, so
    // it also names drives that have been dropped.
    juce::File drive (const juce::String& name) const { return sandbox.root().getChildFile ("drives/" + name); }

    void addFamily (const juce::String& family, const juce::File& folder)
    {
        ASSERT_TRUE (folder.createDirectory());
        // The folder goes into the family's settings file and is saved before the manager is told
        // of the family, so that the manager finds it there. The last assertion proves that it was
        // picked up and no default folder took its place.
        Talvo::JsonFile familySettings (ProductManager::getFamilySettingsFile (family));
        familySettings.set ("/library_folder", folder.getFullPathName());
        ASSERT_TRUE (familySettings.save());
        viewHost->getProductManager().addFamily (family);
        ASSERT_EQ (folder.getFullPathName(), viewHost->getProductManager().getFamilyFolder (family));
    }

    juce::File library (const juce::String& family) const
    {
        // Asks the manager afresh each time, so after a folder change this is the new folder. A
        // test that needs the old one has to keep it beforehand.
        return juce::File (viewHost->getProductManager().getFamilyFolder (family));
    }

    GUI_SettingsFamilies::GUI_Family& line (const juce::String& family)
    {
        // Searches on each call because a folder change rebuilds the lines. Fetch a line where it
        // is needed and do not hold the reference across a wait that may rebuild the row.
        for (auto* l : row->familyLines)
            if (l->getFamily() == family)
                return *l;
        // A reference has to be returned, so an unknown family is reported as a failure and the
        // first line stands in for it.
        ADD_FAILURE() << "no line for " << family;
        return *row->familyLines.getFirst();
    }

    /** Decides on the destination for the family's line, as the line does, and waits for the answer. */
    void applyAndWait (const juce::String& family, bool move, const juce::File& destination)
    {
        bool answered = false;
        // The decision is answered later through the last argument, so the controller's calls can
        // be compared only after that callback has come.
        line (family).applyFamilyPath (move, destination, {}, [&answered] { answered = true; });
        ASSERT_TRUE (waitUntil ([&answered] { return answered; }));
        EXPECT_EQ (nullptr, coverOver (*viewHost)) << "the cover outlived the answer";
    }

    /** Clicks the button and waits until the job it started has answered and its cover has gone. */
    void clickAndWaitForTheAnswer (juce::Button& button)
    {
        // The wait ends when no cover is found, so it relies on the click having put the cover up
        // by the time it returns. The drain then runs what the answer posted, so that the
        // controller's calls are complete.
        clickThroughPeer (button);
        ASSERT_TRUE (waitUntil ([this] { return coverOver (*viewHost) == nullptr; }));
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    }

    /** Clicks Move with the keys held and waits until the plug-in question has been answered (a dialog, a chooser
        request or a controller call follows). */
    void clickMove (const juce::String& family, int modifiers, const std::function<bool()>& answered)
    {
        {
            // The keys are down for the click alone and are released before the wait. The line
            // therefore has to note them while it handles the click, not when the plug-in question
            // is answered.
            ScopedModifiers held (modifiers);
            clickThroughPeer (line (family).moveButton);
        }
        // The caller names the sign to wait for, because the outcome differs: a dialog appears,
        // the chooser is asked, or the controller is called.
        ASSERT_TRUE (waitUntil (answered, 5000));
    }

    /** The folder chooser's answers, in order; the titles and starting folders it was asked with. */
    struct Chooser
    {
        // Taken from the front, one for each request. An empty file means that the user cancelled,
        // and so does a list that has run out.
        juce::Array<juce::File> answers;
        juce::StringArray titles;
        juce::Array<juce::File> starts;
    };

    FolderPicker::ScopedStandIn answerChooser (Chooser& chooser)
    {
        return FolderPicker::ScopedStandIn (
            [&chooser] (const juce::String& title, const juce::File& start, FolderPicker::Callback callback)
            {
                chooser.titles.add (title);
                chooser.starts.add (start);
                const auto answer = chooser.answers.isEmpty() ? juce::File() : chooser.answers.removeAndReturn (0);
                // The answer is posted instead of given at once, so the request returns before its
                // callback runs, as it does with a real dialog. The callback and the answer are
                // copied because this lambda has ended by then.
                juce::MessageManager::callAsync ([callback, answer] { callback (answer); });
            });
    }

    // Declared before the sandbox because members are built in this order, so TMPDIR is set when
    // the sandbox is made. Destinations below /tmp are refused as unsuitable; a sandbox there
    // would turn every expected "move" or "set" into a refusal.
    TestSupport::ScopedEnvironment outsideSharedTemporary {
        "TMPDIR", TestSupport::sandboxParentOutsideTemporary().getFullPathName()
    };
    TestSupport::Sandbox sandbox;
    // Built before the host, window and row and destroyed after them, since the window and the
    // default look-and-feel point to it.
    GUI_LookAndFeel lookAndFeel;
    Talvo::JsonFile settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    // Held by pointer because the variable can be set only after the list has been written, and
    // because TearDown puts it back at a chosen moment.
    std::unique_ptr<TestSupport::ScopedEnvironment> drives;
    std::unique_ptr<ViewTests::ViewTestHost> viewHost;
    std::unique_ptr<TestSupport::TestWindow> window;
    // Declared before the row, which refers to it, so the order of destruction is right even if
    // TearDown did not run to its end.
    std::unique_ptr<RecordingController> controller;
    std::unique_ptr<GUI_SettingsFamilies> row;
};

//======================================================================================================================
TEST_F (SettingsFamiliesTest, DestinationRules)
{
    namespace KF = Talvo::KnownFolders;
    const auto pellar = library ("Pellar");
    const auto home = KF::userHome();
    // Both folders exist before the cases run, so the different answers inside them, accepted in
    // Documents and refused on the Desktop, come from the rule and not from a missing folder.
    for (const auto& folder : { KF::documents(), KF::desktop() })
        ASSERT_TRUE (folder.createDirectory());

    struct Case
    {
        const char* name;
        // True asks to move the content, false only to point the family at the folder. Room is a
        // matter for a move: F:, too small for the 5000 bytes, is still accepted when this is
        // false.
        bool move;
        juce::File destination;
        juce::String expected; // "move", "set", "" for nothing at all, else the error
    };
    // This text and "Unable to write to folder." are reported behind a sentence with the path, the
    // other errors as they stand. The comparison below tells the two kinds apart by these texts.
    const juce::String notSuitable = "Not a suitable location for content.";
    // The controller only records, so Pellar's library stays on C: and each case starts from the
    // same source whatever the one before it was answered. Cases can be added or reordered freely
    // as long as none changes the library itself.
    const Case cases[] = {
        { "same_folder", true, pellar, "Content folder is already in this location." },
        { "inside_the_source", true, pellar.getChildFile ("Samples/Pellar library"),
          "Destination folder can not be inside source folder." },
        { "other_drive_too_small", true, drive ("F").getChildFile ("Talvo/Pellar library"),
          "The destination drive does not have enough free space for the content folder." },
        { "other_drive_with_room", true, drive ("E").getChildFile ("Talvo/Pellar library"), "move" },
        { "same_device_never_short", true, drive ("C").getChildFile ("Elsewhere/Pellar library"), "move" },
        { "only_repointed_with_shift", false, drive ("F").getChildFile ("Talvo/Pellar library"), "set" },
        { "inside_documents", true, KF::documents().getChildFile ("Pellar library"), "move" },
        { "no_destination", true, juce::File(), "" },
        // Not suitable: system and personal trees, personal folders themselves, drive roots.
        { "desktop_inside", true, KF::desktop().getChildFile ("Pellar library"), notSuitable },
        { "temporary", true, KF::temporary().getChildFile ("Pellar library"), notSuitable },
        { "program_files", true, KF::programFiles().getChildFile ("Talvo/Pellar library"), notSuitable },
        { "program_files_x86", true, KF::programFilesX86().getChildFile ("Pellar library"), notSuitable },
        { "windows_folder", true, KF::windowsFolder().getChildFile ("Pellar library"), notSuitable },
        { "programs_tree", true, juce::File ("/usr/local/share/Pellar library"), notSuitable },
        { "configuration_tree", true, juce::File ("/etc/Pellar library"), notSuitable },
        { "boot_tree", true, juce::File ("/boot/Pellar library"), notSuitable },
        { "devices_tree", true, juce::File ("/dev/shm/Pellar library"), notSuitable },
        { "kernel_tree", false, juce::File ("/sys/Pellar library"), notSuitable }, // a move: sysfs has no room
        { "variable_tree", true, juce::File ("/var/lib/Pellar library"), notSuitable },
        { "shared_temporary", true, juce::File ("/tmp/Pellar library"), notSuitable },
        { "home_itself", true, home, notSuitable },
        { "documents_itself", true, KF::documents(), notSuitable },
        { "music_itself", true, KF::music(), notSuitable },
        { "pictures_itself", true, KF::pictures(), notSuitable },
        { "videos_itself", true, KF::videos(), notSuitable },
        { "shared_documents_itself", true, KF::sharedDocuments(), notSuitable },
        { "common_data_itself", true, KF::commonApplicationData(), notSuitable },
        { "drive_root", true, drive ("E"), notSuitable },
        { "file_system_root", false, juce::File ("/"), notSuitable },
        { "missing_folder", false, drive ("E").getChildFile ("Nowhere/Pellar library"), "Unable to write to folder." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        controller->calls.clear();
        // The destination must exist to be accepted, because the write rule refuses a missing
        // folder. Other cases get no folder made for them, so "missing_folder" meets exactly that
        // refusal.
        if (c.expected == "move" || c.expected == "set")
        {
            ASSERT_TRUE (c.destination.createDirectory());
        }

        ASSERT_NO_FATAL_FAILURE (applyAndWait ("Pellar", c.move, c.destination));

        const auto path = c.destination.getFullPathName();
        juce::StringArray expected;
        // Builds the whole list expected: "move" gives "move:Pellar:<path>", an unsuitable place
        // gives "error:Unable to set library to: '<path>'. Not a suitable location for content.",
        // other errors stand alone after "error:", and an empty text leaves the list empty.
        if (c.expected == "move" || c.expected == "set")
            expected.add (c.expected + ":Pellar:" + path);
        else if (c.expected == notSuitable || c.expected == "Unable to write to folder.")
            expected.add ("error:Unable to set library to: '" + path + "'. " + c.expected);
        else if (c.expected.isNotEmpty())
            expected.add ("error:" + c.expected);
        // Compares complete lists, so a second request after the right one fails the case as well.
        EXPECT_EQ (expected, controller->calls);
    }
    EXPECT_FALSE (juce::File ("/tmp/Pellar library").exists()) << "the rules never create the destination";
}

TEST_F (SettingsFamiliesTest, AMissingLibraryIsOnlyRepointed)
{
    // Nothing to move, so even a nearly full drive will do; the destination must exist to be written.
    ASSERT_TRUE (library ("Corvane").deleteRecursively());
    const auto target = drive ("F").getChildFile ("Talvo/Corvane library");
    // The same destination is tried twice, first missing and then created, so the existence of the
    // folder is all that separates this refusal from the later "set".
    const juce::String refused =
        "error:Unable to set library to: '" + target.getFullPathName() + "'. Unable to write to folder.";

    // A move is asked for, but there is no source. The answer is therefore a "set" once the folder
    // exists, and F:'s 1000 free bytes are not held against it.
    ASSERT_NO_FATAL_FAILURE (applyAndWait ("Corvane", true, target));
    EXPECT_EQ (juce::StringArray (refused), controller->calls);

    controller->calls.clear();
    ASSERT_TRUE (target.createDirectory());
    ASSERT_NO_FATAL_FAILURE (applyAndWait ("Corvane", true, target));
    EXPECT_EQ (juce::StringArray ("set:Corvane:" + target.getFullPathName()), controller->calls);
}

TEST_F (SettingsFamiliesTest, AnUnwritableDestinationIsRefusedForAnOrdinaryUser)
{
    // Only root can switch to another user with setpriv, so the test is skipped for anyone else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and as an ordinary user through setpriv";

    // Both folders are made by root and differ in the mode of the last folder alone, which keeps
    // the cause of the two answers down to the write permission.
    const auto closed = drive ("E").getChildFile ("Closed/Pellar library");
    const auto open = drive ("E").getChildFile ("Open/Pellar library");
    ASSERT_TRUE (closed.createDirectory());
    ASSERT_TRUE (open.createDirectory());
    // Lets any user write to this one folder. Its parents keep their mode, as entering them is
    // enough to reach it.
    ASSERT_EQ (0, ::chmod (open.getFullPathName().toRawUTF8(), 0777));

    const auto helper = sandbox.programForOtherUsers ("settings_families_helper");
    ASSERT_TRUE (helper.existsAsFile());
    // The helper prints the action, a colon and the message. A refusal carries its full text,
    // while an accepted folder gives a bare "set:" because its message is empty.
    for (const auto& [folder, expected] :
         { std::pair { closed, juce::String ("refuse:Unable to set library to: '") + closed.getFullPathName()
                                   + "'. Unable to write to folder." },
           std::pair { open, juce::String ("set:") } })
    {
        SCOPED_TRACE (folder.getFullPathName());
        juce::String output;
        // User and group become 65534 and the supplementary groups are dropped; otherwise a group
        // inherited from root could still grant write access. The "0" asks for re-pointing only,
        // which is why the accepted folder gives "set:" and not "move:".
        ASSERT_EQ (0, TestSupport::runProcess ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                 helper.getFullPathName(), "Pellar",
                                                 library ("Pellar").getFullPathName(), "0", folder.getFullPathName() },
                                               &output))
            << output;
        // The helper ends its line with a newline, which trim removes before the comparison.
        EXPECT_EQ (expected, output.trim());
    }
    // The search is recursive and includes folders, so a trial file or a trial sub-folder would
    // both be found.
    EXPECT_TRUE (open.findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty())
        << "the write test left something behind";
}

//======================================================================================================================
TEST_F (SettingsFamiliesTest, LinesAndDrives)
{
    // The families were added as Pellar, Corvane, Kelvor; the lines come in alphabetical order,
    // which other tests rely on when they take Pellar at index 2.
    ASSERT_EQ (3, row->familyLines.size());
    EXPECT_EQ (juce::String ("Corvane"), row->familyLines[0]->getFamily());
    EXPECT_EQ (juce::String ("Kelvor"), row->familyLines[1]->getFamily());
    EXPECT_EQ (juce::String ("Pellar"), row->familyLines[2]->getFamily());
    EXPECT_EQ (juce::String ("Pellar Content Folder"), line ("Pellar").nameLabel.getText());
    EXPECT_EQ (library ("Pellar").getFullPathName() + "/", line ("Pellar").getPathText());

    // Corvane and Pellar share C:, Kelvor has E: to itself.
    ASSERT_EQ (2, row->driveLines.size());
    EXPECT_EQ (juce::StringArray ({ "Corvane", "Pellar" }), row->driveLines[0]->families);
    EXPECT_EQ (juce::StringArray ({ "Kelvor" }), row->driveLines[1]->families);
    // 99 px of fixed height, 50 for each family and 55 for each drive: 99 + 150 + 110 = 359.
    EXPECT_EQ (99 + 3 * 50 + 2 * 55, row->getHeight());

    // Lines at 54, 104, 154; drives 30 px below the last gap.
    EXPECT_EQ (juce::Rectangle<int> (30, 54, 590, 35), row->familyLines[0]->getBounds());
    EXPECT_EQ (juce::Rectangle<int> (30, 154, 590, 35), row->familyLines[2]->getBounds());
    // The family lines end their grid at 154 + 50 = 204, and 30 more give 234. The next drive
    // follows 55 further down at 289, which leaves 15 px below a 40 px bar.
    EXPECT_EQ (juce::Rectangle<int> (30, 234, 590, 40), row->driveLines[0]->getBounds());
    EXPECT_EQ (juce::Rectangle<int> (30, 289, 590, 40), row->driveLines[1]->getBounds());
    EXPECT_EQ (row->driveLines[0]->getLocalBounds(), row->driveLines[0]->diskSpace.getBounds());
    auto& pellar = line ("Pellar");
    // The line is 590 wide, so Move ends flush with its right edge: 503 + 87 = 590. Default ends
    // at 401 + 87 = 488, 15 px before Move.
    EXPECT_EQ (juce::Rectangle<int> (503, 5, 87, 26), pellar.moveButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (401, 5, 87, 26), pellar.defaultButton.getBounds());

    // A library folder that is gone shows why in red; a folder change rebuilds the lines after the event.
    ASSERT_TRUE (library ("Kelvor").deleteRecursively());
    viewHost->getProductManager().setLibraryFolder ("Kelvor", drive ("C").getChildFile ("Talvo/Kelvor library"), false);
    // The rebuild comes later, so the test waits for its effect: with Kelvor listed under C:, no
    // library is left on E: and the drive lines fall from two to one. Lines fetched before this
    // point may no longer exist.
    ASSERT_TRUE (waitUntil ([this] { return row->driveLines.size() == 1; }));
    EXPECT_EQ ("Folder does not exist: " + library ("Kelvor").getFullPathName() + "/", line ("Kelvor").getPathText());
    EXPECT_EQ (juce::Colour (0xffff0000).withAlpha (0.7f),
               line ("Kelvor").pathLabel.findColour (juce::Label::textColourId));
    EXPECT_EQ (juce::StringArray ({ "Corvane", "Kelvor", "Pellar" }), row->driveLines[0]->families);
    // One drive line fewer than before: 99 + 150 + 55 = 304.
    EXPECT_EQ (99 + 3 * 50 + 55, row->getHeight());
}

TEST_F (SettingsFamiliesTest, DriveDialogMovesToTheChosenDrive)
{
    // A plain click with several drives listed leads to the drive dialog. It is waited for because
    // the plug-in question is answered first.
    clickMove ("Pellar", 0, [this] { return line ("Pellar").getDriveDialog() != nullptr; });
    auto* dialog = line ("Pellar").getDriveDialog();
    // The dialog can exist before it is on screen, and a click through the peer needs it to be
    // showing.
    ASSERT_TRUE (waitUntil ([dialog] { return dialog->isShowing(); }));
    EXPECT_EQ (juce::String ("Move Content"), dialog->getTitle());
    EXPECT_EQ (juce::String ("Select new drive for content:"), dialog->getMessage());
    // The order is also the index used below: 0 cancels, 1 moves.
    EXPECT_EQ (juce::StringArray ({ "Cancel", "Move" }), dialog->getButtonTexts());

    auto* box = dialog->getComboBox ("drives");
    ASSERT_NE (nullptr, box);
    ASSERT_EQ (3, box->getNumItems());
    // The sizes are decimal, so the 1000 bytes free on C: read as 1 kB.
    EXPECT_EQ ("C-Disk (" + drive ("C").getFullPathName() + ") - 1 kB free", box->getItemText (0));
    EXPECT_EQ ("E-Disk (" + drive ("E").getFullPathName() + ") - 100 GB free", box->getItemText (1));
    EXPECT_EQ (0, box->getSelectedItemIndex()) << "the drive that holds the library";

    // No change message is sent, so the dialog's button has to read the selection when it is
    // pressed.
    box->setSelectedItemIndex (1, juce::dontSendNotification);
    ASSERT_NO_FATAL_FAILURE (clickAndWaitForTheAnswer (dialog->getDialogButton (1)));
    const auto target = drive ("E").getChildFile ("Talvo/Pellar library");
    EXPECT_EQ (juce::StringArray ("move:Pellar:" + target.getFullPathName()), controller->calls);
    // The folder is created before the request goes out. It has to be, since a missing destination
    // would be refused as not writable.
    EXPECT_TRUE (target.isDirectory());

    // Cancel does nothing.
    controller->calls.clear();
    clickMove ("Pellar", 0, [this] { return line ("Pellar").getDriveDialog()->isShowing(); });
    clickThroughPeer (line ("Pellar").getDriveDialog()->getDialogButton (0));
    // Gives a request wrongly posted by Cancel the chance to arrive before the list is found
    // empty.
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    EXPECT_TRUE (controller->calls.isEmpty());
}

TEST_F (SettingsFamiliesTest, ADriveGoneWhileTheDialogWasOpenStopsTheMove)
{
    clickMove ("Pellar", 0, [this] { return line ("Pellar").getDriveDialog() != nullptr; });
    auto* dialog = line ("Pellar").getDriveDialog();
    // Index 2 is F: as the dialog listed it. The next step removes that drive from the list while
    // the dialog still offers it.
    dialog->getComboBox ("drives")->setSelectedItemIndex (2, juce::dontSendNotification); // F:

    ASSERT_NO_FATAL_FAILURE (writeDrives ({ { "C", 500 * gigabyte, 1000, 1 } }));
    // Without a drive the root would be empty, and "Talvo" joined to it could end up in the
    // working directory or at the file system's root. Both places are checked after the click.
    const auto cwdTalvo = juce::File::getCurrentWorkingDirectory().getChildFile ("Talvo");
    // Noted beforehand because a Talvo folder may have been there already; only a change counts.
    const bool cwdHadTalvo = cwdTalvo.exists();
    clickThroughPeer (dialog->getDialogButton (1));
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());

    EXPECT_TRUE (controller->calls.isEmpty()) << controller->calls.joinIntoString ("\n");
    EXPECT_FALSE (juce::File ("/Talvo").exists());
    EXPECT_EQ (cwdHadTalvo, cwdTalvo.exists());
    // F:'s folder is still on disk, so creating something there would succeed. The drive is gone
    // from the list alone, and that has to be enough to stop the move.
    EXPECT_FALSE (drive ("F").getChildFile ("Talvo").exists());
}

TEST_F (SettingsFamiliesTest, OneDriveAndTheModifierKeys)
{
    ASSERT_NO_FATAL_FAILURE (writeDrives ({ { "C", 500 * gigabyte, 1000, 1 } }));
    // With one drive there is nothing to choose from, so the sign to wait for is the error and not
    // a dialog.
    clickMove ("Pellar", 0, [this] { return ! controller->calls.isEmpty(); });
    EXPECT_EQ (juce::StringArray ("error:Content can not be moved to another drive, no additional drives detected."),
               controller->calls);
    EXPECT_EQ (nullptr, line ("Pellar").getDriveDialog());

    // Ctrl: the chooser, moving; shift: the chooser, only re-pointing. A folder named after the family is taken as
    // it is, any other gets a "<family> library" sub-folder.
    Chooser chooser;
    // Kept until the end of the test, because the chooser is replaced only while this object
    // lives.
    const auto standIn = answerChooser (chooser);
    // "Pellar Content" carries the family's name and is used unchanged, while "Samples" below does
    // not and becomes "Samples/Pellar library".
    const auto named = drive ("C").getChildFile ("Music/Pellar Content");
    const auto other = drive ("C").getChildFile ("Samples");
    ASSERT_TRUE (named.createDirectory());
    ASSERT_TRUE (other.createDirectory());
    // One answer for each of the three clicks below, in that order; the empty file is a cancelled
    // chooser.
    chooser.answers = { named, other, juce::File() };

    controller->calls.clear();
    clickMove ("Pellar", juce::ModifierKeys::ctrlModifier, [this] { return ! controller->calls.isEmpty(); });
    EXPECT_EQ (juce::StringArray ("move:Pellar:" + named.getFullPathName()), controller->calls);

    controller->calls.clear();
    clickMove ("Pellar", juce::ModifierKeys::shiftModifier, [this] { return ! controller->calls.isEmpty(); });
    EXPECT_EQ (juce::StringArray ("set:Pellar:" + other.getChildFile ("Pellar library").getFullPathName()),
               controller->calls);
    // The sub-folder is created before the destination is decided on, since the write rule would
    // refuse a missing one.
    EXPECT_TRUE (other.getChildFile ("Pellar library").isDirectory());

    controller->calls.clear();
    // A cancelled chooser leads to no controller call, so the wait is for the third request
    // itself. The drain then lets its posted answer run.
    clickMove ("Pellar", juce::ModifierKeys::altModifier, [&chooser] { return chooser.titles.size() == 3; });
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    EXPECT_TRUE (controller->calls.isEmpty()) << "a cancelled chooser changes nothing";

    // The title tells the mode apart: Ctrl and Alt ask to move, Shift to set.
    EXPECT_EQ (juce::StringArray ({ "Move library folder for Pellar", "Set library folder for Pellar",
                                    "Move library folder for Pellar" }),
               chooser.titles);
    // The chooser opens in the folder that holds the library, not in the library itself. The
    // earlier answers did not change it, as the controller only records.
    EXPECT_EQ (drive ("C").getChildFile ("Talvo"), chooser.starts[0]);
}

TEST_F (SettingsFamiliesTest, AskingForADestinationCancelsQueuedDownloads)
{
    // A product waiting in the queue; the downloads stay cancelled when the question is then cancelled.
    auto& manager = viewHost->getProductManager();
    // Queueing goes by this id, so the product must be known to the manager before 777 can enter
    // the queue.
    product::Instance waiting;
    waiting.id = 777;
    waiting.family = "PELLAR";
    waiting.displayName = "Waiting";
    manager.addProduct (std::move (waiting));

    manager.enterQueue (777, product::QueueEntryKind::download);
    ASSERT_EQ (1, manager.getQueueSize());
    clickMove ("Pellar", 0, [this] { return line ("Pellar").getDriveDialog() != nullptr; });
    // Already empty while the dialog is still open: the downloads are cancelled by the question,
    // not by its answer.
    EXPECT_EQ (0, manager.getQueueSize());
    clickThroughPeer (line ("Pellar").getDriveDialog()->getDialogButton (0));

    // No answers are given, so the one request is answered as cancelled.
    Chooser chooser;
    const auto standIn = answerChooser (chooser);
    // Queued again to try the second way of asking, through the chooser.
    manager.enterQueue (777, product::QueueEntryKind::download);
    ASSERT_EQ (1, manager.getQueueSize());
    clickMove ("Pellar", juce::ModifierKeys::ctrlModifier, [&chooser] { return chooser.titles.size() == 1; });
    // Checked twice: here when the chooser has been asked, and again after its cancelled answer
    // has run, so that a download put back by the cancel would show.
    EXPECT_EQ (0, manager.getQueueSize());
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
    EXPECT_EQ (0, manager.getQueueSize());
    EXPECT_TRUE (controller->calls.isEmpty());
}

TEST_F (SettingsFamiliesTest, DefaultGoesToTheRoomiestDrive)
{
    // The default folder is on the fixed drive with the most free space, E:; it is created first.
    const auto target = drive ("E").getChildFile ("Talvo/Pellar library");
    // A plain click moves. E: wins with 100 GB free against 1000 bytes on each of the other two.
    ASSERT_NO_FATAL_FAILURE (clickAndWaitForTheAnswer (line ("Pellar").defaultButton));
    EXPECT_EQ (juce::StringArray ("move:Pellar:" + target.getFullPathName()), controller->calls);
    EXPECT_TRUE (target.isDirectory());

    controller->calls.clear();
    {
        // With Shift the same button only re-points, so the request changes from "move" to "set"
        // for the same folder.
        ScopedModifiers shift (juce::ModifierKeys::shiftModifier);
        clickThroughPeer (line ("Pellar").defaultButton);
    }
    ASSERT_TRUE (waitUntil ([this] { return ! controller->calls.isEmpty(); }));
    EXPECT_EQ (juce::StringArray ("set:Pellar:" + target.getFullPathName()), controller->calls);
}

TEST_F (SettingsFamiliesTest, TheDefaultFoldersPromptIsAwaitedUnderTheCover)
{
    // The default folder, on E:, can be made only with the prompt's rights, which take away the file in its way. The
    // prompt stays open until the test answers it (or 10 s have passed).
    const auto target = drive ("E").getChildFile ("Talvo/Pellar library");
    FolderTests::TestElevator elevator;
    // Atomic because the prompt runs on another thread while the test keeps the message loop
    // going; the click could not return otherwise.
    std::atomic<bool> promptOpen { false };
    juce::WaitableEvent userAnswers;
    // Stands for the user: it reports the prompt as open, waits for the signal, then removes the
    // blocking file so that the folder can be made. It refers to locals of this test, which must
    // therefore outlive every prompt.
    elevator.grant = [&]
    {
        promptOpen = true;
        userAnswers.wait (TestSupport::hangBoundMs);
        (void) target.deleteFile();
    };
    Talvo::ElevatedFileOperations::setElevator (&elevator);
    // Runs before the elevator, the flag and the event are destroyed, as it is declared after
    // them. The order inside matters: release a waiting prompt, wait until each call has been
    // answered, and only then withdraw the elevator.
    const juce::ScopeGuard answerAndRestore { [&]
                                              {
                                                  // No prompt outlives the test, even one a failure left open.
                                                  userAnswers.signal();
                                                  EXPECT_TRUE (
                                                      waitUntil ([&] { return elevator.answers == elevator.calls; }));
                                                  Talvo::ElevatedFileOperations::setElevator (nullptr);
                                              } };

    // What happens to the page between the opening of the prompt and its answer.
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
        // Empty for the last two: when the row or its families are gone, a late answer must not
        // lead to a request.
        juce::StringArray calls; // of the controller, once the prompt is answered
    };
    const Case cases[] = {
        { "answered", Meanwhile::nothing, { "move:Pellar:" + target.getFullPathName() } },
        { "row_destroyed", Meanwhile::rowDestroyed, {} },
        { "catalogue_reset", Meanwhile::catalogueReset, {} }, // last: the families are gone afterwards
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The "row_destroyed" case leaves no row, so the next case builds one as SetUp does.
        if (row == nullptr)
        {
            row = std::make_unique<GUI_SettingsFamilies> (*controller, viewHost->getProductManager());
            row->setSize (650, 0);
            row->rebuild();
            viewHost->addAndMakeVisible (*row);
            row->setTopLeftPosition (20, 20);
        }
        (void) target.deleteRecursively();
        // A plain file at the folder's path makes the ordinary creation fail, which is what brings
        // up the prompt. The case before may have left a folder there, hence the deletion first.
        FolderTests::makeFile (target, "in the way");
        promptOpen = false;
        // A signal left over from the case before would answer this prompt before the test has
        // looked at the cover.
        userAnswers.reset();
        controller->calls.clear();
        // The elevator counts over all the cases, so each one compares with the number at its
        // start.
        const int answersBefore = elevator.answers;

        // The click returns while the prompt is open; the page lies under the cover, which turns and takes the
        // clicks meant for what lies beneath.
        clickThroughPeer (line ("Pellar").defaultButton);
        ASSERT_TRUE (waitUntil ([&] { return promptOpen.load(); }));
        EXPECT_EQ (answersBefore, elevator.answers.load()) << "the click waited for the prompt";
        auto* cover = coverOver (*viewHost);
        ASSERT_NE (nullptr, cover);
        EXPECT_TRUE (cover->isShowing());
        EXPECT_TRUE (cover->isTimerRunning());
        // The cover lies on the host and fills it, not just the row. That is why it can outlast
        // the row in the "row_destroyed" case and still has to go once the answer is in.
        EXPECT_EQ (viewHost->getLocalBounds(), cover->getBounds());
        EXPECT_EQ (juce::String ("Checking the library folder, please wait a moment."), cover->text);
        const int callsBefore = elevator.calls;
        // Aimed at a button beneath the cover. If the click got through, Corvane's default would
        // start a second operation while the first is waiting.
        clickThroughPeer (line ("Corvane").defaultButton);
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        EXPECT_EQ (callsBefore, elevator.calls.load()) << "a second operation started beneath the cover";

        // Both happen while the job is still waiting for the prompt, so its answer finds the row
        // or the families gone.
        if (c.meanwhile == Meanwhile::rowDestroyed)
            row.reset();
        else if (c.meanwhile == Meanwhile::catalogueReset)
            viewHost->getProductManager().reset();

        userAnswers.signal();
        // The answer alone is not enough: the cover must go too, whether or not the row still
        // exists. The drain below then lets a late request arrive before the calls are compared.
        ASSERT_TRUE (
            waitUntil ([&] { return elevator.answers == answersBefore + 1 && coverOver (*viewHost) == nullptr; }));
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop());
        EXPECT_EQ (c.calls, controller->calls);
    }
    // A job that had to be given up when its owner went away would have left this line in the log.
    EXPECT_EQ (TestSupport::logLinesWith ("did not stop in time"), 0);
}

TEST_F (SettingsFamiliesTest, WhileThePlugInRunsMoveRefusesAndDefaultWorks)
{
    ProductTests::PluginStandIn plugin ("pellar");
    ASSERT_TRUE (plugin.waitUntilReady());

    clickMove ("Pellar", 0, [this] { return ! controller->calls.isEmpty(); });
    EXPECT_EQ (juce::StringArray ("error:Pellar is currently running. Please exit your DAW before moving content."),
               controller->calls);
    EXPECT_EQ (nullptr, line ("Pellar").getDriveDialog());

    controller->calls.clear();
    ASSERT_NO_FATAL_FAILURE (clickAndWaitForTheAnswer (line ("Pellar").defaultButton));
    EXPECT_EQ (juce::StringArray ("move:Pellar:" + drive ("E").getChildFile ("Talvo/Pellar library").getFullPathName()),
               controller->calls);
    EXPECT_EQ (1, plugin.quit()) << "Default does not ask";
}

TEST_F (SettingsFamiliesTest, ARepointedFamilyShowsOnItsNewDrive)
{
    // The application's own controller: the family is pointed at E:, and the lines follow the product manager.
    GUI_SettingsFamilies realRow (viewHost->getController(), viewHost->getProductManager());
    realRow.setSize (650, 0);
    realRow.rebuild();
    viewHost->addAndMakeVisible (realRow);
    // Below the recording row, which spans 20 to 379, so the click at the peer reaches this row's
    // button and not the other one.
    realRow.setTopLeftPosition (20, 420);

    // The line() helper searches the fixture's row, so this one is taken by its place in the
    // alphabetical order and checked by name.
    auto* pellar = realRow.familyLines[2];
    ASSERT_EQ (juce::String ("Pellar"), pellar->getFamily());
    {
        ScopedModifiers shift (juce::ModifierKeys::shiftModifier);
        clickThroughPeer (pellar->defaultButton);
    }
    const auto target = drive ("E").getChildFile ("Talvo/Pellar library");
    // Fetches the line anew on each try, because the folder change rebuilds the lines and the
    // pointer taken above may then be stale.
    ASSERT_TRUE (waitUntil ([&] { return realRow.familyLines[2]->getPathText() == target.getFullPathName() + "/"; }));
    EXPECT_EQ (target.getFullPathName(), viewHost->getProductManager().getFamilyFolder ("Pellar"));
    EXPECT_EQ (juce::StringArray ({ "Corvane" }), realRow.driveLines[0]->families);
    EXPECT_EQ (juce::StringArray ({ "Kelvor", "Pellar" }), realRow.driveLines[1]->families);
    EXPECT_TRUE (library ("Corvane").isDirectory());
}

TEST_F (SettingsFamiliesTest, ResettingSeveralFamiliesOnThePageRunsTheirDefaultsInTurn)
{
    // Through the program's own controller, each family whose library is away from its default folder (E:, the
    // roomiest drive) moves there: each move stops the product manager's other work and holds off the next until it
    // has ended, so the Default actions must run one after the other. Kelvor is there already, and is told so.
    GUI_SettingsFrame page (settings, viewHost->getController(), viewHost->getProductManager());
    // Fills the host, so it covers the recording row and holds its own lines, cover and requests
    // to the host's controller.
    page.setBounds (viewHost->getLocalBounds());
    viewHost->addAndMakeVisible (page);
    page.productsChanged();
    ASSERT_NO_FATAL_FAILURE (drainMessageLoop());

    page.resetFamilyFolders ({ "Corvane", "Kelvor", "Pellar" });
    // Kelvor is left out because its library is on E: from the start and has nothing to wait for.
    for (const juce::String family : { "Corvane", "Pellar" })
    {
        SCOPED_TRACE (family.toStdString());
        const auto target = drive ("E").getChildFile ("Talvo/" + family + " library");
        // An EXPECT, so that a failure for Corvane does not hide what became of Pellar.
        EXPECT_TRUE (waitUntil ([&] { return library (family) == target; }, 20000));
    }
    // The manager may name the new folder before its move has ended, so the content is checked
    // only when no move is pending.
    ASSERT_TRUE (waitUntil ([this] { return ! viewHost->getProductManager().isMovePending(); }, 20000));
    // The full 5000 bytes at the new place show that the content was moved and the family not
    // merely re-pointed.
    EXPECT_EQ (contentBytes, library ("Pellar").getChildFile ("Samples/a.bin").getSize());
    EXPECT_EQ (drive ("E").getChildFile ("Talvo/Kelvor library"), library ("Kelvor"));
    EXPECT_EQ (nullptr, coverOver (page));
}

TEST_F (SettingsFamiliesTest, Screenshot)
{
    // Figures of drives in use: C: holds Corvane's and Pellar's content, E: Kelvor's.
    ASSERT_NO_FATAL_FAILURE (
        writeDrives ({ { "C", 500 * gigabyte, 120 * gigabyte, 1 }, { "E", 1000 * gigabyte, 640 * gigabyte, 2 } }));
    // The new list is read by a rebuild. It keeps the order of the drive lines, C: first and E:
    // second, which the indices below depend on.
    row->rebuild();
    // The figures are set by hand since the sandbox libraries hold next to nothing. On C: 380 GB
    // are used, of which 35 + 80 are the families' and 265 are left for the other files; on E: 348
    // of 360.
    row->driveLines[0]->diskSpace.setFamilySize ("Corvane", 35 * gigabyte);
    row->driveLines[0]->diskSpace.setFamilySize ("Pellar", 80 * gigabyte);
    row->driveLines[1]->diskSpace.setFamilySize ("Kelvor", 12 * gigabyte);

    Backdrop backdrop;
    // Leaves 20 px on each side: 650 x 359 becomes 690 x 399.
    backdrop.setSize (row->getWidth() + 40, row->getHeight() + 40);
    // Changes the parent only; the fixture still owns the row. The backdrop is destroyed first at
    // the end of the test and lets go of its children without deleting them.
    viewHost->removeChildComponent (row.get());
    backdrop.addAndMakeVisible (*row);
    row->setTopLeftPosition (20, 20);

    // Hides the host's window so that it cannot lie over the one being photographed.
    window->setVisible (false);
    TestSupport::TestWindow shotWindow (backdrop, { 50, 50 }, &lookAndFeel);
    ASSERT_TRUE (shotWindow.waitUntilMapped());
    // In screen coordinates, because the screenshot shows the whole screen and the window does not
    // start at its corner.
    const auto area = backdrop.getScreenBounds();
    // The panel colour is laid over the background here as it is when painted, so the sample can
    // be compared with what the screen shows.
    const auto panel = Palette::background.overlaidWith (Palette::settingsPanel);
    juce::Image shot;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            shot = TestSupport::takeScreenshot ("settings_families_full");
            // A mapped window may not be painted yet, so screenshots are taken until both samples
            // fit: 5 px in lies on the backdrop's 20 px rim, 25 px in lies 5 px inside the row.
            return shot.isValid()
                   && TestSupport::near (Palette::background, shot.getPixelAt (area.getX() + 5, area.getY() + 5))
                   && TestSupport::near (panel, shot.getPixelAt (area.getX() + 25, area.getY() + 25));
        },
        10000));
    TestSupport::saveArtefact (shot.getClippedImage (area), "settings_families");
}
