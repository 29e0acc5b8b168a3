// SPDX-License-Identifier: GPL-3.0-or-later
// The settings page in a window of this process, on a dialog host's product manager and controller: the rows'
// widths and places, the option switches clicked through JUCE's event path (the settings file on disk and the
// product manager's flags, the notification flag seen through a real closing toast on a private bus), rows kept
// across notifications, resetting family folders, and screenshots.
#include "products/ProductTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/PrivateSessionBus.h"
#include "support/ServiceTestBase.h"
#include "support/TestSupport.h"

#include "Core/KnownFolders.h"
#include "products/ApplicationServices.h"
#include "views/control/Controller.h"
#include "views/GUI_LookAndFeel.h"
#include "views/Palette.h"
#include "views/settings/GUI_SettingsFamilies.h"
#include "views/settings/GUI_SettingsFrame.h"
#include "views/settings/GUI_SettingsHeader.h"
#include "views/settings/GUI_SettingsOptions.h"
#include "views/ViewTestHost.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

using TestSupport::clickThroughPeer;
using TestSupport::waitUntil;

using ViewTests::drainMessageLoop;

namespace
{
/** Records the folder changes asked of the controller, as "operation:family:path". */
class RecordingController : public Controller
{
public:
    using Controller::Controller;
    void moveFamilyFolder (juce::String family, juce::String path) override
    {
        calls.add ("moveFamilyFolder:" + family + ":" + path);
    }
    void setFamilyFolder (juce::String family, juce::String path) override
    {
        calls.add ("setFamilyFolder:" + family + ":" + path);
    }
    void showError (const juce::String& message) override { calls.add ("showError:" + message); }
    juce::StringArray calls;
};

/** The page's background behind the frame, as the viewHost component paints it. */
class Backdrop : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }
    void resized() override
    {
        if (auto* content = getChildComponent (0))
            content->setBounds (getLocalBounds());
    }
};

/** The names of the entries made in a folder (created there or moved in) since the watch began, as the kernel
    reports them: an entry made and removed again between two looks is not missed. */
class EntriesMadeIn
{
public:
    explicit EntriesMadeIn (const juce::File& folder) : fd (::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        isWatching =
            fd >= 0 && ::inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(), IN_CREATE | IN_MOVED_TO) >= 0;
    }

    ~EntriesMadeIn()
    {
        if (fd >= 0)
            ::close (fd);
    }

    juce::StringArray names()
    {
        alignas (inotify_event) char buffer[4096];
        for (ssize_t length; (length = ::read (fd, buffer, sizeof (buffer))) > 0;)
            for (ssize_t at = 0; at < length;)
            {
                const auto* event = reinterpret_cast<const inotify_event*> (buffer + at);
                if (event->len > 0)
                    made.add (event->name);
                at += (ssize_t) (sizeof (inotify_event) + event->len);
            }
        return made;
    }

    bool isWatching = false;

private:
    const int fd;
    juce::StringArray made;
};

struct Keys
{
    std::optional<bool> confirm, notifications, autoUpdate; // nothing: absent from the settings file
};
} // namespace

//======================================================================================================================
/** A dialog host (the controller's, unseen) with its product manager on the reference service and drive
    C: alone; the frame with a recording controller, shown on a backdrop in a window when a case asks. Closing
    toasts go to a recording notification service on a bus of the suite's own. */
class SettingsFrameTest : public TestSupport::WithReferenceService<>
{
protected:
    static void SetUpTestSuite()
    {
        WithReferenceService::SetUpTestSuite();
        ASSERT_TRUE (toastBus.start());
    }

    static void TearDownTestSuite()
    {
        toastBus.stop();
        WithReferenceService::TearDownTestSuite();
    }

    void SetUp() override
    {
        ASSERT_TRUE (service.resetControl());
        toastBus.server.clearCalls();
        setServiceRoot (service.rootAddress());

        ASSERT_TRUE (drive.createDirectory());
        const auto list = sandbox.root().getChildFile ("drives.json");
        // C: has the most room, so every family's default library folder lies there; D: is another disk.
        ASSERT_TRUE (driveD.createDirectory());
        ASSERT_TRUE (list.replaceWithText (
            "[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
            + ", \"kind\": \"fixed\", \"id\": 1, \"size\": 500000000000, \"free\": 100000000000}, {\"root\": "
            + juce::JSON::toString (driveD.getFullPathName())
            + ", \"kind\": \"fixed\", \"id\": 2, \"size\": 500000000000, \"free\": 50000000000}]"));
        driveList = std::make_unique<TestSupport::ScopedEnvironment> ("LUMORA_DRIVES", list.getFullPathName());

        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        viewHost = std::make_unique<ViewTests::ViewTestHost> (settings);
        controller = std::make_unique<RecordingController> (*viewHost, manager());
    }

    void TearDown() override
    {
        window.reset();
        frame.reset();
        controller.reset();
        viewHost.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        driveList.reset();
    }

    ProductManager& manager() { return viewHost->getProductManager(); }

    /** Makes the frame of the size; with a window, shows it on the backdrop. */
    void makeFrame (juce::Rectangle<int> size, bool show = false)
    {
        frame = std::make_unique<GUI_SettingsFrame> (settings, *controller, manager());
        backdrop.addAndMakeVisible (*frame);
        backdrop.setSize (size.getWidth(), size.getHeight());
        if (show)
        {
            window = std::make_unique<TestSupport::TestWindow> (backdrop, juce::Point<int> (0, 0), &lookAndFeel);
            ASSERT_TRUE (window->waitUntilMapped());
        }
    }

    juce::Component* row (int index) { return frame->getGrid().getComponentForItem (index); }
    GUI_SettingsFamilies& families() { return *dynamic_cast<GUI_SettingsFamilies*> (row (2)); }
    GUI_SettingsOptions& options() { return *dynamic_cast<GUI_SettingsOptions*> (row (3)); }

    /** The path text of the family's line on the content-locations row ("" when it has none). */
    juce::String pathText (const juce::String& family)
    {
        for (auto* line : families().familyLines)
            if (line->getFamily() == family)
                return line->getPathText();
        return {};
    }

    /** Writes the keys (removing those given as nothing) to the settings file and reads it back. */
    void writeKeys (const Keys& keys)
    {
        ASSERT_TRUE (settings.save());
        auto json = juce::JSON::parse (settings.getFile());
        auto* object = json.getDynamicObject();
        if (object == nullptr)
        {
            json = juce::var (new juce::DynamicObject());
            object = json.getDynamicObject();
        }
        const std::pair<const char*, std::optional<bool>> values[] = {
            { "confirmDestructive", keys.confirm },
            { "notifications", keys.notifications },
            { "autoupdate", keys.autoUpdate },
        };
        for (const auto& [name, value] : values)
        {
            if (value)
                object->setProperty (name, *value);
            else
                object->removeProperty (name);
        }
        ASSERT_TRUE (settings.getFile().replaceWithText (juce::JSON::toString (json)));
        settings.load();
    }

    /** The settings file as it lies on disk now. */
    /** The settings as the file holds them once the switches' saves in the background are there (loading the
        settings again waits for them). */
    Talvo::JsonFile savedSettings()
    {
        settings.load();
        return Talvo::JsonFile (settings.getFile());
    }

    /** Finishes a download of a product of its own and returns whether the closing toast was shown: it is, exactly
        when the product manager's notification flag is on. One that is expected is waited for as long as a hang
        takes; one that is not, for two seconds of working time. */
    bool closingToastShown (bool expected)
    {
        static int nextId = 900001;
        const int id = nextId++;
        product::CatalogueEntry entry;
        entry.id = id;
        entry.family = "Pellar";
        entry.category = "exp";
        entry.displayName = "Product " + juce::String (id);
        manager().addProduct (product::Instance (std::move (entry)));

        const auto before = toastBus.server.calls ("Notify").size();
        manager().downloadFinished (id, false, false);
        drainMessageLoop();
        // The flag decides within the message that the finished download posted; the service may record a toast a
        // little later, so a later positive case checks the count again.
        const auto shown = [&] { return toastBus.server.calls ("Notify").size() > before; };
        return expected ? waitUntil (shown) : ! TestSupport::staysFalseFor (shown, 2000);
    }

    inline static TestSupport::PrivateSessionBus toastBus;
    TestSupport::Sandbox sandbox;
    const juce::File drive = Talvo::KnownFolders::systemDrive();
    const juce::File driveD = sandbox.root().getChildFile ("D");
    std::unique_ptr<TestSupport::ScopedEnvironment> driveList;
    GUI_LookAndFeel lookAndFeel;
    Talvo::JsonFile settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    std::unique_ptr<ViewTests::ViewTestHost> viewHost;
    std::unique_ptr<RecordingController> controller;
    Backdrop backdrop;
    std::unique_ptr<GUI_SettingsFrame> frame;
    std::unique_ptr<TestSupport::TestWindow> window;
};

TEST_F (SettingsFrameTest, RowsTakeTheirWidthFromTheGridAndStackCentred)
{
    struct Case
    {
        int gridWidth, rowWidth;
    };
    const Case cases[] = { { 700, 650 }, { 670, 650 }, { 669, 649 }, { 500, 480 }, { 10, 0 } };

    makeFrame ({ 0, 0, 700, 900 });
    const int expectedHeights[] = { 74, 169, -1, 174 }; // the content-locations row's height is its own
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gridWidth);
        backdrop.setSize (c.gridWidth, 900);

        auto& grid = frame->getGrid();
        const int half = (grid.getViewport()->getWidth() - lookAndFeel.getDefaultScrollbarWidth()) / 2;
        int bottom = 0;
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE (i);
            auto* r = row (i);
            ASSERT_NE (nullptr, r);
            EXPECT_EQ (c.rowWidth, r->getWidth());
            if (expectedHeights[i] >= 0)
            {
                EXPECT_EQ (expectedHeights[i], r->getHeight());
            }

            auto* holder = grid.getItemComponent (i);
            ASSERT_EQ (holder, r->getParentComponent());
            EXPECT_EQ (juce::Point<int> (half - c.rowWidth / 2, 35 + bottom), holder->getPosition());
            EXPECT_EQ (r->getBounds(), holder->getLocalBounds());
            bottom = holder->getBottom();
        }
    }
    EXPECT_NE (nullptr, dynamic_cast<GUI_SettingsHeader*> (row (0)));
    EXPECT_EQ (nullptr, frame->getGrid().getComponentForItem (4));
}

TEST_F (SettingsFrameTest, SwitchesStartFromTheSettingsAndSetTheManagersFlags)
{
    struct Case
    {
        const char* name;
        Keys keys;
        bool confirm, notifications, autoUpdate;
    };
    const Case cases[] = {
        { "no keys", {}, true, true, true },
        { "all off", { false, false, false }, false, false, false },
        { "mixed", { true, false, std::nullopt }, true, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeKeys (c.keys);
        // The manager's flags start opposite to what the row must set.
        manager().setNotifications (! c.notifications);
        manager().setAutoUpdate (! c.autoUpdate);

        makeFrame ({ 0, 0, 700, 900 });
        auto& row = options();
        ASSERT_EQ (3, row.toggles.size());
        const bool expected[] = { c.confirm, c.notifications, c.autoUpdate };
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (expected[i], row.toggles[i]->getToggleState()) << i;
            EXPECT_EQ (expected[i] ? 1.0f : 0.0f, row.toggles[i]->position) << i << ": the knob starts in place";
        }
        EXPECT_EQ (c.autoUpdate, manager().isAutoUpdateEnabled());
        EXPECT_EQ (c.notifications, closingToastShown (c.notifications));
        frame.reset();
    }
}

TEST_F (SettingsFrameTest, AClickWritesSavesAndAppliesAtOnce)
{
    makeFrame ({ 0, 0, 700, 900 }, true);
    auto& row = options();
    const juce::String captions[] = { "Confirm delete and cancel actions", "Show notifications on download completion",
                                      "Automatically update products" };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (captions[i], row.toggles[i]->getButtonText());
    EXPECT_EQ (juce::String ("advanced"), row.getTitle());
    EXPECT_EQ (juce::String ("advanced"), row.getDescription());
    EXPECT_TRUE (row.isFocusContainer());

    // Notifications off: written, saved, and no closing toast any more; on again: the toast is back.
    clickThroughPeer (row.notificationsToggle);
    EXPECT_FALSE (row.notificationsToggle.getToggleState());
    EXPECT_FALSE (savedSettings().get ("/notifications", true));
    EXPECT_FALSE (closingToastShown (false));
    clickThroughPeer (row.notificationsToggle);
    EXPECT_TRUE (savedSettings().get ("/notifications", false));
    EXPECT_TRUE (closingToastShown (true));
    EXPECT_EQ (1, toastBus.server.calls ("Notify").size()) << "a toast arrived while notifications were off";

    clickThroughPeer (row.autoUpdateToggle);
    EXPECT_FALSE (savedSettings().get ("/autoupdate", true));
    EXPECT_FALSE (manager().isAutoUpdateEnabled());

    // Only the setting: the dialog host's questions read it from there.
    clickThroughPeer (row.confirmToggle);
    EXPECT_FALSE (savedSettings().get ("/confirmDestructive", true));
    EXPECT_FALSE (settings.get ("/confirmDestructive", true));
    EXPECT_TRUE (savedSettings().get ("/notifications", false)) << "a click wrote another switch's key";
}

TEST_F (SettingsFrameTest, NotificationsKeepTheRows)
{
    manager().addFamily ("Pellar");
    makeFrame ({ 0, 0, 700, 900 });
    juce::Component* before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = row (i);

    manager().reset(); // tells productsChanged
    manager().addFamily ("Pellar");
    drainMessageLoop();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (before[i], row (i)) << i;
    EXPECT_EQ (650, row (1)->getWidth());
}

TEST_F (SettingsFrameTest, ResettingFamilyFoldersRunsTheDefaultOfExactKeysOnly)
{
    // Both families away from their default folders, so that a Default action has something to do.
    for (const auto* family : { "Corvane", "Pellar" })
    {
        manager().addFamily (family);
        manager().setLibraryFolder (family, drive.getChildFile ("Elsewhere").getChildFile (family), false);
    }
    makeFrame ({ 0, 0, 700, 900 });
    const auto pellar = manager().getFamilyFolder ("Pellar"), corvane = manager().getFamilyFolder ("Corvane");
    const auto settingsText = settings.getFile().loadFileAsString();

    frame->resetFamilyFolders ({});
    frame->resetFamilyFolders ({ "Unknown", "pellar", "PELLAR", "" });
    drainMessageLoop();
    EXPECT_TRUE (controller->calls.isEmpty()) << controller->calls.joinIntoString ("\n");
    EXPECT_EQ (pellar, manager().getFamilyFolder ("Pellar"));
    EXPECT_EQ (corvane, manager().getFamilyFolder ("Corvane"));
    EXPECT_EQ (settingsText, settings.getFile().loadFileAsString());

    // A known key reaches its own line's Default action, which hands the default folder to the controller once its
    // job has answered.
    frame->resetFamilyFolders ({ "Unknown", "Pellar" });
    ASSERT_TRUE (waitUntil ([this] { return ! controller->calls.isEmpty(); }));
    drainMessageLoop();
    // (What the controller is told about the default folder is the content-locations row's to decide.)
    ASSERT_EQ (1, controller->calls.size()) << controller->calls.joinIntoString ("\n");
    EXPECT_TRUE (controller->calls[0].contains (drive.getChildFile ("Talvo/Pellar library").getFullPathName()))
        << controller->calls[0];

    // Several families: each line's action in the lines' order, one after the other.
    controller->calls.clear();
    frame->resetFamilyFolders ({ "Pellar", "Corvane" });
    ASSERT_TRUE (waitUntil ([this] { return controller->calls.size() == 2; }));
    EXPECT_TRUE (controller->calls[0].contains ("Corvane library")) << controller->calls[0];
    EXPECT_TRUE (controller->calls[1].contains ("Pellar library")) << controller->calls[1];
}

TEST_F (SettingsFrameTest, AMoveToAnotherDriveRestacksTheRows)
{
    manager().addFamily ("Corvane");
    manager().addFamily ("Pellar");
    const juce::File library (manager().getFamilyFolder ("Pellar"));
    ASSERT_TRUE (library.getChildFile ("Presets/a.plr").create());
    makeFrame ({ 0, 0, 700, 1000 });
    auto& grid = frame->getGrid();
    ASSERT_EQ (99 + 2 * 50 + 55, row (2)->getHeight()) << "both families on C:";
    juce::Component* before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = row (i);

    const auto target = driveD.getChildFile ("Talvo/Pellar library");
    manager().moveContentFolder ("Pellar", target);
    ASSERT_TRUE (waitUntil ([&] { return ! manager().isMovePending(); }, 20000));
    ASSERT_EQ (target.getFullPathName(), manager().getFamilyFolder ("Pellar"));

    // The content-locations row gains the drive line of D:, and the page makes room for it.
    ASSERT_TRUE (waitUntil ([&] { return row (2)->getHeight() == 99 + 2 * 50 + 2 * 55; }));
    EXPECT_TRUE (waitUntil ([&] { return grid.getItemComponent (2)->getHeight() == row (2)->getHeight(); }))
        << "the row outgrew its place";
    EXPECT_EQ (grid.getItemComponent (2)->getBottom() + 35, grid.getItemComponent (3)->getY());
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (before[i], row (i)) << i << " was made again";
        EXPECT_EQ (650, row (i)->getWidth()) << i;
    }
}

TEST_F (SettingsFrameTest, NothingWritesIntoALibraryWhileItMoves)
{
    manager().addFamily ("Corvane");
    manager().addFamily ("Pellar");
    const juce::File library (manager().getFamilyFolder ("Pellar"));
    ASSERT_TRUE (library.getChildFile ("Presets/a.plr").create());
    makeFrame ({ 0, 0, 700, 1000 });

    // The automatic updates come due as the move is asked for (their trigger job has posted them), and the target
    // is made with rights, after which the content-locations rows are rebuilt: both check folders by writing into
    // them, and both run while the move does.
    (void) juce::MessageManager::callAsync ([this] { manager().runAutoUpdates(); });
    EntriesMadeIn made (library);
    ASSERT_TRUE (made.isWatching);
    const auto target = driveD.getChildFile ("Talvo/Pellar library");
    manager().moveContentFolder ("Pellar", target);
    ASSERT_TRUE (waitUntil ([&] { return ! manager().isMovePending(); }, 20000));

    EXPECT_EQ (juce::String(), made.names().joinIntoString (", ")) << "made in the library while it moved";
    EXPECT_LE (1, TestSupport::logLinesWith ("Automatic updates skipped while a library folder moves"));
    ASSERT_EQ (target.getFullPathName(), manager().getFamilyFolder ("Pellar"));
    EXPECT_FALSE (library.exists());
    ASSERT_TRUE (
        waitUntil ([&] { return pathText ("Pellar") == juce::File::addTrailingSeparator (target.getFullPathName()); }));
    juce::StringArray moved;
    for (const auto& item : target.findChildFiles (juce::File::findFilesAndDirectories, true, "*"))
        moved.add (item.getRelativePathFrom (target));
    moved.sort (false);
    EXPECT_EQ (juce::String ("Presets, Presets/a.plr"), moved.joinIntoString (", "));
}

TEST_F (SettingsFrameTest, LinesCheckTheirFoldersAgainWhenAMoveHasEnded)
{
    // Without automatic updates, whose folder check would make the Corvane library folder.
    settings.set ("/autoupdate", false);
    manager().addFamily ("Corvane");
    manager().addFamily ("Pellar");
    const juce::File library (manager().getFamilyFolder ("Pellar"));
    ASSERT_TRUE (library.getChildFile ("Presets").createDirectory());
    ASSERT_TRUE (library.getChildFile ("Presets/a.plr").replaceWithText ("preset"));
    // Other bytes under the same name in the target: the move fails, and nothing else rebuilds the lines.
    const auto target = driveD.getChildFile ("Talvo/Pellar library");
    ASSERT_TRUE (target.getChildFile ("Presets/a.plr").create());
    makeFrame ({ 0, 0, 700, 1000 });
    drainMessageLoop();
    const auto missing =
        "Folder does not exist: " + juce::File::addTrailingSeparator (manager().getFamilyFolder ("Corvane"));
    ASSERT_EQ (missing, pathText ("Corvane"));

    // Lines made while the library moves leave the folders unchecked.
    (void) juce::MessageManager::callAsync ([this] { families().rebuild(); });
    manager().moveContentFolder ("Pellar", target);
    ASSERT_TRUE (waitUntil ([&] { return ! manager().isMovePending(); }, 20000));
    ASSERT_EQ (library.getFullPathName(), manager().getFamilyFolder ("Pellar"));

    EXPECT_TRUE (waitUntil ([&] { return pathText ("Corvane") == missing; })) << pathText ("Corvane");
}

TEST_F (SettingsFrameTest, ACatalogueLoadMakesRoomForItsFamilies)
{
    // The page exists before the first catalogue, as in the program: no families yet.
    makeFrame ({ 0, 0, 700, 1000 });
    auto& grid = frame->getGrid();
    ASSERT_EQ (99, row (2)->getHeight());

    ASSERT_NO_FATAL_FAILURE (ProductTests::signInAsDemo (viewHost->getServerLogin()));
    manager().refreshProducts();
    ASSERT_TRUE (waitUntil ([&] { return ! manager().getFamilies().empty(); }, 20000));
    const int families = (int) manager().getFamilies().size();
    ASSERT_TRUE (waitUntil ([&] { return row (2)->getHeight() == 99 + 50 * families + 55; }))
        << "every family on C:, one drive line";
    EXPECT_TRUE (waitUntil ([&] { return grid.getItemComponent (2)->getHeight() == row (2)->getHeight(); }))
        << "the row outgrew its place";
    EXPECT_EQ (grid.getItemComponent (2)->getBottom() + 35, grid.getItemComponent (3)->getY());
}

TEST_F (SettingsFrameTest, ARowThatResizesItselfGetsItsPlace)
{
    makeFrame ({ 0, 0, 700, 1000 });
    auto& grid = frame->getGrid();

    // As the folder rows do when lines come and go, outside any notification the frame hears.
    row (1)->setSize (row (1)->getWidth(), 300);
    EXPECT_TRUE (waitUntil ([&] { return grid.getItemComponent (1)->getHeight() == 300; }))
        << "the row outgrew its place";
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ (grid.getItemComponent (i - 1)->getBottom() + 35, grid.getItemComponent (i)->getY()) << i;
    EXPECT_EQ (300, row (1)->getHeight()) << "the row keeps its own height";
}

TEST_F (SettingsFrameTest, ARowThatGrowsByItselfGetsItsPlace)
{
    manager().addFamily ("Pellar");
    makeFrame ({ 0, 0, 700, 1000 });
    auto& grid = frame->getGrid();
    ASSERT_EQ (99 + 50 + 55, row (2)->getHeight());

    // A new family outside a catalogue load: the content-locations row grows, and no products-changed notification
    // follows.
    manager().addFamily ("Corvane");
    ASSERT_TRUE (waitUntil ([&] { return row (2)->getHeight() == 99 + 2 * 50 + 55; }));
    EXPECT_TRUE (waitUntil ([&] { return grid.getItemComponent (2)->getHeight() == row (2)->getHeight(); }))
        << "the row outgrew its place";
    EXPECT_EQ (grid.getItemComponent (2)->getBottom() + 35, grid.getItemComponent (3)->getY());
}

TEST_F (SettingsFrameTest, Screenshots)
{
    manager().addFamily ("Corvane");
    manager().addFamily ("Pellar");
    for (const auto& family : manager().getFamilies())
        ASSERT_TRUE (juce::File (manager().getFamilyFolder (family)).createDirectory());
    makeFrame ({ 0, 0, 760, 1000 }, true);

    juce::Image shot;
    auto& row = options();
    const auto area = row.getScreenBounds();
    // The options row settles once its panel is on screen (the switches show no animation when they start).
    ASSERT_TRUE (waitUntil (
        [&]
        {
            shot = TestSupport::takeScreenshot ("settings-frame-screen");
            return shot.isValid()
                   && TestSupport::near (Palette::background.overlaidWith (Palette::settingsPanel),
                                         shot.getPixelAt (area.getX() + 10, area.getY() + area.getHeight() / 2));
        },
        10000));
    TestSupport::saveArtefact (shot.getClippedImage (area.expanded (10)), "settings-options");
    TestSupport::saveArtefact (shot.getClippedImage (backdrop.getScreenBounds()), "settings-frame");
}
