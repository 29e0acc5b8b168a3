// SPDX-License-Identifier: GPL-3.0-or-later
// The expansion header in a window of this process, over a product manager whose jobs are stand-ins held at a gate
// (or, for the speed display, a real download from the reference service): its menus, bulk actions, search box,
// stop button with its question on a dialog host, view toggle and layout, and a screenshot.
#include "products/QueueTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"
#include "views/ViewTestHost.h"

#include "products/ProductActions.h"
#include "views/control/Controller.h"
#include "views/GUI_LookAndFeel.h"
#include "views/Palette.h"
#include "views/headers/GUI_ExpHeader.h"

#include <optional>
#include <utility>
#include <vector>

using namespace ProductTests;
using TestSupport::clickThroughPeer;
using TestSupport::waitUntil;

namespace
{
constexpr juce::int64 gigabyte = 1000000000;
constexpr int orchestralDust = 300107; // the demo catalogue's large expansion

/** The page behind the header: its background, with a margin around the header. */
class Backdrop : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }
};

/** The popup menu open on the desktop, or null. */
juce::Component* findOpenMenu()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isShowing())
            if (auto* handler = c->getAccessibilityHandler();
                handler != nullptr && handler->getRole() == juce::AccessibilityRole::popupMenu)
                return c;
    return nullptr;
}

/** The item of the open menu with the text, found through its accessibility handler. */
juce::AccessibilityHandler* findMenuItem (juce::Component& menu, const juce::String& text)
{
    for (auto* child : menu.getChildren())
    {
        if (auto* handler = child->getAccessibilityHandler(); handler != nullptr
                                                              && handler->getRole() == juce::AccessibilityRole::menuItem
                                                              && handler->getTitle() == text)
            return handler;
        if (auto* found = findMenuItem (*child, text))
            return found;
    }
    return nullptr;
}

/** The texts of the open menu's ticked items, in menu order. */
juce::StringArray tickedItems (juce::Component& menu)
{
    juce::StringArray ticked;
    std::function<void (juce::Component&)> walk = [&] (juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            if (auto* handler = child->getAccessibilityHandler();
                handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem
                && handler->getCurrentState().isChecked())
                ticked.add (handler->getTitle());
            walk (*child);
        }
    };
    walk (menu);
    return ticked;
}

/** True when a pixel of the screen area in the picture is within the tolerance of the colour. */
bool hasPixelNear (const juce::Image& shot, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (TestSupport::near (colour, shot.getPixelAt (x, y), tolerance))
                return true;
    return false;
}

/** Takes screenshots until the predicate accepts one (the last repaint has reached the screen), then saves the
    area of it as <name>.png; the picture, or an invalid one after the time-out. */
juce::Image screenshotWhen (const juce::String& name, juce::Rectangle<int> area,
                            const std::function<bool (const juce::Image&)>& ready)
{
    juce::Image shot;
    const auto arrived = waitUntil (
        [&]
        {
            shot = TestSupport::takeScreenshot (name);
            return shot.isValid() && ready (shot);
        },
        10000);
    if (shot.isValid())
        TestSupport::saveArtefact (shot.getClippedImage (area), name);
    return arrived ? shot : juce::Image();
}

/** Lets everything posted so far run. */
void drainMessageLoop()
{
    bool done = false;
    juce::MessageManager::callAsync ([&done] { done = true; });
    ASSERT_TRUE (waitUntil ([&done] { return done; }));
}

/** Shift as the X layer reports it while the click is handled, released afterwards. */
struct ScopedShift
{
    ScopedShift() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withFlags (shift); }
    ~ScopedShift() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutFlags (shift); }
    static constexpr int shift = juce::ModifierKeys::shiftModifier;
};
} // namespace

//======================================================================================================================
/** A stand-in manager whose Pellar family has its library folder on a drive with room, the formatter over it, a
    controller hosted by a dialog host (shown only by the cases that answer its dialogs; "/confirmDestructive" is off
    until a case turns it on) and the header 1000 wide in a window on the page's background; the header's
    callbacks are connected as the page does. */
class ExpHeaderTest : public TestSupport::WithReferenceService<StandInTest>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.resetControl());
        const auto drive = sandbox.root().getChildFile ("C");
        ASSERT_TRUE (drive.createDirectory());
        const auto drivesFile = sandbox.root().getChildFile ("drives.json");
        ASSERT_TRUE (drivesFile.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                                 + ", \"kind\": \"fixed\", \"free\": " + juce::String (100 * gigabyte)
                                                 + "}]"));
        drives = std::make_unique<ScopedEnvironment> ("LUMORA_DRIVES", drivesFile.getFullPathName());

        StandInTest::SetUp();
        manager->addFamily ("Pellar");
        settleFirstRuns();

        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        ViewTests::aimAt (service);
        settings.set ("/confirmDestructive", false);
        viewHost = std::make_unique<ViewTests::ViewTestHost> (settings);
        controller = std::make_unique<Controller> (*viewHost, *manager);
        formatter = std::make_unique<ProgressFormatter> (*manager);
        header = std::make_unique<GUI_ExpHeader> (*manager, *formatter, *controller);
        header->setBounds (20, 20, 1000, 101);
        header->onFilterChanged = [this] (int filter, int sort) { reports.emplace_back (filter, sort); };
        header->searchBox.onTextChanged = [this] (const juce::String& text)
        {
            searches.add (text);
            GUI_SearchBox::filterProducts (*manager, text, header->filter);
        };
        backdrop.setSize (1040, 141);
        backdrop.addAndMakeVisible (*header);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        window.reset();
        header.reset();
        controller.reset();
        viewHost.reset();
        formatter.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        StandInTest::TearDown();
        drives.reset();
    }

    juce::String root() const override { return service.rootAddress(); }

    /** The backdrop with the header alone in a window. */
    void openWindow()
    {
        window = std::make_unique<TestSupport::TestWindow> (backdrop, juce::Point<int> (0, 0), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
    }

    /** The backdrop inside the dialog host (whose dialogs the stop button and the controller ask through) in a
        window. */
    void openInHost (bool confirmDestructive)
    {
        settings.set ("/confirmDestructive", confirmDestructive);
        viewHost->setSize (1100, 600);
        viewHost->addAndMakeVisible (backdrop);
        window = std::make_unique<TestSupport::TestWindow> (*viewHost, juce::Point<int> (0, 0), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
        backdrop.toFront (false);
    }

    /** Adds Pellar expansions with the statuses; the header lists them in this order. */
    void addListed (const std::vector<std::pair<int, int>>& idsAndStatuses)
    {
        for (const auto& [id, status] : idsAndStatuses)
        {
            addProduct (id, status);
            header->productIds.add (id);
        }
    }

    /** Clicks the button through the window and waits until its menu is open. */
    juce::Component* openMenuWith (juce::Component& button)
    {
        clickThroughPeer (button);
        juce::Component* menu = nullptr;
        EXPECT_TRUE (waitUntil ([&menu] { return (menu = findOpenMenu()) != nullptr; }));
        return menu;
    }

    /** Opens the menu with the button and presses the item, as the menu's own click does. */
    void choose (juce::Component& button, const juce::String& item)
    {
        auto* menu = openMenuWith (button);
        ASSERT_NE (nullptr, menu);
        auto* handler = findMenuItem (*menu, item);
        ASSERT_NE (nullptr, handler) << item;
        ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
        ASSERT_TRUE (waitUntil ([] { return findOpenMenu() == nullptr; }));
        drainMessageLoop(); // the item's action runs from the menu's closing,
        drainMessageLoop(); // and a question the setting skips answers after it
    }

    /** Queues stand-in downloads, held behind the self-update check's gate: downloads stay queued. */
    void queueHeldDownloads (const std::vector<int>& ids)
    {
        for (const auto id : ids)
        {
            addProduct (id, product::Status::notInstalled);
            manager->queueDownload (id, false);
        }
        ASSERT_TRUE (manager->hasQueuedDownloads());
    }

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<ScopedEnvironment> drives;
    std::unique_ptr<ViewTests::ViewTestHost> viewHost;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<GUI_ExpHeader> header;
    Backdrop backdrop;
    std::unique_ptr<TestSupport::TestWindow> window;
    std::vector<std::pair<int, int>> reports; // (filter, sort) as the page hears them
    juce::StringArray searches;
};

//======================================================================================================================
TEST_F (ExpHeaderTest, BuildsItsPartsAndLaysThemOut)
{
    EXPECT_EQ (juce::String ("expansions"), header->getTitle());
    EXPECT_EQ (juce::String ("expansions"), header->getDescription());
    EXPECT_EQ (101, header->getHeight());
    EXPECT_EQ (0, header->filter);
    EXPECT_EQ (1, header->sort);

    EXPECT_EQ (juce::Rectangle<int> (0, 0, 471, 40), header->title.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (0, 54, 472, 47), header->searchBox.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (482, 54, 85, 47), header->filterButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (577, 54, 47, 47), header->menuButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (230, 28, 680, 4), header->progressBar.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (893, 11, 13, 13), header->cancelButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (922, 75, 75, 26), header->viewButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (62, 10, 409, 27), header->searchBox.editor.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (432, 15, 20, 20), header->searchBox.clearButton.getBounds());

    for (auto* shown : std::initializer_list<juce::Component*> { &header->title, &header->searchBox,
                                                                 &header->filterButton, &header->menuButton })
        EXPECT_TRUE (shown->isVisible()) << shown->getName();
    for (auto* hidden : std::initializer_list<juce::Component*> {
             &header->viewButton, &header->progressBar, &header->cancelButton, &header->searchBox.clearButton })
        EXPECT_FALSE (hidden->isVisible()) << hidden->getName();

    EXPECT_EQ (juce::String ("search all expansions"), header->searchBox.editor.getTextToShowWhenEmpty());
    EXPECT_EQ (juce::String ("clear search"), header->searchBox.clearButton.getName());

    // The right edge of the last whole column of icon cards, or 20 short of the width below six columns.
    const std::pair<int, int> rightEdges[] = { { 1000, 997 }, { 800, 780 },   { 822, 802 },   { 996, 825 },
                                               { 1165, 997 }, { 1336, 1169 }, { 1341, 1341 }, { 0, -20 } };
    for (const auto& [width, right] : rightEdges)
    {
        SCOPED_TRACE (width);
        EXPECT_EQ (right, GUI_ExpHeader::viewButtonRight (width));
        header->setSize (width, 101);
        EXPECT_EQ (right, header->viewButton.getRight());
        EXPECT_EQ (101, header->viewButton.getBottom());
    }
}

//======================================================================================================================
TEST_F (ExpHeaderTest, EachMenuChoiceKeepsTheOtherTickAndTellsThePage)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());

    struct Step
    {
        const char* item;
        int filter, sort;
        juce::StringArray ticked; // in the menu opened afterwards
    };
    const Step steps[] = {
        { "Free", 5, 1, { "Free", "Alphabetical" } },
        { "Release Date", 5, 3, { "Free", "Release Date" } },
        { "Outdated", 3, 3, { "Outdated", "Release Date" } },
        { "Purchase Date", 3, 2, { "Outdated", "Purchase Date" } },
        { "New", 6, 2, { "New", "Purchase Date" } },
        { "Not installed", 2, 2, { "Not installed", "Purchase Date" } },
        { "Installed", 1, 2, { "Installed", "Purchase Date" } },
        { "Alphabetical", 1, 1, { "Installed", "Alphabetical" } },
        { "Owned", 0, 1, { "Owned", "Alphabetical" } },
    };

    {
        auto* menu = openMenuWith (header->filterButton);
        ASSERT_NE (nullptr, menu);
        EXPECT_EQ (juce::StringArray ({ "Owned", "Alphabetical" }), tickedItems (*menu));
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (waitUntil ([] { return findOpenMenu() == nullptr; }));
    }

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.item);
        reports.clear();
        ASSERT_NO_FATAL_FAILURE (choose (header->filterButton, step.item));
        EXPECT_EQ ((std::vector<std::pair<int, int>> { { step.filter, step.sort } }), reports);
        EXPECT_EQ (step.filter, header->filter);
        EXPECT_EQ (step.sort, header->sort);

        auto* menu = openMenuWith (header->filterButton);
        ASSERT_NE (nullptr, menu);
        EXPECT_EQ (step.ticked, tickedItems (*menu));
        if (juce::String (step.item) == "Release Date")
        {
            // Text in the menu's lower half: the menu is drawn on the screen, not just made.
            const auto menuArea = menu->getScreenBounds();
            const auto lower = menuArea.withTrimmedTop (menuArea.getHeight() / 2);
            EXPECT_TRUE (screenshotWhen ("exp_header_filter_menu", window->getScreenBounds().getUnion (menuArea),
                                         [&] (const juce::Image& shot)
                                         { return hasPixelNear (shot, lower, Palette::text, 30); })
                             .isValid());
        }
        juce::PopupMenu::dismissAllActiveMenus();
        ASSERT_TRUE (waitUntil ([] { return findOpenMenu() == nullptr; }));
    }

    // Eleven items and two separators, in the menu's order; no queue filter or queue order.
    juce::StringArray texts;
    int separators = 0;
    const auto menu = header->createFilterMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        if (it.getItem().isSeparator)
            ++separators;
        else
            texts.add (it.getItem().text);
    }
    EXPECT_EQ (juce::StringArray ({ "Owned", "Installed", "New", "Free", "Not installed", "Outdated", "Alphabetical",
                                    "Purchase Date", "Release Date" }),
               texts);
    EXPECT_EQ (2, separators);
}

//======================================================================================================================
struct BulkCase
{
    const char* name;
    const char* item;
    std::vector<int> queued; // ids in the queue afterwards, in queue order
};

void PrintTo (const BulkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExpHeaderBulk : public ExpHeaderTest, public ::testing::WithParamInterface<BulkCase>
{
};

// Listed: not installed, installed, outdated, not available, needs a newer Windows, unknown.
TEST_P (ExpHeaderBulk, QueuesOnlyWhatIsMissingOrOutdated)
{
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE (openWindow());
    namespace Status = product::Status;
    addListed ({ { 1, Status::notInstalled },
                 { 2, Status::installed },
                 { 3, Status::updateNeeded },
                 { 4, Status::notAvailable },
                 { 5, Status::needsNewerWindows },
                 { 6, Status::unknown } });

    ASSERT_NO_FATAL_FAILURE (choose (header->menuButton, c.item));
    EXPECT_EQ (c.queued, queuedIds());
}

const BulkCase bulkCases[] = {
    { "install_all", "Install All", { 1, 3 } },
    { "update_all", "Update All", { 1, 3 } },
};

INSTANTIATE_TEST_SUITE_P (Table, ExpHeaderBulk, ::testing::ValuesIn (bulkCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ExpHeaderTest, BulkActionsTakeTheListAsItStoodWhenTheyBegan)
{
    namespace Status = product::Status;
    addListed ({ { 1, Status::notInstalled }, { 2, Status::updateNeeded } });
    addProduct (3, Status::notInstalled); // in the family, but not listed

    // The page replaces the list while the action runs: a queued download changes what a filter lets through.
    struct ListReplacer : ProductManager::Listener
    {
        explicit ListReplacer (GUI_ExpHeader& h) : header (h) {}
        void queueSizeChanged (int) override { header.productIds = { 3 }; }
        GUI_ExpHeader& header;
    } replacer (*header);
    manager->addListener (&replacer);
    header->installAll();
    manager->removeListener (&replacer);
    EXPECT_EQ ((std::vector<int> { 1, 2 }), queuedIds());

    // Ids no longer in the catalogue are passed over without a lookup.
    header->productIds = { 99 };
    header->installAll();
    header->updateAll();
    header->verifyAll();
    header->uninstallAll();
    EXPECT_EQ (0, logLinesWith ("Unknown product id"));
}

TEST_F (ExpHeaderTest, VerifyAllVerifiesEveryIdleProductDeeply)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    namespace Status = product::Status;
    ASSERT_TRUE (juce::File (manager->getFamilyFolder ("Pellar")).createDirectory()); // else none is installed
    addListed ({ { 1, Status::installed }, { 2, Status::updateNeeded }, { 3, Status::notInstalled } });
    queueHeldDownloads ({ 4 });
    header->productIds.add (4);

    // The general pool is held, so the verifications wait in the queue where they can be seen.
    standIn->addGeneralJob ("Blocker", ProductManager::JobKind::other, 0);
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:Blocker:0"); }));

    ASSERT_NO_FATAL_FAILURE (choose (header->menuButton, "Verify All"));
    for (const auto id : { 1, 2, 3 })
    {
        SCOPED_TRACE (id);
        EXPECT_TRUE (manager->isVerifying (id)); // a deep one: it holds a queue entry of its own
        EXPECT_EQ (product::QueueState::queued, (int) manager->getProduct (id).queueState);
    }
    EXPECT_FALSE (manager->isVerifying (4)); // busy with its download: left alone
    EXPECT_EQ ((std::vector<int> { 4, 1, 2, 3 }), queuedIds());
}

TEST_F (ExpHeaderTest, UninstallAllStopsAtTheFirstBusyProduct)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    namespace Status = product::Status;
    addListed ({ { 1, Status::installed }, { 2, Status::updateNeeded } });
    queueHeldDownloads ({ 3 });
    header->productIds.add (3);
    addListed ({ { 4, Status::installed }, { 5, Status::installed } });
    standIn->selfUpdateGate.open();
    ASSERT_TRUE (waitUntil ([this] { return log.contains ("run:DownloadJob:3"); })); // downloading now

    ASSERT_NO_FATAL_FAILURE (choose (header->menuButton, "Uninstall All"));

    // The third, a first download under way, is cancelled and removed afterwards.
    EXPECT_TRUE (waitUntil ([this] { return log.contains ("gone:DownloadJob:3:1:1"); }))
        << log.get().joinIntoString (", ");

    // The removals of the first two were queued, and nothing else: once they may run, they run alone.
    standIn->jobGate.open();
    EXPECT_TRUE (waitUntil ([this] { return log.contains ("gone:DeleteProductJob:2:0:0"); }));
    drainMessageLoop();
    juce::StringArray removals;
    for (const auto& event : log.get())
        if (event.startsWith ("run:DeleteProductJob"))
            removals.add (event);
    EXPECT_EQ (juce::StringArray ({ "run:DeleteProductJob:1", "run:DeleteProductJob:2" }), removals);
    EXPECT_EQ (Status::installed, (int) manager->getProduct (4).status);
    EXPECT_EQ (Status::installed, (int) manager->getProduct (5).status);
}

TEST_F (ExpHeaderTest, BulkActionsAskOnceForTheWholeBatchThroughTheController)
{
    ASSERT_NO_FATAL_FAILURE (openInHost (true));
    namespace Status = product::Status;
    addListed ({ { 1, Status::installed }, { 2, Status::installed }, { 3, Status::installed } });
    auto& dialog = viewHost->getDialog();

    for (const int answer : { 0, 1 })
    {
        SCOPED_TRACE (answer);
        ASSERT_NO_FATAL_FAILURE (choose (header->menuButton, "Uninstall All"));
        ASSERT_TRUE (waitUntil ([&] { return dialog.isShowing(); }));
        EXPECT_EQ (juce::String ("Uninstall"), dialog.getTitle());
        EXPECT_EQ (juce::String ("Are you sure you want to uninstall 3 products?"), dialog.getMessage());
        EXPECT_EQ (juce::StringArray ({ "Keep", "Uninstall" }), dialog.getButtonTexts());
        clickThroughPeer (dialog.getDialogButton (answer));
        ASSERT_TRUE (waitUntil ([&] { return ! dialog.isShowing(); }));
        drainMessageLoop();
        EXPECT_FALSE (dialog.isShowing()) << "asked again";
        EXPECT_EQ (answer == 0 ? 0 : 3, standIn->generalPoolJobs()) << "removals queued";
    }

    standIn->jobGate.open();
    for (const auto id : { 1, 2, 3 })
        EXPECT_TRUE (
            waitUntil ([this, id] { return log.contains ("gone:DeleteProductJob:" + juce::String (id) + ":0:0"); }))
            << id;
}

//======================================================================================================================
TEST_F (ExpHeaderTest, ClearButtonShowsExactlyWhileThereIsText)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    auto& box = header->searchBox;
    ASSERT_TRUE (TestSupport::giveFocus (box.editor));

    TestSupport::pressKeyThroughPeer (box.editor, juce::KeyPress ('d', {}, 'd'));
    ASSERT_TRUE (waitUntil ([&] { return searches.contains ("d"); }));
    EXPECT_TRUE (box.clearButton.isVisible());

    // Editing the text away hides it again.
    TestSupport::pressKeyThroughPeer (box.editor, juce::KeyPress (juce::KeyPress::backspaceKey));
    ASSERT_TRUE (waitUntil ([&] { return searches.size() == 2; }));
    EXPECT_EQ (juce::String(), searches[1]);
    EXPECT_FALSE (box.clearButton.isVisible());

    // The button empties the box and the page hears the empty search.
    for (const auto key : { 'p', 'a', 'd' })
        TestSupport::pressKeyThroughPeer (box.editor, juce::KeyPress (key, {}, (juce::juce_wchar) key));
    ASSERT_TRUE (waitUntil ([&] { return searches.contains ("pad"); }));
    ASSERT_TRUE (box.clearButton.isShowing());
    searches.clear();
    clickThroughPeer (box.clearButton);
    ASSERT_TRUE (waitUntil ([&] { return ! searches.isEmpty(); }));
    EXPECT_EQ (juce::StringArray ({ "" }), searches);
    EXPECT_EQ (juce::String(), box.editor.getText());
    EXPECT_FALSE (box.clearButton.isVisible());
}

TEST_F (ExpHeaderTest, SearchTextIsPlainTextOfAnyLength)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    const std::pair<int, const char*> names[] = {
        { 1, "Star * Dust" },    { 2, "Brackets (Live)" }, { 3, "Back\\Slash Loops" },
        { 4, "Question? Time" }, { 5, "Plain Pads" },      { 6, "Pad\xc2\xa0Kit" },
    };
    for (const auto& [id, name] : names)
        addProduct (id, product::Status::installed).displayName = juce::String::fromUTF8 (name);

    struct Case
    {
        juce::String text;
        int mode;
        std::vector<int> visible;
    };
    namespace Mode = product::FilterMode;
    const Case cases[] = {
        { "*", Mode::all, { 1 } },
        { "?", Mode::all, { 4 } },
        { "(", Mode::all, { 2 } },
        { "(live", Mode::all, { 2 } },
        { "\\", Mode::all, { 3 } },
        { "[", Mode::all, {} },
        { "pad", Mode::all, { 5, 6 } },
        { "pad kit", Mode::all, { 6 } }, // a no-break space in the name reads as a blank
        { "pad", Mode::notInstalled, {} },
        { "", Mode::all, { 1, 2, 3, 4, 5, 6 } },
        { juce::String::repeatedString ("*", 10000), Mode::all, {} },
        { juce::String::repeatedString ("a", 10000), Mode::all, {} },
        { juce::String::repeatedString ("*a", 5000) + "z", Mode::all, {} },
        { "Star * Dust" + juce::String::repeatedString (" ", 9989), Mode::all, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substring (0, 20) + " (" + juce::String (c.text.length()) + " characters)");
        header->filter = c.mode;
        searches.clear();
        header->searchBox.editor.setText (c.text, true);
        ASSERT_TRUE (waitUntil ([&] { return ! searches.isEmpty(); }));
        EXPECT_EQ (c.text, searches[searches.size() - 1]);
        EXPECT_EQ (c.text.isNotEmpty(), header->searchBox.clearButton.isVisible());

        std::vector<int> visible;
        for (const auto& [id, name] : names)
            if (manager->getProduct (id).visible)
                visible.push_back (id);
        EXPECT_EQ (c.visible, visible);
    }
}

//======================================================================================================================
TEST_F (ExpHeaderTest, ProgressWidgetsFollowTheQueue)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    EXPECT_FALSE (header->cancelButton.isVisible());

    ASSERT_NO_FATAL_FAILURE (queueHeldDownloads ({ 1 }));
    EXPECT_TRUE (header->cancelButton.isVisible());
    EXPECT_TRUE (header->progressBar.isVisible());

    // A header made while downloads are queued shows them from the start.
    GUI_ExpHeader second (*manager, *formatter, *controller);
    EXPECT_TRUE (second.cancelButton.isVisible());

    manager->cancelAllDownloads (false);
    ASSERT_TRUE (waitUntil ([this] { return ! manager->hasQueuedDownloads(); }));
    EXPECT_FALSE (header->cancelButton.isVisible());
    EXPECT_FALSE (header->progressBar.isVisible());
    EXPECT_FALSE (second.progressBar.isVisible());

    // A header that went is no client of the formatter any more.
    EXPECT_EQ (2u, formatter->clients.size());
}

//======================================================================================================================
struct StopCase
{
    const char* name;
    bool confirm;        // "/confirmDestructive"
    int answer;          // the dialog button clicked; -1: the question is replaced by another dialog
    bool stopsDownloads; // the queue is emptied
};

void PrintTo (const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExpHeaderStop : public ExpHeaderTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P (ExpHeaderStop, AsksThenEndsThePromptWhateverTheAnswer)
{
    const auto& c = GetParam();
    ASSERT_NO_FATAL_FAILURE (openInHost (c.confirm));
    ASSERT_NO_FATAL_FAILURE (queueHeldDownloads ({ 1, 2 }));
    auto& dialog = viewHost->getDialog();

    clickThroughPeer (header->cancelButton);
    if (c.confirm)
    {
        EXPECT_TRUE (manager->isStopPromptOpen()); // the speed rests while the question is open
        ASSERT_TRUE (waitUntil ([&] { return dialog.isShowing(); }));
        EXPECT_EQ (juce::String ("Cancel"), dialog.getTitle());
        EXPECT_EQ (juce::String ("Stop all downloads?"), dialog.getMessage());
        EXPECT_EQ (juce::StringArray ({ "Continue", "Stop" }), dialog.getButtonTexts());

        if (c.answer >= 0)
            clickThroughPeer (dialog.getDialogButton (c.answer));
        else
            viewHost->showDialog ("Error", "Something else", "OK");
        ASSERT_TRUE (waitUntil ([this] { return ! manager->isStopPromptOpen(); }));
    }
    else
    {
        ASSERT_TRUE (waitUntil ([this] { return ! manager->hasQueuedDownloads(); }));
        EXPECT_FALSE (dialog.isShowing());
    }

    drainMessageLoop();
    EXPECT_FALSE (manager->isStopPromptOpen());
    EXPECT_EQ (! c.stopsDownloads, manager->hasQueuedDownloads());
    if (c.stopsDownloads)
    {
        // Both still waited behind the self-update check: cancelled, with nothing downloaded to remove.
        EXPECT_TRUE (log.contains ("gone:DownloadJob:1:1:0")) << log.get().joinIntoString (", ");
        EXPECT_TRUE (log.contains ("gone:DownloadJob:2:1:0"));
    }
}

const StopCase stopCases[] = {
    { "continue", true, 0, false },
    { "stop", true, 1, true },
    { "question_replaced", true, -1, false },
    { "without_confirmation", false, 0, true },
};

INSTANTIATE_TEST_SUITE_P (Table, ExpHeaderStop, ::testing::ValuesIn (stopCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ExpHeaderTest, StopWithoutAMainComponentAsksNothingAndBeginsNothing)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    ASSERT_NO_FATAL_FAILURE (queueHeldDownloads ({ 1 }));
    clickThroughPeer (header->cancelButton);
    drainMessageLoop();
    EXPECT_FALSE (manager->isStopPromptOpen());
    EXPECT_TRUE (manager->hasQueuedDownloads());
}

//======================================================================================================================
TEST_F (ExpHeaderTest, ShiftClickOnStopRestsAndResumesTheSpeedOfARealDownload)
{
    ASSERT_NO_FATAL_FAILURE (openInHost (true));
    ASSERT_NO_FATAL_FAILURE (signInAsDemo (*login));
    manager->reset();
    manager->refreshProducts();
    ASSERT_TRUE (waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000));
    ASSERT_TRUE (waitUntil ([this] { return manager->hasProduct (orchestralDust); }, 20000));
    settleFirstRuns();

    // The files arrive slowly, so the download runs at a measured speed for as long as the case needs.
    ASSERT_TRUE (service.scriptFault ("/files/*", "trickle=20000"));
    standIn->realDownloads = true;
    standIn->selfUpdateGate.open();
    manager->getProduct (orchestralDust).status = product::Status::notInstalled;
    manager->queueDownload (orchestralDust, false);
    ASSERT_TRUE (manager->hasQueuedDownloads());

    const auto speedShown = [this] { return formatter->speedText != "-" && formatter->speedText.endsWith ("/s"); };
    ASSERT_TRUE (waitUntil (speedShown, 30000)) << formatter->speedText;

    auto& dialog = viewHost->getDialog();
    {
        ScopedShift shift;
        clickThroughPeer (header->cancelButton, {}, juce::ModifierKeys (ScopedShift::shift));
    }
    EXPECT_TRUE (manager->isStopPromptOpen());
    ASSERT_TRUE (waitUntil ([this] { return formatter->speedText == "-"; }));
    drainMessageLoop();
    EXPECT_FALSE (dialog.isShowing()); // no question

    {
        ScopedShift shift;
        clickThroughPeer (header->cancelButton, {}, juce::ModifierKeys (ScopedShift::shift));
    }
    EXPECT_FALSE (manager->isStopPromptOpen());
    EXPECT_TRUE (waitUntil (speedShown, 10000)) << formatter->speedText;
    EXPECT_TRUE (manager->hasQueuedDownloads());
    EXPECT_FALSE (dialog.isShowing());

    manager->cancelAllDownloads (true);
    ASSERT_TRUE (waitUntil ([this] { return ! manager->hasQueuedDownloads(); }, 20000));
}

//======================================================================================================================
TEST_F (ExpHeaderTest, ViewToggleSwitchesBetweenIconAndListView)
{
    // Hidden in the header: the pages show icon view. Shown here on its own, as a page that offered it would.
    GUI_ViewButton toggle;
    EXPECT_EQ (juce::Rectangle<int> (3, 3, 33, 20), toggle.iconViewButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (39, 3, 33, 20), toggle.listViewButton.getBounds());
    EXPECT_TRUE (toggle.iconViewButton.getToggleState());
    EXPECT_FALSE (toggle.listViewButton.getToggleState());

    struct Layout
    {
        int width, height;
        juce::Rectangle<int> icon, list;
    };
    const Layout layouts[] = {
        { 4, 4, { 3, 3, 0, 0 }, { 3, 3, 0, 0 } }, // no room to share: both empty, nothing negative
        { 8, 10, { 3, 3, 0, 4 }, { 5, 3, 0, 4 } },
        { 99, 40, { 3, 3, 45, 34 }, { 51, 3, 45, 34 } },
    };
    for (const auto& l : layouts)
    {
        SCOPED_TRACE (juce::String (l.width) + " x " + juce::String (l.height));
        toggle.setSize (l.width, l.height);
        EXPECT_EQ (l.icon, toggle.iconViewButton.getBounds());
        EXPECT_EQ (l.list, toggle.listViewButton.getBounds());
    }
    toggle.setSize (75, 26);

    int listClicks = 0;
    toggle.listViewButton.onClick = [&listClicks] { ++listClicks; };
    Backdrop page;
    page.setSize (120, 60);
    page.addAndMakeVisible (toggle);
    toggle.setTopLeftPosition (20, 17);
    TestSupport::TestWindow window (page, { 0, 0 }, &lookAndFeel);
    ASSERT_TRUE (window.waitUntilMapped());

    clickThroughPeer (toggle.listViewButton);
    EXPECT_EQ (1, listClicks);
    EXPECT_TRUE (toggle.listViewButton.getToggleState());
    EXPECT_FALSE (toggle.iconViewButton.getToggleState());
    const auto lit = juce::Colour (0xffb5b7c4);
    EXPECT_TRUE (screenshotWhen ("exp_header_view_toggle_list", window.getScreenBounds(),
                                 [&] (const juce::Image& shot)
                                 {
                                     return hasPixelNear (shot, toggle.listViewButton.getScreenBounds(), lit, 12)
                                            && ! hasPixelNear (shot, toggle.iconViewButton.getScreenBounds(), lit, 40);
                                 })
                     .isValid());

    clickThroughPeer (toggle.iconViewButton);
    EXPECT_TRUE (toggle.iconViewButton.getToggleState());
    EXPECT_FALSE (toggle.listViewButton.getToggleState());
    clickThroughPeer (toggle.iconViewButton); // a second click on the lit one keeps it lit
    EXPECT_TRUE (toggle.iconViewButton.getToggleState());
}

//======================================================================================================================
TEST_F (ExpHeaderTest, ScreenshotDuringADownload)
{
    ASSERT_NO_FATAL_FAILURE (openWindow());
    ASSERT_NO_FATAL_FAILURE (queueHeldDownloads ({ 1 }));
    formatter->downloadedText = "312.50 MB";
    formatter->totalText = "1.43 GB";
    formatter->remainingText = "4 minutes";
    formatter->speedText = "3.5 MB/s";
    formatter->progress = 0.22;
    header->updateProgress();
    header->searchBox.editor.setText ("dust", true);
    ASSERT_TRUE (waitUntil ([this] { return header->searchBox.clearButton.isVisible(); }));
    window->repaint();
    drainMessageLoop();

    // The progress bar's green start, and the clear button's cross in the search box.
    const auto bar = header->progressBar.getScreenBounds();
    const auto shot = screenshotWhen (
        "exp_header_downloading", window->getScreenBounds(),
        [&] (const juce::Image& image)
        {
            return TestSupport::near (juce::Colour (0xff00e789), image.getPixelAt (bar.getX() + 5, bar.getY() + 2), 40)
                   && hasPixelNear (image, header->searchBox.clearButton.getScreenBounds(), Palette::controlForeground,
                                    12);
        });
    EXPECT_TRUE (shot.isValid());
}
