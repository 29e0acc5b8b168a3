// SPDX-License-Identifier: GPL-3.0-or-later
// Content pages in a window of this process: the items a family page and the queue page list, their places, the
// sort and filter with the search as plain text, reuse of the item components, the pinned header while the page
// scrolls and the empty queue's text; over a product manager whose jobs are stand-ins held at a gate, and, for the
// screenshots, the demo catalogue of the reference service.
#include "products/QueueTestSupport.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"

#include "Core/KnownFolders.h"
#include "products/ApplicationServices.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductActions.h"
#include "views/control/Controller.h"
#include "views/GUI_LookAndFeel.h"
#include "views/Palette.h"
#include "views/GUI_ContentArea.h"
#include "views/headers/GUI_ExpHeader.h"
#include "views/headers/GUI_PluginHeader.h"
#include "views/cards/GUI_ProductCard.h"
#include "views/headers/GUI_QueueHeader.h"
#include "views/ViewTestHost.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

using namespace ProductTests;
using TestSupport::waitUntil;

using ViewTests::drainMessageLoop;

namespace
{
constexpr juce::int64 gigabyte = 1000000000;
constexpr int pageWidth = 1000; // the grid's usable width is 988 beside its 12 px scroll bar
constexpr int pageHeight = 700;

/** The page's background behind the grid, as the main component paints it. */
class Backdrop : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }
};

/** Where the grid put item i: its holder's place in the content. */
juce::Point<int> placeOf (GUI_ContentArea& page, int i)
{
    auto* holder = page.getGrid().getItemComponent (i);
    return holder != nullptr ? holder->getPosition() : juce::Point<int> (-1, -1);
}

/** The product ids of the page's cards, in item order. */
std::vector<int> cardIds (GUI_ContentArea& page)
{
    std::vector<int> ids;
    for (int i = 0; i < page.getGrid().getNumItems(); ++i)
        if (auto* card = dynamic_cast<GUI_ProductCard*> (page.getGrid().getComponentForItem (i)))
            ids.push_back (card->getProductId());
    return ids;
}

/** Counts the pixels of the area within the tolerance of the colour. */
int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int n = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += TestSupport::near (colour, image.getPixelAt (x, y), tolerance) ? 1 : 0;
    return n;
}
} // namespace

//======================================================================================================================
TEST (ContentPageLayout, ItemCountsOfEveryKindOfPage)
{
    struct Case
    {
        const char* name;
        bool queuePage;
        int numMain, numExpansions;
        bool familyHasExpansions;
        int expected;
    };
    const Case cases[] = {
        { "main and expansions", false, 1, 3, true, 5 }, // plug-in header, expansion header, three cards
        { "main, expansions all filtered out", false, 1, 0, true, 2 },
        { "main only", false, 1, 0, false, 1 },      // the plug-in header alone
        { "expansions only", false, 0, 3, true, 4 }, // the expansion header first
        { "expansions only, all filtered out", false, 0, 0, true, 1 },
        { "neither", false, 0, 0, false, 0 },
        { "queue page, empty", true, 0, 0, false, 1 }, // the queue header alone
        { "queue page", true, 2, 3, true, 6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.expected,
                   GUI_ContentArea::countItems (c.queuePage, c.numMain, c.numExpansions, c.familyHasExpansions));
    }
}

TEST (ContentPageLayout, HeadersFillTheirRowsAndCardsFlowBelowThem)
{
    // W = 988: headers are 904 wide, the row limit is 960.
    using Box = GUI_ContentArea::ItemBox;
    const Box pluginHeader { 904, 232, false }, expHeader { 904, 101, false }, tile { 137, 197, true };

    std::vector<Box> items { pluginHeader, expHeader };
    for (int i = 0; i < 12; ++i)
        items.push_back (tile);

    int headerY = -1;
    const auto icons = GUI_ContentArea::placeItems (items, 960, 35, 35, true, 1, headerY);
    ASSERT_EQ (items.size(), icons.size());
    EXPECT_EQ (juce::Point<int> (56, 0), icons[0]);
    EXPECT_EQ (juce::Point<int> (56, 267), icons[1]) << "each header alone in its row";
    EXPECT_EQ (267, headerY);
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (i);
        // Five tiles fit in a row (56 + 4 x 172 + 137 = 881; a sixth would end at 1053).
        EXPECT_EQ (juce::Point<int> (56 + 172 * (i % 5), 267 + 101 + 35 + 212 * (i / 5)), icons[(size_t) i + 2]);
    }

    const Box row { 904, 40, true };
    std::vector<Box> rows { expHeader, row, row, row };
    const auto list = GUI_ContentArea::placeItems (rows, 960, 35, 35, false, 0, headerY);
    EXPECT_EQ (0, headerY);
    EXPECT_EQ (juce::Point<int> (56, 136), list[1]) << "the first row a gap below the header";
    EXPECT_EQ (juce::Point<int> (56, 181), list[2]) << "list rows 45 apart";
    EXPECT_EQ (juce::Point<int> (56, 226), list[3]);

    // An item wider than the limit still gets a place of its own, and one without a pinned index leaves headerY.
    headerY = 7;
    const auto wide = GUI_ContentArea::placeItems ({ Box { 2000, 50, false }, tile }, 960, 35, 35, true, -1, headerY);
    EXPECT_EQ (juce::Point<int> (56, 35), wide[0]);
    EXPECT_EQ (juce::Point<int> (56, 120), wide[1]);
    EXPECT_EQ (7, headerY);
}

//======================================================================================================================
/** A stand-in product manager with a family on a drive with room, its formatter and fetcher, a dialog host as the
    controller's host (never shown), and pages shown one at a time in a window on the page background. */
class ContentPageTest : public TestSupport::WithReferenceService<StandInTest>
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
        host = std::make_unique<ViewTests::ViewTestHost> (settings);
        controller = std::make_unique<Controller> (*host, host->getProductManager());
        formatter = std::make_unique<ProgressFormatter> (*manager);
        metadata = std::make_unique<Metadata> (*manager, *login, root());
    }

    void TearDown() override
    {
        window.reset();
        pages.clear();
        metadata.reset();
        formatter.reset();
        controller.reset();
        host.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        StandInTest::TearDown();
        drives.reset();
    }

    juce::String root() const override { return service.rootAddress(); }

    /** Adds a product with the name; it counts as having asked for its icon, so showing it fetches nothing. */
    product::Instance& add (int id, const juce::String& name, const std::string& family = "PELLAR",
                            const std::string& category = "exp", int status = product::Status::notInstalled)
    {
        auto& p = addProduct (id, status, family, category);
        p.displayName = name;
        p.iconRequested = true;
        return p;
    }

    /** A family page (or, with no key, the queue page set up as the main component does), laid out at the page
        size, not yet on screen. */
    GUI_ContentArea& makePage (const juce::String& familyKey)
    {
        auto& page = *pages.add (new GUI_ContentArea (*manager, *formatter, *controller, *metadata, familyKey));
        if (familyKey.isEmpty())
        {
            page.setQueueMode (true);
            page.filterMode = product::FilterMode::inProgress;
            page.updateItems();
            page.sortMode = 4;
            page.updateItems();
        }
        page.setBounds (0, 0, pageWidth, pageHeight);
        return page;
    }

    /** Puts the page alone on the backdrop in a window. */
    void show (GUI_ContentArea& page)
    {
        window.reset();
        backdrop.removeAllChildren();
        backdrop.setSize (pageWidth, pageHeight);
        backdrop.addAndMakeVisible (page);
        window = std::make_unique<TestSupport::TestWindow> (backdrop, juce::Point<int> (0, 0), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
    }

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<ScopedEnvironment> drives;
    std::unique_ptr<ViewTests::ViewTestHost> host;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<Metadata> metadata;
    Backdrop backdrop;
    std::unique_ptr<TestSupport::TestWindow> window;
    juce::OwnedArray<GUI_ContentArea> pages; // after the window, before the managers
};

TEST_F (ContentPageTest, ItemCountsAndKindsOfEveryKindOfPage)
{
    add (1, "Pellar", "PELLAR", "main");
    add (2, "Pack A");
    add (3, "Pack B");
    add (10, "Corvane", "CORVANE", "main");
    add (20, "Loose Pack", "LOOSE");
    add (30, "Odd Thing", "PELLAR", "tool"); // neither category: never listed

    enum Kind
    {
        plugin,
        expansions,
        queue,
        card
    };
    struct Case
    {
        const char* name;
        const char* family; // empty: the queue page
        std::vector<Kind> kinds;
        std::vector<int> cards;
        int contentHeight; // at least the grid's height + 267 when the family has expansions
    };
    const Case cases[] = {
        { "main and expansions", "Pellar", { plugin, expansions, card, card }, { 2, 3 }, pageHeight + 267 },
        { "main only", "Corvane", { plugin }, {}, 232 },
        { "expansions only", "Loose", { expansions, card }, { 20 }, pageHeight + 267 },
        { "none", "Nobody", {}, {}, 0 },
        { "queue page, empty", "", { queue }, {}, 40 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& page = makePage (c.family);
        auto& grid = page.getGrid();
        ASSERT_EQ ((int) c.kinds.size(), grid.getNumItems());
        for (int i = 0; i < grid.getNumItems(); ++i)
        {
            auto* item = grid.getComponentForItem (i);
            switch (c.kinds[(size_t) i])
            {
                case plugin:
                    EXPECT_NE (nullptr, dynamic_cast<GUI_PluginHeader*> (item)) << i;
                    EXPECT_EQ (item, page.getPluginHeader());
                    break;
                case expansions:
                    EXPECT_NE (nullptr, dynamic_cast<GUI_ExpHeader*> (item)) << i;
                    EXPECT_EQ (item, page.getPinnedHeader());
                    break;
                case queue:
                    EXPECT_NE (nullptr, dynamic_cast<GUI_QueueHeader*> (item)) << i;
                    EXPECT_EQ (item, page.getPinnedHeader());
                    break;
                case card: EXPECT_NE (nullptr, dynamic_cast<GUI_ProductCard*> (item)) << i; break;
            }
        }
        EXPECT_EQ (c.cards, cardIds (page));
        EXPECT_EQ (c.contentHeight, grid.getViewport()->getViewedComponent()->getHeight());
    }

    // The family page of "Pellar" hands its main products to the plug-in header and its list to the expansion
    // header.
    auto& pellar = *pages[0];
    EXPECT_EQ (juce::Array<int> (1), pellar.getMainIds());
    auto* header = dynamic_cast<GUI_ExpHeader*> (pellar.getPinnedHeader());
    ASSERT_NE (nullptr, header);
    EXPECT_EQ (juce::Array<int> (2, 3), header->productIds);

    // The queue page with two products queued: its header, then a card each, in queue order.
    standIn->selfUpdateGate.open(); // the stand-in downloads then wait at their own gate
    manager->queueDownload (3, false);
    manager->queueDownload (2, false);
    auto& queuePage = *pages[4];
    ASSERT_TRUE (waitUntil ([&queuePage] { return queuePage.getGrid().getNumItems() == 3; }))
        << "the queue page follows the queue's size";
    EXPECT_EQ ((std::vector<int> { 3, 2 }), cardIds (queuePage));
}

TEST_F (ContentPageTest, AProductTheCatalogueNamesTwiceGetsOneCard)
{
    add (1, "Pellar", "PELLAR", "main");
    add (101, "Alpha");
    add (102, "Beta");
    add (101, "Alpha"); // listed again, as a catalogue naming it twice leaves it
    add (1, "Pellar", "PELLAR", "main");
    ASSERT_EQ (5u, manager->getProductIds().size());

    auto& page = makePage ("Pellar");
    EXPECT_EQ (juce::Array<int> (1), page.getMainIds());
    EXPECT_EQ ((std::vector<int> { 101, 102 }), cardIds (page));

    manager->getProduct (101).queueState = product::QueueState::queued;
    auto& queuePage = makePage ({});
    EXPECT_EQ ((std::vector<int> { 101 }), cardIds (queuePage));
}

TEST_F (ContentPageTest, ItemsSitInRowsOfTilesBelowHeadersThatFillTheirRows)
{
    add (1, "Pellar", "PELLAR", "main");
    for (int id = 100; id < 112; ++id)
        add (id, "Pack " + juce::String (id));

    auto& page = makePage ("Pellar");
    ASSERT_NO_FATAL_FAILURE (show (page));
    auto& grid = page.getGrid();
    ASSERT_EQ (14, grid.getNumItems());
    EXPECT_EQ (12, grid.getVerticalScrollBar().getWidth());
    EXPECT_TRUE (grid.getVerticalScrollBar().isVisible());

    const auto w = pageWidth - 12;
    EXPECT_EQ (juce::Rectangle<int> (56, 0, w - 84, 232), grid.getItemComponent (0)->getBounds());
    EXPECT_EQ (juce::Rectangle<int> (56, 267, w - 84, 101), grid.getItemComponent (1)->getBounds());
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (juce::Rectangle<int> (56 + 172 * (i % 5), 403 + 212 * (i / 5), 137, 197),
                   grid.getItemComponent (i + 2)->getBounds());
    }

    // List view, from the header's toggle: rows as wide as the headers, 45 apart.
    auto* header = dynamic_cast<GUI_ExpHeader*> (page.getPinnedHeader());
    ASSERT_NE (nullptr, header);
    header->viewButton.setVisible (true); // the program keeps it hidden
    TestSupport::clickThroughPeer (header->viewButton.listViewButton);
    ASSERT_TRUE (header->viewButton.listViewButton.getToggleState());
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (juce::Rectangle<int> (56, 403 + 45 * i, w - 84, 40), grid.getItemComponent (i + 2)->getBounds());
    }
    EXPECT_FALSE (grid.getViewport()->getHorizontalScrollBar().isVisible()) << "every row fits the page's width";

    TestSupport::clickThroughPeer (header->viewButton.iconViewButton);
    EXPECT_EQ (juce::Rectangle<int> (56 + 172, 403, 137, 197), grid.getItemComponent (3)->getBounds());

    // A wider page takes more tiles in a row: 1400 - 12 - 28 = 1360 holds seven.
    page.setSize (1400, pageHeight);
    EXPECT_EQ (juce::Point<int> (56 + 172 * 6, 403), placeOf (page, 8));
    EXPECT_EQ (juce::Point<int> (56, 403 + 212), placeOf (page, 9));
}

TEST_F (ContentPageTest, ItemComponentsAreReusedByClass)
{
    add (1, "Pellar", "PELLAR", "main");
    for (int id = 100; id < 106; ++id)
        add (id, "Pack " + juce::String (id));

    auto& page = makePage ("Pellar");
    auto& grid = page.getGrid();
    std::vector<juce::Component*> before;
    for (int i = 0; i < grid.getNumItems(); ++i)
        before.push_back (grid.getComponentForItem (i));

    // Another order (newest purchase first) and a shorter list: the same components, bound anew.
    for (int id = 100; id < 106; ++id)
        manager->getProduct (id).purchaseDate = "2024-01-0" + std::to_string (id - 99);
    page.sortMode = 2;
    page.filterMode = product::FilterMode::freeProducts;
    manager->getProduct (101).free = true;
    manager->getProduct (104).free = true;
    page.updateItems();
    EXPECT_EQ ((std::vector<int> { 104, 101 }), cardIds (page));
    ASSERT_EQ (4, grid.getNumItems());
    for (int i = 0; i < grid.getNumItems(); ++i)
        EXPECT_EQ (before[(size_t) i], grid.getComponentForItem (i)) << i;
}

TEST_F (ContentPageTest, SortOrders)
{
    struct Product
    {
        int id;
        const char* name;
        const char* purchased;
        const char* released;
    };
    // "\xc2\xa0" is a no-break space, read as a blank when names are compared.
    const Product products[] = {
        { 101, "Pack 10", "2024-05-01", "2023-01-01" },
        { 102, "pack 2", "2024-05-01", "2023-03-01" },
        { 103,
          "Pack\xc2\xa0"
          "3",
          "2024-06-15", "2023-03-01" },
        { 104, "Aurora", "2023-12-31", "2022-07-01" },
        { 105, "Pack 1", "2024-05-01", "" },
    };
    for (const auto& p : products)
    {
        auto& added = add (p.id, juce::String::fromUTF8 (p.name));
        added.purchaseDate = p.purchased;
        added.releaseDate = p.released;
    }

    struct Case
    {
        const char* name;
        int sortMode;
        std::vector<int> expected;
    };
    const Case cases[] = {
        { "by name, digits as numbers, any case", 1, { 104, 105, 102, 103, 101 } },
        { "an unknown mode sorts by name", 7, { 104, 105, 102, 103, 101 } },
        { "purchase date, newest first, equal dates by name", 2, { 103, 105, 102, 101, 104 } },
        { "release date, newest first, equal dates by name", 3, { 102, 103, 101, 104, 105 } },
    };
    auto& page = makePage ("Pellar");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        page.sortMode = c.sortMode;
        page.updateItems();
        EXPECT_EQ (c.expected, cardIds (page));
        std::vector<int> listed (page.getExpansionIds().begin(), page.getExpansionIds().end());
        EXPECT_EQ (c.expected, listed);
    }

    // Queue order: the queue page lists main products first, then expansions by their place in the queue.
    add (1, "Pellar", "PELLAR", "main");
    standIn->selfUpdateGate.open();
    for (const auto id : { 103, 1, 101, 104 })
        manager->queueDownload (id, false);
    ASSERT_EQ ((std::vector<int> { 103, 1, 101, 104 }), queuedIds());
    auto& queuePage = makePage ({});
    EXPECT_EQ ((std::vector<int> { 1, 103, 101, 104 }), cardIds (queuePage));
    juce::Array<int> ids { 105, 104, 101, 103, 102 };
    GUI_ContentArea::sortByQueuePosition (*manager, ids);
    EXPECT_EQ ((juce::Array<int> { 105, 102, 103, 101, 104 }), ids) << "those not queued first, in their order";
}

/** Moves the entries of the queue to its end in turn, as jobs that finish and products queued again do, while the
    page sorts; until the flag is cleared or the job is asked to stop. */
class QueueRotator : public juce::ThreadPoolJob
{
public:
    QueueRotator (ProductManager& m, std::vector<int> queuedIds, const std::atomic<bool>& whileSorting,
                  const std::atomic<bool>& run, std::atomic<int>& count)
        : juce::ThreadPoolJob ("QueueRotator"), manager (m), ids (std::move (queuedIds)), sorting (whileSorting),
          keepGoing (run), moves (count)
    {
    }

    JobStatus runJob() override
    {
        for (size_t i = 0; keepGoing && ! shouldExit();)
        {
            // Each move posts its notices to the message thread: only as many as the sorts overlap.
            if (! sorting)
            {
                std::this_thread::yield();
                continue;
            }
            manager.leaveQueue (ids[i], product::QueueEntryKind::download);
            manager.enterQueue (ids[i], product::QueueEntryKind::download);
            ++moves;
            i = (i + 1) % ids.size();
        }
        return jobHasFinished;
    }

private:
    ProductManager& manager;
    const std::vector<int> ids;
    const std::atomic<bool>& sorting;
    const std::atomic<bool>& keepGoing;
    std::atomic<int>& moves;
};

TEST_F (ContentPageTest, QueueOrderIsSortedSafelyWhileJobsChangeTheQueue)
{
    // Fourteen queued expansions, all listed, sorted by the queue page's rule while a pool thread keeps reordering
    // the queue. A sort whose comparisons read the live queue gets contradicting answers and reads before the start
    // of the list (AddressSanitizer reports it); sorting positions read once never leaves the list. No page is made
    // yet: its filter would hide a product caught between leaving the queue and entering it again.
    std::vector<int> queued;
    for (int id = 101; id <= 114; ++id)
    {
        add (id, "Pack " + juce::String (id));
        manager->enterQueue (id, product::QueueEntryKind::download);
        queued.push_back (id);
    }

    std::atomic<bool> sorting { false }, rotating { true };
    std::atomic<int> moves { 0 };
    standIn->addGeneralJob (new QueueRotator (*manager, queued, sorting, rotating, moves));
    // At least 2000 sorts, and more while the rotator had little time to run in them (a loaded machine).
    for (int round = 0; round < 2000 || (moves <= 100 && round < 40000); ++round)
    {
        sorting = true;
        const auto lists = GUI_ContentArea::collectItems (*manager, {}, true, 4);
        sorting = false;
        std::vector<int> sorted (lists.expansionIds.begin(), lists.expansionIds.end());
        std::sort (sorted.begin(), sorted.end());
        ASSERT_EQ (queued, sorted) << "each listed product once, in round " << round;
        ASSERT_NO_FATAL_FAILURE (drainMessageLoop()); // the notices of the moves
    }
    rotating = false;
    ASSERT_TRUE (waitUntil ([this] { return standIn->generalPoolJobs() == 0; }));
    EXPECT_GT (moves, 100) << "the queue hardly changed while the page sorted";

    // At rest the page shows the queue's order.
    auto& queuePage = makePage ({});
    ASSERT_EQ (14u, queuedIds().size());
    EXPECT_EQ (queuedIds(), cardIds (queuePage));
}

TEST_F (ContentPageTest, FilterAndSearch)
{
    using namespace product;
    add (1, "Pellar", "PELLAR", "main", Status::notInstalled);
    add (101, "Strings Vol 1", "PELLAR", "exp", Status::installed);
    add (102, "Strings Vol 2", "PELLAR", "exp", Status::updateNeeded);
    add (103, "Brass", "PELLAR", "exp", Status::updateNeeded);
    add (104, "Keys*Special", "PELLAR", "exp", Status::notInstalled);
    add (105, "Keys (Classic)", "PELLAR", "exp", Status::notInstalled).free = true;

    struct Case
    {
        const char* name;
        int filter;
        const char* search;
        std::vector<int> expected;
    };
    const Case cases[] = {
        { "all", FilterMode::all, "", { 103, 105, 104, 101, 102 } },
        { "installed or outdated", FilterMode::installed, "", { 103, 101, 102 } },
        { "not installed", FilterMode::notInstalled, "", { 105, 104 } },
        { "outdated", FilterMode::updateAvailable, "", { 103, 102 } },
        { "free", FilterMode::freeProducts, "", { 105 } },
        { "outdated and matching the search", FilterMode::updateAvailable, "strings", { 102 } },
        { "search, ignoring case", FilterMode::all, "KEYS", { 105, 104 } },
        { "a star is a star", FilterMode::all, "*", { 104 } },
        { "a question mark is a question mark", FilterMode::all, "Br?ss", {} },
        { "brackets are brackets", FilterMode::all, "(classic", { 105 } },
        { "nothing matches", FilterMode::all, "organ", {} },
    };

    auto& page = makePage ("Pellar");
    ASSERT_NO_FATAL_FAILURE (show (page));
    auto* header = dynamic_cast<GUI_ExpHeader*> (page.getPinnedHeader());
    ASSERT_NE (nullptr, header);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // As the header's menu and search box tell the page.
        header->onFilterChanged (c.filter, 1);
        header->searchBox.editor.setText (juce::String::fromUTF8 (c.search), true);
        drainMessageLoop(); // the editor tells its listeners through the message loop
        EXPECT_EQ (c.filter, page.filterMode);
        EXPECT_EQ (c.expected, cardIds (page));
        EXPECT_EQ (juce::Array<int> (c.expected.data(), (int) c.expected.size()), header->productIds);
        // The family page keeps its plug-in header and its expansion header whatever is filtered out.
        EXPECT_EQ ((int) c.expected.size() + 2, page.getGrid().getNumItems());
        EXPECT_EQ (juce::Array<int> (1), page.getMainIds());
    }
}

TEST_F (ContentPageTest, StateChangesRebuildTheListsOnlyUnderAFilter)
{
    using namespace product;
    add (101, "Alpha", "PELLAR", "exp", Status::installed);
    auto& page = makePage ("Pellar");
    EXPECT_EQ ((std::vector<int> { 101 }), cardIds (page));

    // A product that arrives without a catalogue notification shows the page's reaction to state changes alone.
    add (102, "Beta", "PELLAR", "exp", Status::notInstalled);
    manager->sendStateUpdate (102);
    drainMessageLoop();
    EXPECT_EQ ((std::vector<int> { 101 }), cardIds (page)) << "under \"all\" the cards repaint themselves";

    page.filterMode = FilterMode::installed;
    page.updateItems();
    EXPECT_EQ ((std::vector<int> { 101 }), cardIds (page));
    manager->getProduct (102).status = Status::installed; // it finished installing
    manager->sendStateUpdate (102);
    drainMessageLoop();
    EXPECT_EQ ((std::vector<int> { 101, 102 }), cardIds (page));

    // The queue page follows the queue's size, a family page does not.
    auto& queuePage = makePage ({});
    EXPECT_EQ (1, queuePage.getGrid().getNumItems());
    manager->getProduct (101).queueState = QueueState::verifying;
    manager->sendQueueSizeChange (1);
    drainMessageLoop();
    EXPECT_EQ ((std::vector<int> { 101 }), cardIds (queuePage));
}

TEST_F (ContentPageTest, AStateChangeWhileTheGridBindsItsCardsRebuildsTheListsAfterwards)
{
    // Installed products of a family without a library folder, whose product lists are cached and current: binding
    // a card to one has it verified at once, which finds it not installed and says so while the grid is still
    // binding the rest.
    std::vector<int> ids;
    for (int id = 501; id <= 506; ++id)
    {
        auto& p = add (id, "Ghost " + juce::String (id), "GHOST", "exp", product::Status::installed);
        p.iconRequested = false;
        p.lastModification = "2024-03-01 12:00:00";
        const auto list = Metadata::getProductListFile (id);
        ASSERT_TRUE (list.getParentDirectory().createDirectory());
        ASSERT_TRUE (list.replaceWithText (R"({"last_modification": "2024-03-01 12:00:00", "files": []})"));
        ids.push_back (id);
    }

    auto& page = *pages.add (new GUI_ContentArea (*manager, *formatter, *controller, *metadata, "Ghost"));
    page.filterMode = product::FilterMode::installed;
    page.setBounds (0, 0, pageWidth, pageHeight); // the first refresh binds the cards
    for (const auto id : ids)
        EXPECT_EQ (product::Status::notInstalled, (int) manager->getProduct (id).status) << id;

    drainMessageLoop();
    EXPECT_TRUE (cardIds (page).empty()) << "none of them is installed";
    EXPECT_EQ (1, page.getGrid().getNumItems()) << "the expansion header stays";
}

TEST_F (ContentPageTest, TheEmptyQueueSaysSo)
{
    add (101, "Alpha");
    auto& queuePage = makePage ({});
    ASSERT_NO_FATAL_FAILURE (show (queuePage));
    ASSERT_EQ (1, queuePage.getGrid().getNumItems());
    EXPECT_EQ (40, queuePage.getGrid().getViewport()->getProperties()["fadeStart"].operator int());
    EXPECT_EQ (juce::Rectangle<int> (56, 0, pageWidth - 12 - 84, 40),
               queuePage.getGrid().getItemComponent (0)->getBounds());

    const auto textArea = juce::Rectangle<int> (300, pageHeight / 2 - 12, 400, 24);
    const auto empty = backdrop.createComponentSnapshot (backdrop.getLocalBounds());
    TestSupport::saveArtefact (empty, "content_page_queue_empty");
    EXPECT_GT (pixelsNear (empty, textArea, Palette::text, 40), 30) << GUI_ContentArea::emptyQueueText;
    EXPECT_STREQ ("The download queue is currently empty.", GUI_ContentArea::emptyQueueText);

    // One product queued: a card, and no text.
    manager->getProduct (101).queueState = product::QueueState::queued;
    manager->sendQueueSizeChange (1);
    drainMessageLoop();
    ASSERT_EQ (2, queuePage.getGrid().getNumItems());
    const auto busy = backdrop.createComponentSnapshot (backdrop.getLocalBounds());
    EXPECT_EQ (0, pixelsNear (busy, textArea, Palette::text, 40));
}

TEST_F (ContentPageTest, TheExpansionHeaderStaysPinnedWhileThePageScrolls)
{
    add (1, "Pellar", "PELLAR", "main");
    for (int id = 100; id < 140; ++id)
        add (id, "Pack " + juce::String (id));

    auto& page = makePage ("Pellar");
    ASSERT_NO_FATAL_FAILURE (show (page));
    auto& grid = page.getGrid();
    auto* viewport = grid.getViewport();
    auto* holder = page.getPinnedHeader()->getParentComponent();
    ASSERT_EQ (holder, grid.getItemComponent (1));
    EXPECT_EQ (267, holder->getY());

    struct Step
    {
        int viewY;
        int expectedHeaderY;
    };
    const Step steps[] = {
        { 100, 267 },               // above its place: it scrolls with the content
        { 267, 267 },               // at the top
        { 600, 600 },               // pinned
        { 1300, 1300 },             // pinned further down (the view ends at 2084 - 700)
        { 300, 300 },   { 0, 267 }, // released at its laid-out place
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.viewY);
        viewport->setViewPosition (0, s.viewY);
        ASSERT_EQ (s.viewY, viewport->getViewPositionY());
        EXPECT_EQ (s.expectedHeaderY, holder->getY());
        EXPECT_EQ (56, holder->getX());
    }

    // Through the mouse wheel, and a rebuild while scrolled keeps it pinned, above every card.
    viewport->setViewPosition (0, 900);
    page.updateItems();
    EXPECT_EQ (900, holder->getY());
    EXPECT_TRUE (holder->isAlwaysOnTop());
    EXPECT_EQ (holder, viewport->getViewedComponent()->getChildren().getLast());

    const auto beforeWheel = viewport->getViewPositionY();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.5f; // towards the user: down the page
    window->getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, { 500.0f, 400.0f },
                                         juce::Time::currentTimeMillis(), wheel);
    ASSERT_GT (viewport->getViewPositionY(), beforeWheel);
    EXPECT_EQ (viewport->getViewPositionY(), holder->getY());

    // Scrolled so that a row of cards crosses the band below the header, where it fades out.
    viewport->setViewPosition (0, 760);
    ASSERT_TRUE (waitUntil (
        [&]
        {
            // "Expansions" at the top of the window: its text reaches further right than "Plugin" would.
            const auto shot = TestSupport::takeScreenshot ("content_page_pinned_screen");
            return shot.isValid() && pixelsNear (shot, { 170, 0, 70, 40 }, Palette::text, 30) > 20;
        },
        10000));
    const auto shot = TestSupport::takeScreenshot ("content_page_pinned_screen");
    TestSupport::saveArtefact (shot.getClippedImage (window->getScreenBounds()), "content_page_pinned");
    const auto rowTop = placeOf (page, 12).y - 760; // the third row, 67 below the window's top
    ASSERT_EQ (67, rowTop);
    const auto tile = shot.getPixelAt (100, rowTop + 100); // below the band: the tile as it is
    EXPECT_FALSE (TestSupport::near (Palette::background, tile, 6));
    // Between the search box and the band's start (115) the card is not drawn at all.
    EXPECT_EQ (0, pixelsNear (shot, { 60, 102, 120, 13 }, tile, 3)) << "the cards fade out below the header";
    EXPECT_GT (pixelsNear (shot, { 60, 140, 120, 20 }, tile, 3), 1000) << "and show in full below the band";
}

//======================================================================================================================
/** A dialog host's product manager, signed in as the reference service's demo account with its catalogue
    loaded, its formatter and fetcher, and a controller; the page shows in a window of its own. */
class ContentPageDemoTest : public TestSupport::WithReferenceService<>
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
        driveList = std::make_unique<ScopedEnvironment> ("LUMORA_DRIVES", list.getFullPathName());

        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        viewHost = std::make_unique<ViewTests::ViewTestHost> (settings);
        controller = std::make_unique<Controller> (*viewHost, viewHost->getProductManager());
        ASSERT_NO_FATAL_FAILURE (ProductTests::signInAsDemo (viewHost->getServerLogin()));

        // The catalogue loaded afresh, as after the program's sign-in.
        Recorder events;
        manager().addActionListener (&events);
        manager().reset();
        manager().stop();
        manager().refreshProducts();
        const auto loaded = waitUntil (
            [&]
            {
                const auto& families = manager().getFamilies();
                return events.actions.contains (ProductAction::dataLoaded)
                       && std::find (families.begin(), families.end(), "Pellar") != families.end();
            },
            20000);
        manager().removeActionListener (&events);
        ASSERT_TRUE (loaded);
        manager().setAutoUpdate (false);
        ASSERT_TRUE (waitUntil ([this] { return ! manager().hasPendingTasks(); }, 30000)) << "the first runs end";
    }

    void TearDown() override
    {
        window.reset();
        page.reset();
        controller.reset();
        viewHost.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        driveList.reset();
    }

    ProductManager& manager() { return viewHost->getProductManager(); }

    /** The family's page on the backdrop in a window of the size. */
    void showPage (const juce::String& family, int width, int height)
    {
        page = std::make_unique<GUI_ContentArea> (manager(), viewHost->getProgressFormatter(), *controller,
                                                  viewHost->getMetadata(), family);
        backdrop.setSize (width, height);
        page->setBounds (backdrop.getLocalBounds());
        backdrop.addAndMakeVisible (*page);
        window = std::make_unique<TestSupport::TestWindow> (backdrop, juce::Point<int> (0, 0), &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
    }

    /** Whether the listed expansions' states are known and their icons in: every icon file has arrived and been
        rendered (a card first shows what the cache holds, nothing before the file is in), no job or request is
        under way, and every product is idle with a known status (a product list that arrives has its product
        verified again). */
    bool isSettled()
    {
        if (manager().hasPendingTasks() || ! page->getIconLoader().isSettled())
            return false;
        for (const auto id : page->getExpansionIds())
        {
            const auto& p = manager().getProduct (id);
            if (! Metadata::getIconCacheFile (p.logo).existsAsFile() || ! p.iconLoaded || ! p.isIdle()
                || p.status == product::Status::unknown)
                return false;
        }
        return true;
    }

    /** Waits until the page has settled and the window shows it (two screenshots in a row alike, the page still
        settled), then saves the window as <name>.png. */
    void screenshotWhenSettled (const juce::String& name)
    {
        ASSERT_TRUE (waitUntil ([this] { return isSettled(); }, 30000));
        drainMessageLoop(); // the state notifications of the last jobs

        ASSERT_NO_FATAL_FAILURE (saveWhenSettled (name, [this] { return isSettled(); }));
    }

    /** Takes screenshots until the window on the screen shows what the window paints now (its last repaints have
        reached the X server) and the condition holds, then saves it as <name>.png. A window that shows something
        else is painted afresh: the last repaints may not have reached the X server yet. */
    void saveWhenSettled (const juce::String& name, const std::function<bool()>& ready = {})
    {
        juce::Image shot;
        ASSERT_TRUE (waitUntil (
            [&]
            {
                shot = TestSupport::takeScreenshot (name + "_screen").getClippedImage (window->getScreenBounds());
                if (! shot.isValid() || (ready != nullptr && ! ready()))
                    return false;
                if (showsTheSame (shot, backdrop.createComponentSnapshot (backdrop.getLocalBounds())))
                    return true;
                backdrop.repaint();
                return false;
            },
            20000));
        TestSupport::saveArtefact (shot, name);
        lastShot = shot;
    }

    /** Whether two pictures agree in every pixel, within a step of rounding. */
    static bool showsTheSame (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (! TestSupport::near (a.getPixelAt (x, y), b.getPixelAt (x, y), 2))
                    return false;
        return true;
    }

    TestSupport::Sandbox sandbox;
    std::unique_ptr<ScopedEnvironment> driveList;
    GUI_LookAndFeel lookAndFeel;
    Talvo::JsonFile settings { Talvo::applicationDataFolder().getChildFile ("settings.json") };
    std::unique_ptr<ViewTests::ViewTestHost> viewHost;
    std::unique_ptr<Controller> controller;
    Backdrop backdrop;
    std::unique_ptr<GUI_ContentArea> page;
    std::unique_ptr<TestSupport::TestWindow> window;
    juce::Image lastShot; // the last one saved
};

TEST_F (ContentPageDemoTest, TheDemoFamilyPageWithItsIconsThenScrolledUnderThePinnedHeader)
{
    ASSERT_NO_FATAL_FAILURE (showPage ("Pellar", 1100, 900));

    // The demo's Pellar family: two main products for the plug-in header, eight expansions sorted by name.
    EXPECT_EQ (juce::Array<int> (230447, 251439), page->getMainIds());
    const std::vector<int> byName { 300106, 300105, 300103, 300102, 300107, 300101, 300108, 300104 };
    EXPECT_EQ (byName, cardIds (*page));
    ASSERT_NO_FATAL_FAILURE (screenshotWhenSettled ("content_page_demo_family"));

    // In a lower window, scrolled to the end: the expansion header pinned at the top, the first row of cards
    // fading out below it (the content is 812 high, the view 520).
    window.reset();
    backdrop.setSize (1100, 520);
    page->setBounds (backdrop.getLocalBounds());
    window = std::make_unique<TestSupport::TestWindow> (backdrop, juce::Point<int> (0, 0), &lookAndFeel);
    ASSERT_TRUE (window->waitUntilMapped());
    auto* viewport = page->getGrid().getViewport();
    viewport->setViewPosition (0, 10000);
    ASSERT_EQ (812 - 520, viewport->getViewPositionY());
    EXPECT_EQ (812 - 520, page->getPinnedHeader()->getParentComponent()->getY());
    ASSERT_NO_FATAL_FAILURE (saveWhenSettled ("content_page_demo_scrolled"));
    EXPECT_GT (pixelsNear (lastShot, { 170, 0, 70, 40 }, Palette::text, 30), 20) << "\"Expansions\" at the top";
}
