// SPDX-License-Identifier: GPL-3.0-or-later
// The product card in a window of this process, on a dialog host's product manager: clicks and the context
// menu through JUCE's event path, the fades, the fade mask and the ring read off painted pixels, a gallery of every
// state saved as a screenshot, and a download from the reference service started by a click.
#include "products/ProductTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"

#include "Core/DataUtilities.h"
#include "Core/KnownFolders.h"
#include "Gui/AnimationTimer.h"
#include "Gui/JuceSvgSupport.h"
#include "products/ApplicationServices.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductActions.h"
#include "views/control/Controller.h"
#include "views/GUI_LookAndFeel.h"
#include "views/Palette.h"
#include "views/cards/GUI_ProductCard.h"
#include "views/ViewTestHost.h"

#include <gtest/gtest.h>

using TestSupport::waitUntil;

namespace
{
constexpr int tapeMemories = 300104; // a small expansion of the demo catalogue

/** Records what the card asks of the controller, as "operation:id". */
class RecordingController : public Controller
{
public:
    using Controller::Controller;

    void download (int id) override { calls.add ("download:" + juce::String (id)); }
    void deleteProduct (int id) override { calls.add ("deleteProduct:" + juce::String (id)); }
    void deepVerify (int id) override { calls.add ("deepVerify:" + juce::String (id)); }
    void versionHistory (int id) override { calls.add ("versionHistory:" + juce::String (id)); }
    void cancelDownload (int id) override { calls.add ("cancelDownload:" + juce::String (id)); }

    juce::StringArray calls;
};

/** Records the download request and hands it to the real controller, which queues an expansion that is not in
    development at once. */
class QueueingController : public RecordingController
{
public:
    using RecordingController::RecordingController;

    void download (int id) override
    {
        RecordingController::download (id);
        Controller::download (id);
    }
};

/** A mouse event given to the peer of the component's window, as the X events would arrive. */
void mouseEventThroughPeer (juce::Component& target, juce::Point<int> local, juce::ModifierKeys buttons)
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto at = peer->globalToLocal (target.localPointToGlobal (local).toFloat());
    static juce::int64 time = 0;
    time = juce::jmax (time + 1000, juce::Time::currentTimeMillis());
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, buttons,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

void rightClickThroughPeer (juce::Component& target)
{
    const auto centre = target.getLocalBounds().getCentre();
    mouseEventThroughPeer (target, centre, juce::ModifierKeys::rightButtonModifier);
    mouseEventThroughPeer (target, centre, {});
}

/** The popup menu's window on the desktop, or null. */
juce::Component* findMenuWindow()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu" && c->isShowing())
            return c;
    return nullptr;
}

/** The accessibility handlers of the menu window's items, top to bottom. */
juce::Array<juce::AccessibilityHandler*> menuItemHandlers (juce::Component& window)
{
    juce::Array<juce::AccessibilityHandler*> handlers;
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        for (auto* child : c.getChildren())
        {
            if (auto* handler = child->getAccessibilityHandler();
                handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem)
                handlers.add (handler);
            visit (*child);
        }
    };
    visit (window);
    return handlers;
}

/** The menu's items as their accessibility handlers name them, one that cannot be chosen followed by "-". */
juce::StringArray menuWindowItems (juce::Component& window)
{
    juce::StringArray items;
    for (auto* handler : menuItemHandlers (window))
        items.add (handler->getTitle()
                   + (handler->getActions().contains (juce::AccessibilityActionType::press) ? "" : "-"));
    return items;
}

/** Chooses the menu item of the text as an accessibility client (a screen reader) would. */
bool pressMenuItem (juce::Component& window, const juce::String& text)
{
    for (auto* handler : menuItemHandlers (window))
        if (handler->getTitle() == text)
            return handler->getActions().invoke (juce::AccessibilityActionType::press);
    return false;
}

/** The items of a menu model, a disabled one followed by "-", a separator as "|". */
juce::StringArray modelItems (const juce::PopupMenu& menu)
{
    juce::StringArray items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        items.add (item.isSeparator ? juce::String ("|") : item.text + (item.isEnabled ? "" : "-"));
    }
    return items;
}

juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** A plain holder for cards, painted in the content background. */
struct Holder : juce::Component
{
    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }
};
} // namespace

//==============================================================================
/** A dialog host (the controller's, unseen) with its product manager and fetcher, an icon loader and a
    recording controller; cards go into a window of their own. */
class ProductCardTest : public TestSupport::WithReferenceService<>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (service.resetControl());
        setServiceRoot (service.rootAddress());

        // Drive C: alone, so that every family gets its default library folder there.
        const auto drive = Talvo::KnownFolders::systemDrive();
        ASSERT_TRUE (drive.createDirectory());
        const auto list = sandbox.root().getChildFile ("drives.json");
        ASSERT_TRUE (list.replaceWithText ("[{\"root\": " + juce::JSON::toString (drive.getFullPathName())
                                           + ", \"kind\": \"fixed\", \"free\": 100000000000}]"));
        driveList = std::make_unique<TestSupport::ScopedEnvironment> ("LUMORA_DRIVES", list.getFullPathName());

        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        viewHost = std::make_unique<ViewTests::ViewTestHost> (settings);
        loader = std::make_unique<GUI_IconLoader> (viewHost->getProductManager(), viewHost->getMetadata());
        makeController<RecordingController>();
    }

    void TearDown() override
    {
        window.reset();
        cards.clear();
        if (loader != nullptr)
            loader->stopJobs(); // as the page does, before its cards
        loader.reset();
        controller.reset();
        viewHost.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        driveList.reset();
    }

    template <class ControllerType>
    void makeController()
    {
        controller = std::make_unique<ControllerType> (*viewHost, viewHost->getProductManager());
    }

    ProductManager& manager() { return viewHost->getProductManager(); }

    /** Adds a product in the state; it counts as having asked for its icon, so binding fetches nothing. */
    product::Instance& addProduct (int id, int status, int queueState = product::QueueState::idle,
                                   const char* category = "exp")
    {
        product::CatalogueEntry entry;
        entry.id = id;
        entry.family = "Pellar";
        entry.category = category;
        entry.displayName = juce::String ("Product") + juce::String::charToString (0xa0) + juce::String (id);
        entry.lastModification = "2024-03-01 12:00:00";
        entry.purchaseDate = "2020-01-01";
        manager().addProduct (product::Instance (std::move (entry)));
        auto& p = manager().getProduct (id);
        p.status = status;
        p.queueState = queueState;
        p.iconRequested = true;
        return p;
    }

    /** A new card, bound to the product and shown in the holder at the position. */
    GUI_ProductCard& addCard (int id, juce::Point<int> position = { 20, 20 }, bool iconView = true)
    {
        auto& card = *cards.add (new GUI_ProductCard (manager(), *controller, *loader));
        card.setProduct (id, false, iconView);
        card.setTopLeftPosition (position);
        holder.addAndMakeVisible (card);
        return card;
    }

    /** Shows the holder in a window of the size. */
    void showWindow (int width = 400, int height = 300)
    {
        holder.setSize (width, height);
        window = std::make_unique<TestSupport::TestWindow> (holder, juce::Point<int> (40, 40), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
    }

    RecordingController& recorded() { return static_cast<RecordingController&> (*controller); }

    TestSupport::Sandbox sandbox;
    std::unique_ptr<TestSupport::ScopedEnvironment> driveList;
    GUI_LookAndFeel lookAndFeel;
    Talvo::JsonFile settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    ProductTests::Recorder events; // action strings, when a case listens: outlives the host
    std::unique_ptr<ViewTests::ViewTestHost> viewHost;
    std::unique_ptr<GUI_IconLoader> loader;
    std::unique_ptr<Controller> controller;
    juce::OwnedArray<GUI_ProductCard> cards;
    Holder holder;
    std::unique_ptr<TestSupport::TestWindow> window;
};

//==============================================================================
TEST_F (ProductCardTest, AClickStartsTheNaturalActionAndARightClickOpensTheMenu)
{
    struct Case
    {
        const char* name;
        int status;
        int queueState;
        bool rightClick;
        const char* expected; // the controller's call, "menu", or "" for nothing
    };
    using namespace product;
    const Case cases[] = {
        { "right click on a queued product", Status::notInstalled, QueueState::queued, true, "menu" },
        { "right click on an idle one", Status::installed, QueueState::idle, true, "menu" },
        { "queued", Status::notInstalled, QueueState::queued, false, "cancelDownload" },
        { "downloading", Status::notInstalled, QueueState::downloading, false, "cancelDownload" },
        { "verifying", Status::installed, QueueState::verifying, false, "cancelDownload" },
        { "being removed", Status::installed, QueueState::removing, false, "cancelDownload" },
        { "not installed", Status::notInstalled, QueueState::idle, false, "download" },
        { "update needed", Status::updateNeeded, QueueState::idle, false, "download" },
        { "unknown", Status::unknown, QueueState::idle, false, "" },
        { "not available", Status::notAvailable, QueueState::idle, false, "" },
        { "installed", Status::installed, QueueState::idle, false, "" },
        { "needs a newer Windows", Status::needsNewerWindows, QueueState::idle, false, "" },
    };

    addProduct (400000, Status::notInstalled);
    auto& card = addCard (400000);
    showWindow();

    int id = 400001;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        addProduct (id, c.status, c.queueState);
        card.setProduct (id, false, true); // one card re-bound for every case, as a page reuses its cards
        recorded().calls.clear();

        if (c.rightClick)
            rightClickThroughPeer (card);
        else
            TestSupport::clickThroughPeer (card);

        const juce::String expected (c.expected);
        if (expected == "menu")
        {
            EXPECT_TRUE (waitUntil ([] { return findMenuWindow() != nullptr; }));
            juce::PopupMenu::dismissAllActiveMenus();
            EXPECT_TRUE (waitUntil ([] { return findMenuWindow() == nullptr; }));
            EXPECT_TRUE (recorded().calls.isEmpty()) << recorded().calls.joinIntoString (",");
        }
        else
        {
            const auto calls =
                expected.isEmpty() ? juce::StringArray() : juce::StringArray (expected + ":" + juce::String (id));
            EXPECT_EQ (recorded().calls, calls);
            EXPECT_EQ (findMenuWindow(), nullptr);
        }
        ++id;
    }
}

TEST_F (ProductCardTest, TheMenuOffersWhatTheStateAllows)
{
    struct Case
    {
        const char* name;
        int status;
        int queueState;
        const char* category;
        int installedParent; // 0: none; else a parent that is installed (1) or not (2)
        const char* items;
    };
    using namespace product;
    const Case cases[] = {
        { "installed main product", Status::installed, QueueState::idle, "main", 0,
          "Version History,Verify,|,Uninstall" },
        { "queued", Status::notInstalled, QueueState::queued, "exp", 0, "Verify-,|,Uninstall-" },
        { "not installed", Status::notInstalled, QueueState::idle, "exp", 0, "Verify-,|,Download,Uninstall-" },
        { "update needed", Status::updateNeeded, QueueState::idle, "exp", 0, "Verify,|,Download,Uninstall" },
        { "held by an installed parent", Status::installed, QueueState::idle, "exp", 1,
          "Verify,|,Uninstall [Disabled: required expansion]-" },
        { "parent not installed", Status::installed, QueueState::idle, "exp", 2, "Verify,|,Uninstall" },
        { "needs a newer Windows", Status::needsNewerWindows, QueueState::idle, "exp", 0,
          "Verify,|,Uninstall [Disabled: required expansion]-" },
        { "not available", Status::notAvailable, QueueState::idle, "exp", 0, "Verify-,|,Uninstall-" },
        { "unknown", Status::unknown, QueueState::idle, "exp", 0, "Verify-,|,Uninstall-" },
        { "main product verifying", Status::installed, QueueState::verifying, "main", 0,
          "Version History,Verify-,|,Uninstall-" },
        { "main product downloading an update", Status::updateNeeded, QueueState::downloading, "main", 0,
          "Version History,Verify-,|,Uninstall-" },
    };

    GUI_ProductCard card (manager(), *controller, *loader);
    int id = 410000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& p = addProduct (id, c.status, c.queueState, c.category);
        if (c.installedParent != 0)
        {
            addProduct (id + 1, c.installedParent == 1 ? Status::installed : Status::notInstalled, QueueState::idle,
                        "main");
            p.parents = { id + 1 };
        }
        card.setProduct (id, false, true);
        EXPECT_EQ (modelItems (card.createContextMenu()).joinIntoString (","), c.items);
        id += 2;
    }

    card.setProduct (987654, false, true); // not in the catalogue: the empty record
    EXPECT_EQ (modelItems (card.createContextMenu()).joinIntoString (","), "Verify-,|,Uninstall-");
}

TEST_F (ProductCardTest, TheChosenMenuItemActsOnTheProductTheMenuWasOpenedFor)
{
    addProduct (420000, product::Status::installed, product::QueueState::idle, "main");
    addProduct (420001, product::Status::updateNeeded);
    auto& card = addCard (420000);
    showWindow();

    struct Choice
    {
        const char* item;
        const char* call;
    };
    const Choice choices[] = {
        { "Version History", "versionHistory:420000" },
        { "Verify", "deepVerify:420000" },
        { "Uninstall", "deleteProduct:420000" },
    };
    for (const auto& choice : choices)
    {
        SCOPED_TRACE (choice.item);
        recorded().calls.clear();
        rightClickThroughPeer (card);
        ASSERT_TRUE (waitUntil ([] { return findMenuWindow() != nullptr; }));
        auto* menuWindow = findMenuWindow();
        EXPECT_EQ (menuWindowItems (*menuWindow).joinIntoString (","), "Version History,Verify,Uninstall");
        EXPECT_GE (menuWindow->getWidth(), card.getWidth());
        EXPECT_NEAR (menuWindow->getScreenX(), card.getScreenX() + 4, 4) << "under the pointer, at the card's left";

        ASSERT_TRUE (pressMenuItem (*menuWindow, choice.item));
        ASSERT_TRUE (waitUntil ([this] { return ! recorded().calls.isEmpty(); }));
        EXPECT_EQ (recorded().calls, juce::StringArray (choice.call));
    }

    // The page re-binds the card while the menu is open: the choice still names the product it was opened for.
    recorded().calls.clear();
    rightClickThroughPeer (card);
    ASSERT_TRUE (waitUntil ([] { return findMenuWindow() != nullptr; }));
    card.setProduct (420001, false, true);
    ASSERT_TRUE (pressMenuItem (*findMenuWindow(), "Uninstall"));
    ASSERT_TRUE (waitUntil ([this] { return ! recorded().calls.isEmpty(); }));
    EXPECT_EQ (recorded().calls, juce::StringArray ("deleteProduct:420000"));

    // Dismissed: nothing.
    recorded().calls.clear();
    rightClickThroughPeer (card);
    ASSERT_TRUE (waitUntil ([] { return findMenuWindow() != nullptr; }));
    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE (waitUntil ([] { return findMenuWindow() == nullptr; }));
    EXPECT_TRUE (recorded().calls.isEmpty());
}

TEST_F (ProductCardTest, TheKeyboardReachesTheMenuThroughTheInvisibleMenuButton)
{
    addProduct (430000, product::Status::notInstalled);
    auto& card = addCard (430000);
    showWindow();

    auto& button = card.getMenuButton();
    EXPECT_EQ (button.getBounds(), juce::Rectangle<int> (81, 141, 52, 52));
    EXPECT_EQ (button.getAlpha(), 0.0f);
    EXPECT_EQ (button.getButtonText(), juce::String ("Product") + juce::String::charToString (0xa0) + "430000 actions");
    EXPECT_TRUE (button.getWantsKeyboardFocus());

    // The mouse goes through it to the card: a click there downloads.
    TestSupport::clickThroughPeer (card, button.getBounds().getCentre());
    EXPECT_EQ (recorded().calls, juce::StringArray ("download:430000"));
    recorded().calls.clear();

    ASSERT_TRUE (TestSupport::giveFocus (button));
    TestSupport::pressKeyThroughPeer (card, juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (waitUntil ([] { return findMenuWindow() != nullptr; }));
    auto* menuWindow = findMenuWindow();
    const auto anchor = button.getScreenBounds();
    EXPECT_TRUE (menuWindow->getScreenY() >= anchor.getBottom() - 2 || menuWindow->getBottom() <= anchor.getY() + 2)
        << "anchored to the menu button";
    ASSERT_TRUE (pressMenuItem (*menuWindow, "Download"));
    ASSERT_TRUE (waitUntil ([this] { return ! recorded().calls.isEmpty(); }));
    EXPECT_EQ (recorded().calls, juce::StringArray ("download:430000"));

    // In list view the button has no size.
    card.setProduct (430000, false, false);
    card.setSize (500, GUI_ProductCard::rowHeight);
    EXPECT_TRUE (button.getBounds().isEmpty());
}

//==============================================================================
TEST (ProductCardFadeMask, TheBandFadesFromTransparentToOpaque)
{
    struct Case
    {
        const char* name;
        int top, fadeStart, fadeHeight;
        GUI_ProductCard::FadeMask::Kind kind;
        std::vector<std::pair<int, float>> rowAlphas; // (row, alpha at its centre)
    };
    using Kind = GUI_ProductCard::FadeMask::Kind;
    const Case cases[] = {
        { "top 10 pixels below fadeStart",
          125,
          115,
          20,
          Kind::mask,
          { { 0, 0.5f }, { 5, 0.75f }, { 10, 1.0f }, { 196, 1.0f } } },
        { "top 5 pixels above fadeStart",
          110,
          115,
          20,
          Kind::mask,
          { { 0, 0.0f }, { 4, 0.0f }, { 15, 0.5f }, { 25, 1.0f }, { 100, 1.0f } } },
        { "at the band's end", 135, 115, 20, Kind::none, {} },
        { "below the band", 400, 115, 20, Kind::none, {} },
        { "wholly above fadeStart", 115 - 197, 115, 20, Kind::hidden, {} },
        { "its last row below fadeStart", 115 - 196, 115, 20, Kind::mask, { { 0, 0.0f }, { 195, 0.0f } } },
        { "a band of the viewport's own", 60, 50, 40, Kind::mask, { { 0, 0.25f }, { 15, 0.64f }, { 30, 1.0f } } },
        { "a band of no height is a hard edge", 110, 115, 0, Kind::mask, { { 4, 0.0f }, { 5, 1.0f }, { 196, 1.0f } } },
        { "a negative height too", 110, 115, -8, Kind::mask, { { 4, 0.0f }, { 5, 1.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto mask = GUI_ProductCard::makeFadeMask ({ 137, 197 }, c.top, c.fadeStart, c.fadeHeight);
        ASSERT_EQ (mask.kind, c.kind);
        if (c.kind != Kind::mask)
            continue;
        ASSERT_EQ (mask.image.getBounds(), juce::Rectangle<int> (137, 197));
        for (const auto& [row, alpha] : c.rowAlphas)
        {
            SCOPED_TRACE (row);
            EXPECT_NEAR (mask.image.getPixelAt (3, row).getFloatAlpha(), alpha, 0.04f);
            EXPECT_EQ (mask.image.getPixelAt (3, row).getAlpha(), mask.image.getPixelAt (130, row).getAlpha());
        }
    }
}

TEST_F (ProductCardTest, InAViewportTheCardFadesUnderTheBandAtItsTop)
{
    // A veiled tile (a job runs) is nearly opaque: the mask's alpha shows in its pixels.
    addProduct (440000, product::Status::notInstalled, product::QueueState::downloading).fileProgress = 0.25;

    juce::Viewport viewport;
    juce::Component content;
    viewport.setViewedComponent (&content, false);
    viewport.setBounds (0, 0, 300, 400);
    content.setBounds (0, 0, 300, 2000);
    GUI_ProductCard card (manager(), *controller, *loader);
    card.setProduct (440000, false, true);
    content.addAndMakeVisible (card);

    card.setTopLeftPosition (0, 1000);
    viewport.setViewPosition (0, 0);
    const auto plain = snapshot (card); // below the band

    const auto alphaRatio = [&] (const juce::Image& image, int row)
    { return image.getPixelAt (68, row).getFloatAlpha() / plain.getPixelAt (68, row).getFloatAlpha(); };
    ASSERT_GT (plain.getPixelAt (68, 0).getFloatAlpha(), 0.7f);

    // Top 10 pixels below fadeStart (115): half at the top edge, whole from row 10.
    viewport.setViewPosition (0, 1000 - 125);
    auto image = snapshot (card);
    EXPECT_NEAR (alphaRatio (image, 0), 0.5f, 0.06f);
    EXPECT_NEAR (alphaRatio (image, 12), 1.0f, 0.02f);

    // Top 5 pixels above it: nothing in the top 5 rows, whole from row 25.
    viewport.setViewPosition (0, 1000 - 110);
    image = snapshot (card);
    EXPECT_EQ (image.getPixelAt (68, 2).getAlpha(), 0);
    EXPECT_NEAR (alphaRatio (image, 15), 0.5f, 0.06f);
    EXPECT_NEAR (alphaRatio (image, 30), 1.0f, 0.02f);

    // The viewport's own band.
    viewport.getProperties().set ("fadeStart", 0);
    viewport.getProperties().set ("fadeHeight", 40);
    viewport.setViewPosition (0, 1000 - 20);
    image = snapshot (card);
    EXPECT_NEAR (alphaRatio (image, 0), 0.5f, 0.06f);
    EXPECT_NEAR (alphaRatio (image, 25), 1.0f, 0.02f);

    // Wholly above: nothing painted, though the card keeps its place.
    viewport.getProperties().remove ("fadeStart");
    viewport.getProperties().remove ("fadeHeight");
    viewport.setViewPosition (0, 1000 + 197 - 115);
    image = snapshot (card);
    bool anything = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            anything = anything || image.getPixelAt (x, y).getAlpha() != 0;
    EXPECT_FALSE (anything);
    EXPECT_EQ (card.getBounds(), juce::Rectangle<int> (0, 1000, 137, 197));
}

//==============================================================================
TEST_F (ProductCardTest, TheRingShowsTheRunningJobUntilItIsComplete)
{
    struct Case
    {
        const char* name;
        int queueState;
        double fileProgress, taskProgress, completion;
        bool ring;
        juce::uint32 accent;
        float centreY; // of the ring: above the pill when the state has a word
    };
    using namespace product;
    const Case cases[] = {
        { "downloading", QueueState::downloading, 0.5, 0.0, 0.0, true, 0xff01e789, 57.0f },
        { "downloading, the files' progress counts", QueueState::downloading, 0.5, 0.0, 1.0, true, 0xff01e789, 57.0f },
        { "downloaded", QueueState::downloading, 1.0, 0.0, 0.0, false, 0, 0 },
        { "verifying", QueueState::verifying, 0.0, 0.5, 1.0, true, 0xfffaa020, 68.5f },
        { "verified", QueueState::verifying, 0.5, 1.0, 0.0, false, 0, 0 },
        { "being removed", QueueState::removing, 0.0, 0.5, 1.0, true, 0xffff662a, 68.5f },
        { "queued: no job runs", QueueState::queued, 0.5, 0.5, 0.5, false, 0, 0 },
    };

    GUI_ProductCard card (manager(), *controller, *loader);
    int id = 450000;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& p = addProduct (id, Status::notInstalled, c.queueState);
        p.fileProgress = c.fileProgress;
        p.taskProgress = c.taskProgress;
        p.completion = c.completion;
        card.setProduct (id++, false, true);

        const auto image = snapshot (card);
        const auto veiled = image.getPixelAt (20, 20).getFloatAlpha() > 0.7f;
        EXPECT_EQ (veiled, c.ring) << "the tile darkens under the ring";
        if (! c.ring)
            continue;

        // Half done: the arc runs from twelve to six o'clock on the right, the left half is the dark track.
        const auto right = image.getPixelAt (68 + 29, juce::roundToInt (c.centreY - 0.5f));
        EXPECT_TRUE (TestSupport::near (juce::Colour (c.accent), right, 12));
        const auto left = image.getPixelAt (68 - 29, juce::roundToInt (c.centreY - 0.5f));
        EXPECT_FALSE (TestSupport::near (juce::Colour (c.accent), left, 60));
    }
}

TEST_F (ProductCardTest, ARecycledCardTakesTheBusyStateOfItsNewProduct)
{
    auto& downloading = addProduct (460000, product::Status::notInstalled, product::QueueState::downloading);
    downloading.fileProgress = 0.5;
    addProduct (460001, product::Status::installed);
    auto& verifying = addProduct (460002, product::Status::installed, product::QueueState::verifying);
    verifying.taskProgress = 0.3;
    auto& card = addCard (460000);
    showWindow();

    const auto veiled = [&card] { return snapshot (card).getPixelAt (20, 20).getFloatAlpha() > 0.7f; };
    EXPECT_EQ (card.getBusyFade().getCurrent(), 1.0f) << "a job already running shows at once";
    EXPECT_TRUE (veiled());

    card.setProduct (460001, false, true);
    EXPECT_EQ (card.getBusyFade().getCurrent(), 0.0f) << "no ring of the former product";
    EXPECT_FALSE (veiled());

    card.setProduct (460002, false, true);
    EXPECT_EQ (card.getBusyFade().getCurrent(), 1.0f);
    EXPECT_TRUE (veiled());

    // The job ends: the ring fades out in twelve ticks, and the timer stops.
    verifying.queueState = product::QueueState::idle;
    manager().sendStateUpdate (460002);
    EXPECT_EQ (card.getBusyFade().getTarget(), 0.0f);
    ASSERT_TRUE (waitUntil ([&card] { return card.getBusyFade().getCurrent() == 0.0f; }));
    EXPECT_FALSE (veiled());

    // The state of another product leaves the card alone; a job that starts fades in.
    verifying.queueState = product::QueueState::removing;
    manager().sendStateUpdate (460000);
    EXPECT_EQ (card.getBusyFade().getTarget(), 0.0f);
    manager().sendStateUpdate (460002);
    EXPECT_EQ (card.getBusyFade().getTarget(), 1.0f);
    ASSERT_TRUE (waitUntil ([&card] { return card.getBusyFade().getCurrent() == 1.0f; }));
}

TEST_F (ProductCardTest, AFadeWaitsWhileTheCardIsHiddenAndEndsOnceItShows)
{
    auto& verifying = addProduct (465000, product::Status::installed, product::QueueState::verifying);
    auto& card = addCard (465000);
    showWindow();
    EXPECT_EQ (card.getBusyFade().getCurrent(), 1.0f);

    // Its page hidden, the job ends: nobody would see the ring fade, so nothing ticks.
    holder.setVisible (false);
    verifying.queueState = product::QueueState::idle;
    manager().sendStateUpdate (465000);
    EXPECT_EQ (card.getBusyFade().getTarget(), 0.0f);
    EXPECT_FALSE (card.isFading()) << "a hidden card animates";

    holder.setVisible (true);
    EXPECT_TRUE (card.isFading());
    ASSERT_TRUE (waitUntil ([&card] { return card.getBusyFade().getCurrent() == 0.0f; }));
    EXPECT_TRUE (waitUntil ([&card] { return ! card.isFading(); })) << "a settled fade keeps ticking";
}

TEST_F (ProductCardTest, HoverFadesInAndOut)
{
    addProduct (470000, product::Status::notInstalled);
    auto& card = addCard (470000);
    showWindow();

    mouseEventThroughPeer (card, card.getLocalBounds().getCentre(), {});
    EXPECT_EQ (card.getHoverFade().getTarget(), 1.0f);
    ASSERT_TRUE (waitUntil ([&card] { return card.getHoverFade().getCurrent() == 1.0f; }));
    const auto hovered = snapshot (card).getPixelAt (3, 70).getFloatAlpha();

    mouseEventThroughPeer (holder, { 380, 280 }, {});
    EXPECT_EQ (card.getHoverFade().getTarget(), 0.0f);
    ASSERT_TRUE (waitUntil ([&card] { return card.getHoverFade().getCurrent() == 0.0f; }));
    EXPECT_GT (hovered, snapshot (card).getPixelAt (3, 70).getFloatAlpha()) << "the tile brightens under the mouse";
}

TEST (ProductCardFades, AFadeTakesItsTicksAndLandsOnItsTarget)
{
    juce::Component offScreen; // nothing shows it: the test alone moves the values
    struct IdleTimer : Talvo::AnimationTimer
    {
        using AnimationTimer::AnimationTimer;
        void timerCallback() override {}
    } timer { offScreen };

    const std::pair<float, int> fades[] = { { 1.0f / 6.0f, 6 }, { 1.0f / 12.0f, 12 } }; // hover, busy
    for (const auto& [step, ticks] : fades)
    {
        SCOPED_TRACE (ticks);
        GUI_ProductCard::AnimatedValue value (step, timer);
        for (const auto target : { 1.0f, 0.0f })
        {
            value.setTarget (target);
            EXPECT_TRUE (timer.isTimerStarted()) << "a new target starts the timer";
            int moves = 0;
            while (value.advance())
                ++moves;
            EXPECT_EQ (moves, ticks);
            EXPECT_EQ (value.getCurrent(), target);
            timer.stopTimer();
        }

        value.setTarget (0.0f); // already there
        EXPECT_FALSE (timer.isTimerStarted());
        value.setTarget (1.0f);
        EXPECT_TRUE (value.advance());
        value.setTarget (0.0f); // turned back half-way: it returns from where it is
        EXPECT_TRUE (value.advance());
        EXPECT_EQ (value.getCurrent(), 0.0f);
        timer.stopTimer();
    }
}

TEST (ProductCardDates, NewMeansBoughtLessThanThirtyOneDaysAgo)
{
    const juce::Time now (2026, 2, 20, 15, 30, 0, 0, true); // 20 March 2026, local
    const std::pair<const char*, bool> cases[] = {
        { "2026-03-20", true },  { "2026-02-18", true },  { "2026-02-17", false },       { "2025-03-20", false },
        { "2026-04-01", true },  { "", false },           { "0000-00-00", false },       { "2026-3-20", false },
        { "20260320xx", false }, { "2026-13-01", false }, { "2026-03-20 10:00", false },
    };
    for (const auto& [date, isNew] : cases)
        EXPECT_EQ (GUI_ProductCard::isNewPurchase (date, now), isNew) << date;
}

//==============================================================================
TEST_F (ProductCardTest, BindingAsksForTheIconAndAgainOnceTheLoaderDroppedIt)
{
    // A loader that keeps the images of one product only; the icons are cached and current, the product lists too.
    loader->stopJobs();
    loader = std::make_unique<GUI_IconLoader> (viewHost->getProductManager(), viewHost->getMetadata(), 1);
    const auto icon = service.fetch ("/images/pellar_logo_1709294400.svg").body;
    ASSERT_TRUE (icon.contains ("<svg"));
    const auto cache = Talvo::applicationDataFolder().getChildFile ("cache/images/cardicon.svg");
    ASSERT_TRUE (cache.getParentDirectory().createDirectory());
    ASSERT_TRUE (cache.replaceWithText (icon));
    for (const int id : { 480000, 480001 })
    {
        auto& p = addProduct (id, product::Status::notInstalled);
        p.iconRequested = false;
        p.logo = "/images/cardicon_1.svg";
        const auto list = Metadata::getProductListFile (id);
        ASSERT_TRUE (list.getParentDirectory().createDirectory());
        ASSERT_TRUE (list.replaceWithText (R"({"last_modification": "2024-03-01 12:00:00", "files": []})"));
    }

    auto& card = addCard (480000);
    auto& other = addCard (480001, { 200, 20 });
    showWindow();
    const auto& first = manager().getProduct (480000);
    const auto& second = manager().getProduct (480001);
    // Rendered in turn, the cards on screen newest first: whichever is drawn last pushes the other's images out, and
    // the other is asked for no more.
    const auto settled = [&]
    {
        return loader->getNumQueuedRenders() == 0 && first.iconLoaded != second.iconLoaded
               && ! (first.iconLoaded ? second : first).iconRequested;
    };
    ASSERT_TRUE (waitUntil (settled, 20000)) << "the budget keeps one product's images";
    const auto firstKept = first.iconLoaded;
    auto& droppedCard = firstKept ? other : card;
    const auto& kept = firstKept ? first : second;
    const auto& dropped = firstKept ? second : first;

    // Bound again (the same card, the same product), the dropped one asks again and shows its icon.
    droppedCard.setProduct (firstKept ? 480001 : 480000, false, true);
    EXPECT_TRUE (dropped.iconRequested);
    ASSERT_TRUE (waitUntil ([&] { return dropped.iconLoaded; }, 20000));
    EXPECT_TRUE (dropped.images[GUI_IconLoader::IconImages::grey].isValid());
    const auto centre = snapshot (droppedCard).getPixelAt (68, 68);
    EXPECT_GT (centre.getAlpha(), 200) << "the grey icon is drawn";

    // Now the other card's product was dropped: bound again, it asks again in turn.
    EXPECT_FALSE (kept.iconLoaded);
    auto& keptCard = firstKept ? card : other;
    keptCard.setProduct (firstKept ? 480000 : 480001, false, true);
    ASSERT_TRUE (waitUntil ([&] { return kept.iconLoaded; }, 20000));
    EXPECT_FALSE (dropped.iconLoaded);
}

/** The card keeps its drawn icon between frames: each change of what the icon shows must reach the screen. */
TEST_F (ProductCardTest, TheDrawnIconFollowsTheProductItsImagesAndItsCompletion)
{
    const auto imagesOf = [] (const juce::String& svg)
    { return GUI_IconLoader::makeImages (JuceSvg::draw (svg, GUI_IconLoader::iconSize, GUI_IconLoader::iconSize)); };
    const auto pellar = imagesOf (service.fetch ("/images/pellar_logo_1709294400.svg").body);
    const auto corvane = imagesOf (service.fetch ("/images/corvane_logo_1709294400.svg").body);
    using Index = GUI_IconLoader::IconImages::Index;
    const auto pellarCentre = pellar.images[Index::plain].getPixelAt (108, 108);
    const auto corvaneCentre = corvane.images[Index::plain].getPixelAt (108, 108);
    ASSERT_FALSE (TestSupport::near (pellarCentre, corvaneCentre, 12)) << "two icons told apart by their centres";

    auto& first = addProduct (495000, product::Status::installed);
    first.completion = 1.0;
    first.images = pellar.images;
    first.iconLoaded = true;
    auto& second = addProduct (495001, product::Status::installed);
    second.completion = 1.0;
    second.images = corvane.images;
    second.iconLoaded = true;
    auto& card = addCard (495000);
    showWindow();

    const auto centre = [&card] { return snapshot (card).getPixelAt (68, 68); }; // the images' (108, 108)
    EXPECT_TRUE (TestSupport::near (pellarCentre, centre(), 12)) << "the first product's coloured icon";

    card.setProduct (495001, false, true);
    EXPECT_TRUE (TestSupport::near (corvaneCentre, centre(), 12)) << "bound to another product: its icon";

    second.images = pellar.images; // a newer icon rendered for the same product
    EXPECT_TRUE (TestSupport::near (pellarCentre, centre(), 12)) << "the new images";

    second.completion = 0.0;
    second.status = product::Status::notInstalled;
    EXPECT_FALSE (TestSupport::near (pellarCentre, centre(), 12)) << "not installed: the grey icon";
    EXPECT_TRUE (TestSupport::near (pellar.images[Index::grey].getPixelAt (108, 108), centre(), 12));

    second.iconLoaded = false;
    second.images = {};
    EXPECT_FALSE (TestSupport::near (pellarCentre, centre(), 12)) << "no images: no icon";
}

//==============================================================================
/** One card per state, and a list row, in one window: saved as a screenshot to be looked at. */
TEST_F (ProductCardTest, GalleryOfEveryState)
{
    const auto imagesOf = [] (const juce::String& svg)
    { return GUI_IconLoader::makeImages (JuceSvg::draw (svg, GUI_IconLoader::iconSize, GUI_IconLoader::iconSize)); };
    const auto pellar = imagesOf (service.fetch ("/images/pellar_logo_1709294400.svg").body);
    const auto corvane = imagesOf (service.fetch ("/images/corvane_logo_1709294400.svg").body);
    ASSERT_TRUE (pellar.images[0].isValid());
    ASSERT_TRUE (corvane.images[0].isValid());

    struct Entry
    {
        const char* name;
        int status, queueState;
        double completion, fileProgress, taskProgress;
        bool free, isNew, hovered;
    };
    using namespace product;
    const Entry entries[] = {
        { "Download", Status::notInstalled, QueueState::idle, 0.0, 0, 0, false, false, false },
        { "Update", Status::updateNeeded, QueueState::idle, 0.8, 0, 0, false, false, false },
        { "Queued", Status::notInstalled, QueueState::queued, 0.0, 0, 0, false, false, false },
        { "Downloading", Status::notInstalled, QueueState::downloading, 0.1, 0.42, 0, false, false, false },
        { "Verifying", Status::installed, QueueState::verifying, 1.0, 0, 0.65, false, false, false },
        { "Removing", Status::installed, QueueState::removing, 1.0, 0, 0.3, false, false, false },
        { "Free_Pack", Status::notInstalled, QueueState::idle, 0.0, 0, 0, true, false, false },
        { "New_Arrival", Status::notInstalled, QueueState::idle, 0.0, 0, 0, false, true, false },
        { "Installed_Colour", Status::installed, QueueState::idle, 1.0, 0, 0, false, false, false },
        { "Hovered_Colour", Status::installed, QueueState::idle, 1.0, 0, 0, false, false, true },
        { "Orchestral_Dust", Status::notAvailable, QueueState::idle, 0.0, 0, 0, false, false, false },
        { "Needs_Windows_11_and_a_long_name", Status::needsNewerWindows, QueueState::idle, 0.0, 0, 0, false, false,
          false },
    };

    constexpr int columns = 6, gap = 12;
    const auto width = columns * (GUI_ProductCard::tileWidth + gap) + gap;
    GUI_ProductCard* hovered = nullptr;
    int id = 490000, index = 0;
    for (const auto& e : entries)
    {
        auto& p = addProduct (id, e.status, e.queueState);
        p.displayName = juce::String (e.name).replaceCharacter ('_', (juce::juce_wchar) 0xa0);
        p.completion = e.completion;
        p.fileProgress = e.fileProgress;
        p.taskProgress = e.taskProgress;
        p.free = e.free;
        p.purchaseDate = e.isNew ? juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString() : "2020-01-01";
        p.images = (index % 2 == 0 ? pellar : corvane).images;
        p.iconLoaded = true;
        auto& card = addCard (id++, { gap + (index % columns) * (GUI_ProductCard::tileWidth + gap),
                                      gap + (index / columns) * (GUI_ProductCard::tileHeight + gap) });
        if (e.hovered)
            hovered = &card;
        ++index;
    }

    const auto rowsTop = gap + 2 * (GUI_ProductCard::tileHeight + gap);
    for (int row = 0; row < 2; ++row)
    {
        auto& p = addProduct (id, row == 0 ? Status::installed : Status::notInstalled);
        p.displayName = row == 0 ? "Installed in a list row" : "Not installed in a list row";
        p.completion = row == 0 ? 1.0 : 0.0;
        p.images = pellar.images;
        p.iconLoaded = true;
        auto& card = addCard (id++, { gap, rowsTop + row * (GUI_ProductCard::rowHeight + 6) }, false);
        card.setSize (width - 2 * gap, GUI_ProductCard::rowHeight);
    }

    showWindow (width, rowsTop + 2 * (GUI_ProductCard::rowHeight + 6) + gap);
    ASSERT_NE (hovered, nullptr);
    mouseEventThroughPeer (*hovered, hovered->getLocalBounds().getCentre(), {});
    ASSERT_TRUE (waitUntil ([hovered] { return hovered->getHoverFade().getCurrent() == 1.0f; }));

    // The picture once the window has painted: its background where no card is.
    ASSERT_TRUE (waitUntil (
        [&]
        {
            const auto shot = TestSupport::takeScreenshot ("product_card_gallery_screen");
            const auto at = window->getScreenPosition() + juce::Point<int> (2, 2);
            return shot.isValid() && TestSupport::near (Palette::background, shot.getPixelAt (at.x, at.y), 2);
        },
        20000));
    const auto file = TestSupport::saveScreenshot ("product_card_gallery", window->getScreenBounds());
    ASSERT_TRUE (file.existsAsFile());
}

//==============================================================================
TEST_F (ProductCardTest, ANameOfAnyLengthIsCutToTheShownLengthWithAnEllipsis)
{
    // Names from the catalogue of every length around the shown length, and far beyond it; the card measures the
    // name on every paint, so only the shown length may reach the layout.
    const auto words =
        juce::String::repeatedString (juce::String ("Orchestral") + juce::String::charToString (0xa0) + "Dust ", 7000);
    const auto ellipsis = juce::String::charToString (0x2026);
    const int lengths[] = { Talvo::maximumShownTextLength, Talvo::maximumShownTextLength + 1, 100000 };
    int id = 495000;
    for (const auto length : lengths)
    {
        SCOPED_TRACE (length);
        const auto name = words.substring (0, length);
        ASSERT_EQ (length, name.length());
        const auto shown = length <= Talvo::maximumShownTextLength
                               ? name
                               : name.substring (0, Talvo::maximumShownTextLength - 1) + ellipsis;
        ASSERT_EQ (juce::jmin (length, Talvo::maximumShownTextLength), shown.length());

        addProduct (id, product::Status::notInstalled).displayName = name;
        auto& tile = addCard (id, { 20, 20 });
        auto& row = addCard (id, { 180, 20 }, false);
        row.setSize (400, GUI_ProductCard::rowHeight);
        for (auto* card : { &tile, &row })
        {
            (void) snapshot (*card); // the accessible name is the painted one
            EXPECT_EQ (shown + " download", card->getButtonText());
            EXPECT_EQ (shown + " actions", card->getMenuButton().getButtonText());
            if (length != 100000)
                holder.removeChildComponent (card);
        }
        ++id;
    }

    // The longest on the screen: the wrapped beginning of the name, as much as the tile and the row have room for.
    showWindow (620, 250);
    ASSERT_TRUE (waitUntil (
        [&]
        {
            const auto shot = TestSupport::takeScreenshot ("product_card_long_name_screen");
            const auto at = window->getScreenPosition() + juce::Point<int> (2, 2);
            return shot.isValid() && TestSupport::near (Palette::background, shot.getPixelAt (at.x, at.y), 2);
        },
        20000));
    EXPECT_TRUE (TestSupport::saveScreenshot ("product_card_long_name", window->getScreenBounds()).existsAsFile());
}

//==============================================================================
/** A card bound to an expansion of the signed-in demo account: a click downloads it from the reference service. */
TEST_F (ProductCardTest, AClickDownloadsTheExpansionTheRingClimbsAndTheIconTurnsColoured)
{
    makeController<QueueingController>();
    manager().addActionListener (&events);
    // Signed in, and the catalogue loaded afresh as after the program's sign-in.
    ASSERT_NO_FATAL_FAILURE (ProductTests::signInAsDemo (viewHost->getServerLogin()));
    manager().reset();
    manager().stop();
    manager().refreshProducts();
    ASSERT_TRUE (waitUntil ([this] { return manager().hasProduct (tapeMemories); }, 20000)); // added after data_loaded
    manager().setAutoUpdate (false);
    ASSERT_TRUE (waitUntil ([this] { return ! manager().hasPendingTasks(); }, 30000)) << "the first runs end";

    // Binding asks for the icon and the product list, which brings the product's state up to date.
    auto& card = addCard (tapeMemories);
    showWindow();
    // Looked up on every use: a record held across a catalogue reload would be gone.
    const auto tape = [this]() -> const product::Instance& { return manager().getProduct (tapeMemories); };
    // The icon is not in the fresh cache: transparent images come first, the icon's once its file has arrived.
    const auto iconArrived = [&tape]
    {
        const auto& plain = tape().images[GUI_IconLoader::IconImages::plain];
        return tape().iconLoaded && plain.isValid() && plain.getPixelAt (108, 108).getAlpha() == 255;
    };
    ASSERT_TRUE (waitUntil (
        [&] { return iconArrived() && tape().status == product::Status::notInstalled && tape().isIdle(); }, 30000));
    const juce::Point<int> iconCentre (68, 68); // the image's (108, 108)
    const auto plainCentre = tape().images[0].getPixelAt (108, 108);
    const auto before = snapshot (card).getPixelAt (iconCentre.x, iconCentre.y);
    EXPECT_FALSE (TestSupport::near (plainCentre, before, 12)) << "not installed: the grey icon";

    // One file waits on the service, so the download stays part-way for a while.
    ASSERT_TRUE (service.scriptFault ("/files/*/300104/0/*", "delay=2500"));

    // Progress as the card reads it whenever it is told to repaint.
    struct ProgressLog : ProductManager::Listener
    {
        explicit ProgressLog (ProductManager& m) : manager (m) { manager.addListener (this); }
        ~ProgressLog() override { manager.removeListener (this); }
        void progressUpdated (int id) override
        {
            if (id == tapeMemories && manager.getProduct (id).queueState == product::QueueState::downloading)
                values.push_back (manager.getProduct (id).fileProgress);
        }
        ProductManager& manager;
        std::vector<double> values;
    } progress (manager());

    TestSupport::clickThroughPeer (card);
    EXPECT_EQ (recorded().calls, juce::StringArray ("download:300104"));
    mouseEventThroughPeer (holder, { 380, 280 }, {}); // away, so that the icon shows without hover

    // Part-way: the ring shows the files' progress in the download's accent.
    ASSERT_TRUE (waitUntil (
        [&tape] { return tape().queueState == product::QueueState::downloading && tape().fileProgress > 0.0; }, 30000));
    ASSERT_TRUE (waitUntil ([&card] { return card.getBusyFade().getCurrent() == 1.0f; }));
    {
        const auto image = snapshot (card);
        TestSupport::saveArtefact (image, "product_card_downloading");
        EXPECT_GT (image.getPixelAt (20, 20).getFloatAlpha(), 0.7f) << "veiled while the job runs";
        EXPECT_TRUE (TestSupport::near (juce::Colour (0xff01e789), image.getPixelAt (68, 28), 40))
            << "the arc starts at twelve o'clock";
    }

    ASSERT_TRUE (waitUntil (
        [this] { return events.actions.contains (ProductAction::flashFinished + juce::String (tapeMemories)); },
        60000));
    ASSERT_TRUE (waitUntil ([&tape] { return tape().status == product::Status::installed && tape().isIdle(); }, 30000));
    EXPECT_EQ ((double) tape().completion, 1.0);

    ASSERT_GE (progress.values.size(), 2u);
    EXPECT_TRUE (std::is_sorted (progress.values.begin(), progress.values.end())) << "the ring climbs";
    EXPECT_GT (progress.values.back(), progress.values.front());
    EXPECT_TRUE (
        std::any_of (progress.values.begin(), progress.values.end(), [] (double v) { return v > 0 && v < 1; }));

    // Installed: the ring fades out and the icon is the coloured one.
    ASSERT_TRUE (waitUntil ([&card] { return card.getBusyFade().getCurrent() == 0.0f; }));
    ASSERT_TRUE (waitUntil ([&card] { return card.getHoverFade().getCurrent() == 0.0f; }));
    const auto after = snapshot (card);
    TestSupport::saveArtefact (after, "product_card_installed");
    EXPECT_TRUE (TestSupport::near (plainCentre, after.getPixelAt (iconCentre.x, iconCentre.y), 12))
        << "installed: the coloured icon";
}
