// SPDX-License-Identifier: GPL-3.0-or-later
// The sidebar in a window of this process, on a product manager signed in to the reference service's demo account:
// the entries it builds from the catalogue, the family it chooses after a load, what a click selects and reports,
// and what the queue entry shows of a download session.
#include "products/ProductTestSupport.h"

#include "Core/DataUtilities.h"
#include "Core/ElevatedFileOperations.h"
#include "Core/KnownFolders.h"
#include "Gui/LookAndFeelWithFonts.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductActions.h"
#include "views/GUI_LookAndFeel.h"
#include "shell/GUI_Sidebar.h"
#include "views/Palette.h"
#include "views/control/ProgressFormatter.h"
#include "support/GuiTestSupport.h"
#include "support/ServiceTestBase.h"

#include <optional>
#include <set>

using TestSupport::near;
using TestSupport::waitUntil;

namespace
{
constexpr int bandWidth = GUI_LookAndFeel::sidebarWidth;
constexpr int bandHeight = 640;
constexpr int tapeMemories = 300104; // a Pellar expansion of 15 small files

/** What the main window draws behind the sidebar. */
class Band : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (Palette::sidebar); }
};

/** Lets everything posted so far run: a call posted now runs after them. */
[[nodiscard]] bool drainMessageLoop()
{
    auto ran = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([ran] { *ran = true; });
    return waitUntil ([ran] { return *ran; });
}

/** The remembered family as the settings file on disk holds it ("<none>" when it holds none), once what the sidebar
    saved in the background is there: loading the settings again waits for those saves. */
juce::String storedFamilyOnDisk (Talvo::JsonFile& settings)
{
    settings.load();
    return Talvo::JsonFile (settings.getFile()).get ("/ui/selectedFamily", juce::String ("<none>"));
}

/** A move of the mouse, no button held, given to the window's peer as the X event would arrive. */
void moveThroughPeer (juce::Component& target, juce::Point<int> local)
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    using Source = juce::MouseInputSource;
    peer->handleMouseEvent (Source::InputSourceType::mouse,
                            peer->globalToLocal (target.localPointToGlobal (local).toFloat()), {},
                            Source::defaultPressure, Source::defaultOrientation, juce::Time::currentTimeMillis());
}

bool isSidebarText (juce::Colour c)
{
    return c.getAlpha() > 200 && std::abs (c.getRed() - Palette::sidebarText.getRed()) < 40
           && std::abs (c.getGreen() - Palette::sidebarText.getGreen()) < 40
           && std::abs (c.getBlue() - Palette::sidebarText.getBlue()) < 40;
}

/** How many pixels of the area are (nearly) the sidebar's text colour: text, icons, the badge. */
int countTextPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += isSidebarText (image.getPixelAt (x, y)) ? 1 : 0;
    return n;
}

/** The first and last column of the row that are in the sidebar's text colour, from the column on. */
std::optional<juce::Range<int>> textColumns (const juce::Image& image, int row, int fromColumn)
{
    std::optional<juce::Range<int>> found;
    for (int x = fromColumn; x < image.getWidth(); ++x)
        if (isSidebarText (image.getPixelAt (x, row)))
            found = found ? found->withEnd (x + 1) : juce::Range<int> (x, x + 1);
    return found;
}
} // namespace

/** The demo account signed in, one progress formatter, and a sidebar in its band in a window once a case asks for
    it. The selection callback records every index it is asked for and refuses the indexes in `refused`. */
class SidebarTest : public TestSupport::WithReferenceService<ProductTests::ManagerTest>
{
protected:
    void SetUp() override
    {
        ManagerTest::SetUp();
        ASSERT_TRUE (service.resetControl());
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
        useDriveCAlone();
        start();
        ASSERT_NO_FATAL_FAILURE (ProductTests::signInAsDemo (*login));
        formatter = std::make_unique<ProgressFormatter> (*manager);
    }

    void TearDown() override
    {
        dropSidebar();
        ManagerTest::TearDown();
        driveList.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    juce::String root() const override { return service.rootAddress(); }

    void makeSidebar()
    {
        sidebar = std::make_unique<GUI_Sidebar> (settings, *manager, *formatter,
                                                 [this] (int index)
                                                 {
                                                     asked.add (index);
                                                     return refused.count (index) == 0;
                                                 });
        band.setSize (bandWidth, bandHeight);
        sidebar->setBounds (band.getLocalBounds());
        band.addAndMakeVisible (*sidebar);
        window = std::make_unique<TestSupport::TestWindow> (band, juce::Point<int> { 40, 30 }, &lookAndFeel);
        ASSERT_TRUE (window->waitUntilMapped());
    }

    /** The sidebar and the formatter go before the product manager they listen to. */
    void dropSidebar()
    {
        window.reset();
        sidebar.reset();
        formatter.reset();
        metadata.reset();
    }

    /** Requests the catalogue and waits until the sidebar has rebuilt its entries from it and chosen one. */
    [[nodiscard]] bool loadCatalogue()
    {
        recorder.actions.clear();
        manager->refreshProducts();
        // The load's listener calls have run once its action string arrives; the rebuild was posted with them.
        return waitUntil ([this] { return recorder.actions.contains (ProductAction::dataLoaded); }, 20000)
               && drainMessageLoop();
    }

    /** Has the product's list fetched, as its card on a page would, and waits until the product is known to be
        missing and idle; no automatic update starts. */
    void settleProduct (int id)
    {
        manager->setAutoUpdate (false);
        metadata = std::make_unique<Metadata> (*manager, *login, root());
        (void) metadata->requestProductJson (manager->getProduct (id), {});
        ASSERT_TRUE (waitUntil ([this] { return manager->getPendingTasks() == 0; }, 30000));
        ASSERT_TRUE (waitUntil (
            [this, id]
            {
                const auto& p = manager->getProduct (id);
                return p.status == product::Status::notInstalled && p.isIdle();
            },
            20000));
    }

    /** The entry of an index: a family position, -1 the queue or -2 the settings. */
    juce::Button& entry (int index)
    {
        if (index == -1)
            return sidebar->getQueueEntry();
        if (index == -2)
            return sidebar->getSettingsEntry();
        return *sidebar->getFamilyEntry (index);
    }

    /** The indexes of the entries whose toggle state is on. */
    juce::Array<int> highlighted()
    {
        juce::Array<int> on;
        for (int i = 0; i < sidebar->getNumFamilyEntries(); ++i)
            if (sidebar->getFamilyEntry (i)->getToggleState())
                on.add (i);
        for (const auto index : { -1, -2 })
            if (entry (index).getToggleState())
                on.add (index);
        return on;
    }

    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<ProgressFormatter> formatter;
    std::unique_ptr<Metadata> metadata;
    Band band;
    std::unique_ptr<GUI_Sidebar> sidebar;
    std::unique_ptr<TestSupport::TestWindow> window;
    juce::Array<int> asked;
    std::set<int> refused;
};

TEST_F (SidebarTest, BeforeTheFirstCatalogueOnlyTheQueueAndSettingsEntriesExist)
{
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (drainMessageLoop());

    EXPECT_EQ (sidebar->getNumFamilyEntries(), 0);
    EXPECT_EQ (sidebar->getQueueEntry().getButtonText(), "Queued...");
    EXPECT_EQ (sidebar->getSettingsEntry().getButtonText(), "Settings");
    EXPECT_EQ (sidebar->getTitle(), "sidebar");
    EXPECT_EQ (sidebar->getDescription(), "sidebar");
    EXPECT_TRUE (sidebar->isFocusContainer());
    EXPECT_TRUE (asked.isEmpty()) << "nothing is selected before the catalogue has changed";
    EXPECT_TRUE (highlighted().isEmpty());
    EXPECT_EQ (sidebar->getQueueEntry().getBounds(), juce::Rectangle<int> (11, bandHeight - 129, 146, 67));
    EXPECT_EQ (sidebar->getSettingsEntry().getBounds(), juce::Rectangle<int> (11, bandHeight - 57, 146, 39));
}

//==============================================================================
struct FallbackCase
{
    const char* name;
    std::optional<const char*> stored; // "/ui/selectedFamily" before the load
    const char* catalogue;             // the service's catalogue fixture
    int expectedIndex;                 // what the owner is asked for
    const char* storedAfter;           // on disk after the load
};

void PrintTo (const FallbackCase& c, std::ostream* out)
{
    *out << c.name;
}

class SidebarFallbackTest : public SidebarTest, public ::testing::WithParamInterface<FallbackCase>
{
};

// The demo families in the product manager's order: Corvane, Kelvor, Pellar.
const FallbackCase fallbackCases[] = {
    { "stored_family_present", "Kelvor", "base", 1, "Kelvor" },
    { "stored_family_absent", "Velmor", "base", 0, "Corvane" },
    { "stored_name_differs_in_case", "kelvor", "base", 0, "Corvane" },
    { "nothing_stored", std::nullopt, "base", 0, "Corvane" },
    { "empty_catalogue_keeps_the_stored_family", "Kelvor", "empty", 0, "Kelvor" },
    { "empty_catalogue_nothing_stored", std::nullopt, "empty", 0, "<none>" },
};

TEST_P (SidebarFallbackTest, AfterALoadTheStoredFamilyOrTheFirstIsSelected)
{
    const auto& c = GetParam();
    if (c.stored)
    {
        settings.set ("/ui/selectedFamily", juce::String (*c.stored));
        ASSERT_TRUE (settings.save());
    }
    ASSERT_TRUE (service.setFixture ("catalogue", c.catalogue));
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (loadCatalogue());

    const auto& families = manager->getFamilies();
    ASSERT_EQ (sidebar->getNumFamilyEntries(), (int) families.size());
    for (int i = 0; i < sidebar->getNumFamilyEntries(); ++i)
    {
        EXPECT_EQ (sidebar->getFamilyEntry (i)->getButtonText(), families[(size_t) i]);
        EXPECT_EQ (sidebar->getFamilyEntry (i)->getBounds(), juce::Rectangle<int> (11, 145 + 44 * i, 146, 39));
    }

    EXPECT_EQ (asked, juce::Array<int> { c.expectedIndex }) << "the owner is asked once, for the chosen entry";
    EXPECT_EQ (sidebar->getSelectedIndex(), std::optional<int> (c.expectedIndex));
    if (families.empty())
    {
        EXPECT_TRUE (highlighted().isEmpty()) << "an empty list has no entry to highlight";
    }
    else
    {
        EXPECT_EQ (highlighted(), juce::Array<int> { c.expectedIndex });
    }
    EXPECT_EQ (storedFamilyOnDisk (settings), juce::String (c.storedAfter));
}

INSTANTIATE_TEST_SUITE_P (Table, SidebarFallbackTest, ::testing::ValuesIn (fallbackCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (SidebarTest, AFamilyNameOfAnyLengthIsPaintedCutToTheShownLength)
{
    // Family names from the catalogue around the shown length and far beyond it: an entry lays its name out on
    // every paint, so only the shown length may reach the layout; the whole name is what a selection remembers.
    const auto words = juce::String::repeatedString ("Velmor Strings ", 7000);
    const auto ellipsis = juce::String::charToString (0x2026);
    // Such a name makes no folder: the load's offer to create the family's folders with more rights is declined.
    struct Declining : Talvo::ElevatedFileOperations::Elevator
    {
        int runElevated (const juce::File&, const juce::StringArray&) override { return declinedByUser; }
    } declining;
    Talvo::ElevatedFileOperations::setElevator (&declining);
    const auto restoreElevator = juce::ScopeGuard { [] { Talvo::ElevatedFileOperations::setElevator (nullptr); } };
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    for (const auto length : { Talvo::maximumShownTextLength, Talvo::maximumShownTextLength + 1, 100000 })
    {
        SCOPED_TRACE (length);
        const auto name = words.substring (0, length);
        const auto shown = length <= Talvo::maximumShownTextLength
                               ? name
                               : name.substring (0, Talvo::maximumShownTextLength - 1) + ellipsis;

        const nlohmann::json catalogue = { { "families", { "VELMOR" } },
                                           { "familyNames", { { "VELMOR", name.toStdString() } } },
                                           { "categories", { { "VELMOR", nlohmann::json::array() } } },
                                           { "data", { { "VELMOR", nlohmann::json::object() } } } };
        const auto text = catalogue.dump();
        Talvo::DownloadManager::DownloadResult reply;
        reply.ok = true;
        reply.data.append (text.data(), text.size());
        manager->reset();
        manager->loadCatalogue (std::move (reply));
        ASSERT_TRUE (drainMessageLoop());

        ASSERT_EQ (1, sidebar->getNumFamilyEntries());
        auto& entry = *sidebar->getFamilyEntry (0);
        EXPECT_EQ (shown, entry.getCaption());
        EXPECT_EQ (shown, entry.getAccessibilityHandler()->getTitle()) << "the accessible name is the painted one";
        EXPECT_EQ (name, entry.getButtonText());
        EXPECT_EQ (name, storedFamilyOnDisk (settings)) << "the whole name is remembered";
        (void) entry.createComponentSnapshot (entry.getLocalBounds());
    }
}

//==============================================================================
TEST_F (SidebarTest, EachClickSelectsItsEntryOnceAndOnlyAFamilyIsRemembered)
{
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (loadCatalogue());
    const auto families = manager->getFamilies();
    ASSERT_EQ (families.size(), 3u);
    asked.clear();

    struct Step
    {
        int clicked;
        juce::String storedAfter;
    };
    const Step steps[] = {
        { 2, families[2] },  // a family
        { -1, families[2] }, // the queue keeps the stored family
        { 1, families[1] },  // from the queue to a family
        { -2, families[1] }, // the settings keep it too
        { -2, families[1] }, // the entry shown is asked for again
        { -1, families[1] }, // from the settings to the queue
        { 0, families[0] },  // back to the first family
        { 0, families[0] },  // and once more
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE ("click on entry " + std::to_string (step.clicked) + " after " + std::to_string (asked.size())
                      + " clicks");
        const auto before = asked.size();
        TestSupport::clickThroughPeer (entry (step.clicked));
        ASSERT_TRUE (drainMessageLoop());

        ASSERT_EQ (asked.size(), before + 1) << "one click asks the owner once";
        EXPECT_EQ (asked.getLast(), step.clicked);
        EXPECT_EQ (sidebar->getSelectedIndex(), std::optional<int> (step.clicked));
        EXPECT_EQ (highlighted(), juce::Array<int> { step.clicked });
        EXPECT_EQ (storedFamilyOnDisk (settings), step.storedAfter) << "saved at once";
    }
}

TEST_F (SidebarTest, ARefusedSelectionLeavesHighlightAndStoredFamilyAlone)
{
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (loadCatalogue());

    struct Case
    {
        const char* name;
        int shown;   // accepted first
        int clicked; // then refused
    };
    const Case cases[] = {
        { "family_to_family", 0, 2 },    { "family_to_queue", 1, -1 },    { "family_to_settings", 2, -2 },
        { "settings_to_family", -2, 1 }, { "settings_to_queue", -2, -1 }, { "queue_to_family", -1, 0 },
        { "queue_to_settings", -1, -2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        refused.clear();
        TestSupport::clickThroughPeer (entry (c.shown));
        ASSERT_TRUE (drainMessageLoop());
        ASSERT_EQ (sidebar->getSelectedIndex(), std::optional<int> (c.shown));
        const auto storedBefore = storedFamilyOnDisk (settings);
        const auto fileTimeBefore = settings.getFile().getLastModificationTime();

        refused.insert (c.clicked);
        const auto before = asked.size();
        TestSupport::clickThroughPeer (entry (c.clicked));
        ASSERT_TRUE (drainMessageLoop());

        EXPECT_EQ (asked.size(), before + 1);
        EXPECT_EQ (asked.getLast(), c.clicked) << "the owner was asked";
        EXPECT_EQ (sidebar->getSelectedIndex(), std::optional<int> (c.shown));
        EXPECT_EQ (highlighted(), juce::Array<int> { c.shown }) << "the highlight stays on the page shown";
        EXPECT_EQ (storedFamilyOnDisk (settings), storedBefore);
        EXPECT_EQ (settings.getFile().getLastModificationTime(), fileTimeBefore) << "nothing was saved";
    }
}

TEST_F (SidebarTest, ARebuildWhoseSelectionIsRefusedKeepsThePageShownHighlighted)
{
    // The settings page refuses to be left (a library folder is not usable) while the catalogue is loaded again.
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (loadCatalogue());
    TestSupport::clickThroughPeer (entry (1));
    TestSupport::clickThroughPeer (entry (-2));
    ASSERT_TRUE (drainMessageLoop());
    const auto storedBefore = storedFamilyOnDisk (settings);
    refused = { 0, 1, 2, -1 };
    asked.clear();

    manager->reset(); // the emptied catalogue: its rebuild asks for index 0 of no entries
    ASSERT_TRUE (waitUntil ([this] { return asked.size() == 1; }));
    EXPECT_EQ (sidebar->getNumFamilyEntries(), 0);
    EXPECT_EQ (highlighted(), juce::Array<int> { -2 });

    ASSERT_TRUE (loadCatalogue());
    EXPECT_EQ (asked, (juce::Array<int> { 0, 1 })) << "then the stored family of the new list";
    EXPECT_EQ (sidebar->getNumFamilyEntries(), 3);
    EXPECT_EQ (highlighted(), juce::Array<int> { -2 }) << "no family entry lights up while the settings stay shown";
    EXPECT_EQ (sidebar->getSelectedIndex(), std::optional<int> (-2));
    EXPECT_EQ (storedFamilyOnDisk (settings), storedBefore);
}

TEST_F (SidebarTest, ARestartSelectsTheFamilyChosenBefore)
{
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (loadCatalogue());
    TestSupport::clickThroughPeer (entry (2));
    ASSERT_TRUE (drainMessageLoop());
    const auto chosen = manager->getFamilies()[2];
    ASSERT_EQ (storedFamilyOnDisk (settings), chosen);

    // A new run: the settings read again from disk, a new product manager, formatter and sidebar.
    dropSidebar();
    settings.clear();
    settings.load();
    start();
    formatter = std::make_unique<ProgressFormatter> (*manager);
    asked.clear();
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (loadCatalogue());

    EXPECT_EQ (asked, juce::Array<int> { 2 });
    EXPECT_EQ (highlighted(), juce::Array<int> { 2 });
    EXPECT_EQ (sidebar->getFamilyEntry (2)->getButtonText(), chosen);
}

//==============================================================================
TEST_F (SidebarTest, TheQueueEntryShowsBadgeSizeAndPercentageWhileADownloadIsQueued)
{
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (loadCatalogue());
    ASSERT_NO_FATAL_FAILURE (settleProduct (tapeMemories));
    auto& queue = sidebar->getQueueEntry();
    EXPECT_EQ (formatter->clients.count (&queue), 1u) << "the entry is one of the formatter's clients";

    // The queue is empty: no size or percentage, and a count of 0.
    const juce::Rectangle<int> texts (10, 43, queue.getWidth() - 20, 20);
    const auto leftTexts = texts.withWidth (texts.getWidth() / 2),
               rightTexts = texts.withTrimmedLeft (texts.getWidth() / 2);
    {
        const auto idle = queue.createComponentSnapshot (queue.getLocalBounds(), true, 1.0f);
        EXPECT_EQ (countTextPixels (idle, texts), 0);
        EXPECT_GT (countTextPixels (idle, { queue.getWidth() - 28, 12, 16, 16 }), 60) << "the circle of the count";
        EXPECT_EQ (queue.progressBar.progress, 0.0);
    }

    // One file of the product crawls, so that the product stays in the queue with the others received.
    ASSERT_TRUE (service.scriptFault ("/files/*/300104/0/*", "trickle=100"));
    manager->queueDownload (tapeMemories, false);
    ASSERT_TRUE (waitUntil (
        [this] { return formatter->queueSize == 1 && formatter->progress > 0.5 && formatter->downloadedText != ""; },
        30000))
        << formatter->queueSize << " " << formatter->progress << " " << formatter->downloadedText << " / "
        << recorder.actions.joinIntoString (" ") << " / "
        << recorder.events.joinIntoString (" ").getLastCharacters (600);
    ASSERT_TRUE (drainMessageLoop());

    EXPECT_EQ (queue.progressBar.progress, formatter->progress) << "the bar follows the formatter";
    EXPECT_EQ (queue.progressBar.getBounds(), juce::Rectangle<int> (12, 40, 125, 2));
    const auto busy = queue.createComponentSnapshot (queue.getLocalBounds(), true, 1.0f);
    TestSupport::saveArtefact (busy, "sidebar_queue_entry_busy");
    EXPECT_GT (countTextPixels (busy, leftTexts), 20) << "the downloaded size " << formatter->downloadedText;
    EXPECT_GT (countTextPixels (busy, rightTexts), 20) << "the percentage " << formatter->percentText;
    EXPECT_GT (countTextPixels (busy, { queue.getWidth() - 28, 12, 16, 16 }), 60) << "the circle of the count 1";
    // The bar's green reaches as far as the progress.
    const auto barEnd = 12 + (int) (125 * queue.progressBar.progress);
    EXPECT_TRUE (near (juce::Colour (0xff00e789), busy.getPixelAt (14, 40), 40));
    EXPECT_TRUE (near (juce::Colour (0xff00e789), busy.getPixelAt (barEnd - 3, 41), 40));
    EXPECT_FALSE (near (juce::Colour (0xff00e789), busy.getPixelAt (barEnd + 3, 41), 40));

    const auto halfFilled = Palette::sidebar.overlaidWith (Palette::buttonFill.withMultipliedAlpha (0.5f));
    // The whole sidebar as the window shows it, the pointer (the X server's own) over a family entry.
    const auto over = entry (1).localPointToGlobal (juce::Point<int> { 60, 20 });
    ASSERT_EQ (TestSupport::runOnDisplay (
                   {}, { "xdotool", "mousemove", "--sync", juce::String (over.x), juce::String (over.y) }),
               0);
    ASSERT_TRUE (waitUntil ([this] { return entry (1).isOver(); }));
    // The window's paints reach the X server a little later: the picture is taken again until the hover shows.
    const auto hoverPoint = entry (1).getBounds().getCentre();
    ASSERT_TRUE (waitUntil (
        [&]
        {
            const auto shot = TestSupport::saveScreenshot ("sidebar_download_queued", window->getScreenBounds());
            const auto image = juce::ImageFileFormat::loadFrom (shot);
            return image.isValid() && near (halfFilled, image.getPixelAt (hoverPoint.x, hoverPoint.y), 2);
        },
        15000));

    manager->cancelAllDownloads (false);
    ASSERT_TRUE (waitUntil ([this] { return formatter->queueSize == 0 && formatter->percentText.isEmpty(); }, 20000));
    ASSERT_TRUE (drainMessageLoop());
    const auto after = queue.createComponentSnapshot (queue.getLocalBounds(), true, 1.0f);
    EXPECT_EQ (countTextPixels (after, texts), 0) << "the texts go with the session";
    EXPECT_EQ (queue.progressBar.progress, 0.0);
}

TEST_F (SidebarTest, ASmallCountSitsInACircleAndAWideOneInAPillThatGrowsWithIt)
{
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    auto& queue = sidebar->getQueueEntry();
    queue.setButtonText ({}); // nothing else in the badge's row
    const auto w = queue.getWidth();
    const auto font = Talvo::getFont (lookAndFeel, 500, 14.0f);

    struct Case
    {
        int count;
        bool isPill;
    };
    int lastPillLeft = w;
    for (const auto c :
         { Case { 0, false }, Case { 7, false }, Case { 10, true }, Case { 123, true }, Case { 4567, true } })
    {
        SCOPED_TRACE (c.count);
        formatter->queueSize = c.count;
        const auto image = queue.createComponentSnapshot (queue.getLocalBounds(), true, 1.0f);
        TestSupport::saveArtefact (image, "sidebar_badge_" + juce::String (c.count));

        const auto middle = textColumns (image, 20, 40);
        const auto top = textColumns (image, 13, 40);
        ASSERT_TRUE (middle.has_value() && top.has_value());
        EXPECT_NEAR (middle->getEnd(), w - 12, 1) << "every badge ends 12 px before the entry's edge";
        if (! c.isPill)
        {
            EXPECT_NEAR (middle->getStart(), w - 28, 1) << "a 16 px circle";
            EXPECT_LT (top->getLength(), 12) << "round at the top";
            continue;
        }
        const auto textWidth = font.getStringWidthFloat (juce::String (c.count));
        EXPECT_GT (textWidth, 10.0f);
        EXPECT_NEAR (middle->getStart(), w - (textWidth + 10) - 8, 1.5) << "the pill is 6 px wider than its text";
        EXPECT_GT (top->getLength(), middle->getLength() - 10) << "corners of 5 px, flat between";
        EXPECT_LT (middle->getStart(), lastPillLeft) << "a longer count makes a wider pill";
        lastPillLeft = middle->getStart();
    }
}

TEST_F (SidebarTest, EntryBackgroundsFollowSelectionAndPointer)
{
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (loadCatalogue());

    enum class State
    {
        resting,
        pointerOver,
        selected
    };
    struct Case
    {
        const char* name;
        int index;
        State state;
        juce::Colour colour; // at the top middle of the entry, clear of its drawing
    };
    const auto halfFill = Palette::buttonFill.withMultipliedAlpha (0.5f);
    const Case cases[] = {
        { "family_resting", 1, State::resting, juce::Colours::transparentBlack },
        { "family_pointer_over", 1, State::pointerOver, halfFill },
        { "family_selected", 1, State::selected, Palette::buttonFill },
        { "queue_resting", -1, State::resting, Palette::queueButtonBackground },
        { "queue_pointer_over", -1, State::pointerOver, halfFill },
        { "queue_selected", -1, State::selected, Palette::buttonFill },
        { "settings_resting", -2, State::resting, juce::Colours::transparentBlack },
        { "settings_pointer_over", -2, State::pointerOver, halfFill },
        { "settings_selected", -2, State::selected, Palette::buttonFill },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& button = entry (c.index);
        sidebar->selectItem (c.state == State::selected ? c.index : 0);
        moveThroughPeer (*sidebar,
                         c.state == State::pointerOver ? button.getBounds().getCentre() : juce::Point<int> (80, 60));
        ASSERT_TRUE (waitUntil ([&] { return button.isOver() == (c.state == State::pointerOver); }));

        const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
        const auto pixel = image.getPixelAt (button.getWidth() / 2, 2);
        EXPECT_NEAR (pixel.getAlpha(), c.colour.getAlpha(), 2);
        if (! c.colour.isTransparent())
        {
            EXPECT_TRUE (near (c.colour, pixel, 3));
        }
    }
}

TEST_F (SidebarTest, TheSettingsAndFamilyEntriesDrawTheirIconAndCaptionInPlace)
{
    ASSERT_NO_FATAL_FAILURE (makeSidebar());
    ASSERT_TRUE (loadCatalogue());

    auto& settingsEntry = sidebar->getSettingsEntry();
    const auto h = settingsEntry.getHeight();
    const auto image = settingsEntry.createComponentSnapshot (settingsEntry.getLocalBounds(), true, 1.0f);
    EXPECT_GT (countTextPixels (image, { 10, h / 2 - 10, 20, 20 }), 60) << "the cog";
    EXPECT_EQ (countTextPixels (image, { 0, 0, 10, h }), 0);
    EXPECT_GT (countTextPixels (image, { 40, h / 2 - 10, 60, 20 }), 30) << "the caption";
    EXPECT_EQ (countTextPixels (image, { 30, 0, 10, h }), 0) << "between cog and caption";

    auto& family = *sidebar->getFamilyEntry (0);
    const auto caption = family.createComponentSnapshot (family.getLocalBounds(), true, 1.0f);
    int firstColumn = -1;
    for (int x = 0; x < caption.getWidth() && firstColumn < 0; ++x)
        if (countTextPixels (caption, { x, 0, 1, caption.getHeight() }) > 0)
            firstColumn = x;
    EXPECT_GE (firstColumn, 15) << "the name starts 15 px in";
    EXPECT_LE (firstColumn, 17);
}
