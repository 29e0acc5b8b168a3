// SPDX-License-Identifier: GPL-3.0-or-later
// The family header over a stand-in product manager: the install button by status, the version label from a
// landed plug-in binary, the badge, the menu, the pictures from the cache and the service, and the progress of a
// real download from the reference service.
#include "views/headers/PluginHeaderSupport.h"

#include "Gui/HostilePicturesSupport.h"
#include "views/headers/HostileHeaderPictures.h"
#include "views/PictureFailures.h"

//======================================================================================================================
TEST_F (PluginHeaderTest, LayoutAndChildren)
{
    // SetUp made the header 1000 wide, and these bounds follow from that. The right column ends 30
    // px from the edge (817 + 153 = 970), and the menu button ends at 807, 10 px before the
    // install button. The picture tests below count on the same numbers: their free band ends at
    // 759, 10 px before the menu button.
    EXPECT_EQ (juce::Rectangle<int> (0, 0, 471, 74), header->title.getBounds());
    // No update() has run yet, so this is the text the header is built with, before it knows a
    // product.
    EXPECT_EQ (juce::String ("Plugin"), header->title.getText());
    EXPECT_EQ (juce::Rectangle<int> (817, 117, 153, 15), header->versionLabel.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (817, 134, 153, 38), header->downloadButton.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (769, 134, 38, 38), header->menuButton.getBounds());
    EXPECT_EQ (juce::Colour (0xff344253).withAlpha (0.5f), header->menuButton.background);
    EXPECT_EQ (juce::Colour (0xff677483), header->versionLabel.findColour (juce::Label::textColourId));
    EXPECT_TRUE (header->downloadButton.getClickingTogglesState());
    EXPECT_TRUE (header->isFocusContainer());
    // The component's own title, which JUCE hands to screen readers; it is separate from the
    // visible `title` label checked above.
    EXPECT_EQ (juce::String ("plugin"), header->getTitle());
}

// One header lives through all the rows, so a row checks what the change from the previous status
// leaves behind as well as the status itself. The header is given its ids once; after that the
// manager's notification alone has to refresh the button.
TEST_F (PluginHeaderTest, InstallButtonFollowsTheStatus)
{
    struct Case
    {
        int status;
        bool enabled;
        const char* caption;
        bool checkIcon; // else the download icon
        // Empty when the button must carry no icon colour of its own; this is how a green left
        // over from an earlier row would show.
        std::optional<juce::uint32> iconColour;
    };
    const auto green = GUI_PluginHeader::checkGreen;
    // In this order: each status is reached from the one before, through the product manager's notification.
    const Case cases[] = {
        { Status::notInstalled, true, "Install", false, {} },
        { Status::installed, true, "Latest Version", true, green },
        { Status::updateNeeded, true, "Update", false, {} }, // the download icon and the caption's colour return
        { Status::installed, true, "Latest Version", true, green },
        { 6, true, "Latest Version", true, green }, // above 5: the button stays as it was
        { Status::unknown, false, "Install", false, {} },
        { Status::notAvailable, false, "Install", false, {} },
        { 9, false, "Install", false, {} },
        { Status::needsNewerWindows, false, "Install", false, {} },
    };

    addMain (230447, Status::notInstalled);
    header->update ({ 230447 });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        // Writes the record and then notifies. No update() follows, so a header that had stopped
        // listening would fail from the second row on.
        setStatus (230447, c.status);
        EXPECT_EQ (c.enabled, header->downloadButton.isEnabled());
        EXPECT_EQ (juce::String (c.caption), header->downloadButton.getButtonText());
        EXPECT_TRUE (header->downloadButton.icon == (c.checkIcon ? IconPaths::check : IconPaths::download));
        EXPECT_EQ (c.iconColour.has_value(), header->downloadButton.iconColour.has_value());
        // EXPECT_EQ above does not stop the test, so both optionals are checked again before they
        // are dereferenced.
        if (c.iconColour.has_value() && header->downloadButton.iconColour.has_value())
        {
            EXPECT_EQ (juce::Colour (*c.iconColour), *header->downloadButton.iconColour);
        }
    }

    // A product outside the catalogue, and no product at all: status unknown.
    for (const auto& ids : { juce::Array<int> { 999 }, juce::Array<int>() })
    {
        // Id 999 was not added to the manager and the empty array has no first id. Both have to
        // end in the same look, and both follow a row that left the button disabled, so the
        // caption, version and description are checked too.
        header->update (ids);
        EXPECT_FALSE (header->downloadButton.isEnabled());
        EXPECT_EQ (juce::String ("Install"), header->downloadButton.getButtonText());
        EXPECT_EQ (juce::String(), header->versionLabel.getText()) << "the empty record's version";
        EXPECT_TRUE (header->getDescriptionText().isEmpty());
    }
}

// The label's left side comes from the binary in the VST2 folder and its right side from the
// catalogue record. Both appear at updateNeeded when they differ; at the other statuses tried here
// the catalogue's version stands alone, even with an older binary on disk.
TEST_F (PluginHeaderTest, VersionLabelComparesTheLandedBinaryWithTheCatalogue)
{
    const auto binary = TestSupport::binaryFolder().getChildFile ("version-1.2.0.0-x64.dll");
    ASSERT_TRUE (binary.existsAsFile()) << "built with the tests";
    const auto vst2 = sandbox.root().getChildFile ("VST Plugins");
    ASSERT_TRUE (vst2.createDirectory());
    // The manager looks for the landed binary in this folder, so it has to be set before the first
    // update().
    manager->setVst2Folder (vst2.getFullPathName(), false, {});

    struct Case
    {
        const char* name;
        int status;
        const char* catalogueVersion;
        bool landed;
        const char* expected;
    };
    const Case cases[] = {
        { "update_shows_both", Status::updateNeeded, "1.3.0", true, "1.2.0 → 1.3.0" },
        { "update_with_equal_versions_shows_one", Status::updateNeeded, "1.2.0", true, "1.2.0" },
        { "update_without_binary", Status::updateNeeded, "1.3.0", false, " → 1.3.0" },
        { "installed_shows_the_catalogue's", Status::installed, "1.3.0", true, "1.3.0" },
        { "not_installed_shows_the_catalogue's", Status::notInstalled, "1.3.0", false, "1.3.0" },
    };

    auto& product = addMain (230447, Status::notInstalled);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto landed = vst2.getChildFile ("Pellar.dll");
        // Removes the copy of the row before; without this, "update_without_binary" would still
        // find the 1.2.0 file and show two versions.
        landed.deleteFile();
        if (c.landed)
        {
            ASSERT_TRUE (binary.copyFileTo (landed));
        }
        // Written straight into the manager's record with no notification: the update() below has
        // to read the version, the status and the file afresh, though the id is the same as in the
        // row before.
        product.version = c.catalogueVersion;
        product.status = c.status;
        header->update ({ 230447 });
        // The arrow is not ASCII, and a juce::String built directly from a char pointer expects
        // ASCII, so the bytes are decoded as UTF-8.
        EXPECT_EQ (juce::String::fromUTF8 (c.expected), header->versionLabel.getText());
    }
}

// Two halves: the date rule on its own, with a fixed clock passed in, and then the badge of a live
// header, which takes no clock and is therefore fed dates counted from the real current time.
TEST_F (PluginHeaderTest, NewForThirtyDaysAndUpdateWhateverTheDate)
{
    // JUCE counts months from 0, so the 5 is June. From 15 June 2024, thirty days back is
    // "2024-05-16" and thirty-one is "2024-05-15".
    const juce::Time now (2024, 5, 15, 12, 0, 0, 0, true); // noon, far from midnight and any clock change
    struct Case
    {
        const char* name;
        juce::String date;
        bool isNew;
    };
    // The limit is inclusive: day 30 is still new and day 31 is not. The dates carry no time of
    // day, so at noon the thirtieth day is already thirty and a half days from its midnight and
    // must count all the same. A date ahead of the clock is new; an empty or all-zero one is not.
    const Case cases[] = {
        { "today", daysAgo (0, now), true },
        { "thirty_days_back", daysAgo (30, now), true },
        { "thirty_one_days_back", daysAgo (31, now), false },
        { "a_year_back", daysAgo (365, now), false },
        { "in_the_future", daysAgo (-10, now), true },
        { "zero_date", "0000-00-00", false },
        { "empty", "", false },
    };
    // A bare record is enough here: isNew() is called on the class with the record and the time,
    // without a header or a manager.
    Instance product;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        product.purchaseDate = c.date.toStdString();
        EXPECT_EQ (c.isNew, GUI_PluginHeader::isNew (product, now)) << c.date;
    }

    // The badge: "UPDATE" at status 4 whatever the date, else "NEW" while new.
    auto& p = addMain (230447, Status::installed);
    header->update ({ 230447 });
    // The update rows use one old and one recent date, so that neither can hide a mix-up of the
    // two badges. The last row has a date three days ahead and a product that is not installed:
    // "NEW" does not depend on an installation.
    const struct
    {
        int status;
        int daysBack;
        const char* badge;
    } badges[] = { { Status::installed, 30, "NEW" },
                   { Status::installed, 31, "" },
                   { Status::updateNeeded, 400, "UPDATE" },
                   { Status::updateNeeded, 2, "UPDATE" },
                   { Status::notInstalled, -3, "NEW" } };
    for (const auto& b : badges)
    {
        SCOPED_TRACE (b.daysBack);
        // The date goes in before setStatus(), whose notification makes the header look at the
        // record again; the other way round the badge could still be that of the previous date.
        p.purchaseDate = daysAgo (b.daysBack).toStdString();
        setStatus (230447, b.status);
        EXPECT_EQ (juce::String (b.badge), header->getBadgeText());
    }
}

// The menu is built by createMenu() and its actions are called directly, so no popup has to open.
// The record is changed between rows without any notification, which shows that the menu reads the
// state when it is built.
TEST_F (PluginHeaderTest, MenuItemsAreEnabledByStateAndActOnTheProductOfTheMoment)
{
    struct Case
    {
        int status;
        int queueState;
        bool install, uninstall, verify;
    };
    // Install needs notInstalled or updateNeeded, and Uninstall needs installed or updateNeeded,
    // so an update enables both. Verify ignores the status and depends on the queue: it is off
    // while the product is downloading or being verified. Version History has no column because it
    // stays enabled throughout.
    const Case cases[] = {
        { Status::unknown, QueueState::idle, false, false, true },
        { Status::notAvailable, QueueState::idle, false, false, true },
        { Status::notInstalled, QueueState::idle, true, false, true },
        { Status::installed, QueueState::idle, false, true, true },
        { Status::updateNeeded, QueueState::idle, true, true, true },
        { Status::needsNewerWindows, QueueState::idle, false, false, true },
        { Status::updateNeeded, QueueState::downloading, true, true, false },
        { Status::installed, QueueState::verifying, false, true, false },
    };

    auto& p = addMain (230447, Status::notInstalled);
    header->update ({ 230447 });
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.status) + "/" + juce::String (c.queueState));
        p.status = c.status;
        // The queue state is set by hand, with no job behind it; the menu needs no more than the
        // record's field.
        p.queueState = c.queueState;
        const auto menu = header->createMenu();
        juce::StringArray names;
        juce::Array<bool> enabled;
        // Emptied for each row, so that the comparison at the end sees this menu's calls alone.
        controller->calls.clear();
        for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
        {
            auto& i = item.getItem();
            names.add (i.text);
            enabled.add (i.isEnabled);
            EXPECT_FALSE (i.isTicked);
            // The actions of enabled items alone are run, as a user could. The test for an action
            // comes first because calling an empty std::function throws.
            if (i.isEnabled && i.action)
                i.action();
        }
        EXPECT_EQ (juce::StringArray ({ "Install", "Uninstall", "Verify", "Version History" }), names);
        EXPECT_EQ (juce::Array<bool> ({ c.install, c.uninstall, c.verify, true }), enabled);

        // Built in the order of the menu's items, since StringArray compares position by position.
        // At updateNeeded and idle it holds all four calls: download, deleteProduct, deepVerify,
        // versionHistory.
        juce::StringArray expected;
        if (c.install)
            expected.add ("download:230447");
        if (c.uninstall)
            expected.add ("deleteProduct:230447");
        if (c.verify)
            expected.add ("deepVerify:230447");
        expected.add ("versionHistory:230447");
        EXPECT_EQ (expected, controller->calls);
    }

    // Without ids every action names product 0.
    header->update ({});
    controller->calls.clear();
    const auto menu = header->createMenu(); // the iterator reads the menu it is given: keep it alive
    for (juce::PopupMenu::MenuItemIterator item (menu); item.next();)
        if (item.getItem().isEnabled && item.getItem().action)
            item.getItem().action();
    // The same items as in the first row of the table: with no product the status counts as
    // unknown and nothing is queued, so Install and Uninstall are disabled and make no call.
    EXPECT_EQ (juce::StringArray ({ "deepVerify:0", "versionHistory:0" }), controller->calls);
}

TEST_F (PluginHeaderTest, MenuButtonOpensTheMenuAtTheButton)
{
    addMain (230447, Status::updateNeeded);
    header->update ({ 230447 });
    // The click below goes through the window's peer, so the header has to be in a window on the
    // screen first.
    host (*header);
    auto& desktop = juce::Desktop::getInstance();
    // A popup menu is a desktop window of its own. Counting the windows before the click is how
    // its opening is noticed.
    const auto windowsBefore = desktop.getNumComponents();
    TestSupport::clickThroughPeer (header->menuButton);
    ASSERT_TRUE (waitUntil ([&] { return desktop.getNumComponents() > windowsBefore; }));
    // JUCE keeps its desktop windows ordered from back to front, so the menu that has just opened
    // is the last.
    const auto* menuWindow = desktop.getComponent (desktop.getNumComponents() - 1);
    const auto button = header->menuButton.getScreenBounds();
    const auto menu = menuWindow->getScreenBounds();
    // The menu has to overlap the button horizontally and sit below it or, where there is no room,
    // above it. The 2 px allow for a border that touches the button's edge.
    EXPECT_TRUE (menu.getX() < button.getRight() && menu.getRight() > button.getX()) << menu.toString();
    EXPECT_TRUE (menu.getY() >= button.getBottom() - 2 || menu.getBottom() <= button.getY() + 2) << menu.toString();
    // The menu is still open. It is closed before TearDown destroys the header and the controller
    // that its actions use.
    juce::PopupMenu::dismissAllActiveMenus();
}

// Two separate barriers are checked: a disabled button ignores the click, while at installed the
// button is enabled and the click arrives, so the header itself has to decide that there is
// nothing to download.
TEST_F (PluginHeaderTest, InstallClickDownloadsOnlyWhatCanBeDownloaded)
{
    addMain (230447, Status::notInstalled);
    header->update ({ 230447 });
    host (*header);

    const struct
    {
        int status;
        const char* call; // nullptr: nothing
    } cases[] = { { Status::notInstalled, "download:230447" },
                  { Status::updateNeeded, "download:230447" },
                  { Status::installed, nullptr }, // enabled, and still nothing
                  { Status::unknown, nullptr } }; // disabled
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        setStatus (230447, c.status);
        controller->calls.clear();
        // forwardDownloads is off, so the controller just notes the call. Nothing is queued and
        // the status stays as the row set it.
        TestSupport::clickThroughPeer (header->downloadButton);
        // A null call means that an empty list is expected; it is sorted out before a StringArray
        // is made from the pointer.
        EXPECT_EQ (c.call == nullptr ? juce::StringArray() : juce::StringArray (c.call), controller->calls);
    }
}

TEST_F (PluginHeaderTest, ProgressOfOtherProductsIsIgnored)
{
    addMain (230447, Status::notInstalled);
    addMain (251439, Status::notInstalled);
    addProduct (300101, Status::notInstalled);
    // Two ids make up the header's list; 300101 is known to the manager but left out of it.
    header->update ({ 230447, 251439 });

    // The completion is set before the notification, which carries just the id; the header fetches
    // the value from the manager.
    manager->getProduct (300101).completion = 0.7;
    manager->sendProgressUpdate (300101);
    EXPECT_EQ (0.0, header->downloadButton.progress);

    manager->getProduct (251439).completion = 0.25; // a listed product that is not the first still counts
    manager->sendProgressUpdate (251439);
    EXPECT_EQ (0.25, header->downloadButton.progress);
    manager->getProduct (230447).completion = 0.5;
    // The button takes the value of whichever listed product reported last. After 0.25 and 0.5 it
    // shows 0.5, not their sum of 0.75 or their mean of 0.375.
    manager->sendProgressUpdate (230447);
    EXPECT_EQ (0.5, header->downloadButton.progress);
}

//======================================================================================================================
// Pictures

TEST_F (PluginHeaderTest, PicturesAndTextAreLaidOutInTheFreeBand)
{
    // The files are put in the cache before update(), so the pictures come from the disk and the
    // service is not needed.
    ASSERT_NO_FATAL_FAILURE (writePng ("layout_screenshot.png", juce::Colours::red, 200, 100));
    ASSERT_NO_FATAL_FAILURE (writeSvg ("layout_wordmark.svg",
                                       R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="20">)"
                                       R"(<rect width="100" height="20" fill="#e0e0e8"/></svg>)"));
    auto& p = addMain (230447, Status::updateNeeded);
    // A reference maps to its cache file by dropping the number in front and the stamp at the end:
    // "12_layout_screenshot_1.png" is read from "layout_screenshot.png". The stamp 1 is far older
    // than the file just written, so the cached copy is good.
    p.screenshot = "/images/12_layout_screenshot_1.png";
    p.appLogo = "/images/layout_wordmark_1.svg";
    p.description = "A wavetable synthesizer with four layers.";
    header->update ({ 230447 });
    // Reading and drawing go on after update() returns; a snapshot taken before they are done
    // could lack either picture.
    ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }));
    ASSERT_TRUE (header->hasHeaderImage());
    ASSERT_TRUE (header->hasLogo());

    // 1000 wide: the band runs from 10 to 759. The picture is 276 x 138 at (10, 84), the logo 150 x 30 at
    // (306, 114) in the text colour, the badge 12 px after it, the text below from 154.
    auto image = snapshot (*header, "plugin-header-layout-wide");
    // The first two points lie just inside opposite corners of the picture, which ends at x = 286
    // and y = 222, so they catch a wrong size as well as a wrong place. The third lies in the 20
    // px gap before the logo. The 200 x 100 source scaled to a height of 138 gives the width of
    // 276.
    EXPECT_TRUE (near (juce::Colours::red, image.getPixelAt (20, 90)));
    EXPECT_TRUE (near (juce::Colours::red, image.getPixelAt (280, 215)));
    EXPECT_FALSE (near (juce::Colours::red, image.getPixelAt (292, 150)));
    // The same check for the logo, which covers x 306 to 456 and y 114 to 144, centred in the
    // band's height: two points inside opposite corners and one at 462, in the gap before the
    // badge.
    EXPECT_TRUE (near (Palette::text, image.getPixelAt (310, 118)));
    EXPECT_TRUE (near (Palette::text, image.getPixelAt (452, 140)));
    EXPECT_FALSE (near (Palette::text, image.getPixelAt (462, 129)));
    // The badge begins at 306 + 150 + 12 = 468. The edges of its letters are blended, so the most
    // opaque pixel is compared instead of one at a fixed place.
    const auto badgeInk = strongestInk (image, { 470, 118, 60, 22 });
    EXPECT_TRUE (near (juce::Colour (GUI_PluginHeader::badgeColour), badgeInk)) << "the badge's text";
    // The clipped image has its own origin, so the y checked below counts from 154, not from the
    // header's top. The area runs to the band's end (306 + 453 = 759) and to the picture's bottom
    // (154 + 68 = 222).
    const auto textInk =
        inkBounds (image.getClippedImage ({ 306, 154, 453, 68 }), [] (juce::Colour c) { return c.getAlpha() > 200; });
    EXPECT_FALSE (textInk.isEmpty());
    EXPECT_LT (textInk.getY(), 8) << "top-left in its area";

    // 400 wide: the band (149 px) is narrower than the picture, which shrinks to it, centred in the 138 px; the
    // logo and the text have no room left.
    header->setSize (400, GUI_PluginHeader::headerHeight);
    // Taken right after the resize, without waiting: the very next paint has to fit the picture to
    // the narrow band.
    image = snapshot (*header, "plugin-header-layout-narrow");
    // At a width of 149 the picture is 74.5 high, and centring it in the 138 px places it from
    // about y = 116 to y = 190. So 153 is its middle, while 105 and 200 fall above and below it.
    EXPECT_TRUE (near (juce::Colours::red, image.getPixelAt (15, 153)));
    EXPECT_TRUE (near (juce::Colours::red, image.getPixelAt (155, 153)));
    EXPECT_FALSE (near (juce::Colours::red, image.getPixelAt (80, 105))) << "above the shrunk picture";
    EXPECT_FALSE (near (juce::Colours::red, image.getPixelAt (80, 200))) << "below it";
    // The strip between the band's end at 159 and the menu button at 169, where a logo or text
    // without room would spill over. The lower alpha limit also catches faint edges.
    const auto besideInk =
        inkBounds (image.getClippedImage ({ 160, 84, 9, 138 }), [] (juce::Colour c) { return c.getAlpha() > 120; });
    EXPECT_TRUE (besideInk.isEmpty()) << "no logo or text beside the picture";
    // The area just above the menu button, at the height where the badge stood in the wide layout.
    // It is searched by colour, with a wide tolerance so that blended letter edges count too.
    const auto overMenu = inkBounds (image.getClippedImage ({ 169, 84, 40, 48 }), [] (juce::Colour c)
                                     { return near (juce::Colour (GUI_PluginHeader::badgeColour), c, 40); });
    EXPECT_TRUE (overMenu.isEmpty()) << "no badge over the menu button either";

    // No picture and no logo: the text takes the whole height from x = 10.
    header->setSize (1000, GUI_PluginHeader::headerHeight);
    p.screenshot.clear();
    p.appLogo.clear();
    // With both references empty there is nothing to load, so the snapshot can follow at once. The
    // pictures of the previous update must be gone by then, or the text would start further right.
    header->update ({ 230447 });
    image = snapshot (*header, "plugin-header-layout-text-only");
    const auto onlyText =
        inkBounds (image.getClippedImage ({ 10, 84, 749, 138 }), [] (juce::Colour c) { return c.getAlpha() > 200; });
    EXPECT_LT (onlyText.getX(), 4);
    EXPECT_LT (onlyText.getY(), 8);
}

// The renderer alone reads an SVG picture: one whose elements carry the SVG namespace's prefix, root included, is
// measured and shown as JUCE draws it, the same size as the one without prefixes beside it.
TEST_F (PluginHeaderTest, AnSvgPictureIsMeasuredByTheRendererWhateverItsRootIsCalled)
{
    ASSERT_NO_FATAL_FAILURE (writeSvg ("prefixed_screenshot.svg",
                                       R"(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" width="200" height="100">)"
                                       R"(<svg:rect width="200" height="100" fill="#0000ff"/></svg:svg>)"));
    auto& p = addMain (230447, Status::installed);
    // The number in front of the name is optional: this reference has none and still leads to
    // "prefixed_screenshot.svg".
    p.screenshot = "/images/prefixed_screenshot_1.svg";
    header->update ({ 230447 });
    ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }));
    ASSERT_TRUE (header->hasHeaderImage());

    // As the red 200 x 100 picture of the layout case: 276 x 138 at (10, 84).
    const auto image = snapshot (*header, "plugin-header-prefixed-svg");
    EXPECT_TRUE (near (juce::Colours::blue, image.getPixelAt (20, 90)));
    EXPECT_TRUE (near (juce::Colours::blue, image.getPixelAt (280, 215)));
    EXPECT_FALSE (near (juce::Colours::blue, image.getPixelAt (292, 150)));
}

TEST_F (PluginHeaderTest, DescriptionAndVersionOfAnyLengthAreCutToTheShownLength)
{
    // The header lays its texts out on every paint: only the shown length of what the catalogue says reaches it.
    const auto words = juce::String::repeatedString ("Layered strings and slowly moving pads. ", 2600);
    const auto ellipsis = juce::String::charToString (0x2026);
    auto& p = addMain (230447, Status::installed);
    struct Case
    {
        int length;
        bool cut;
    };
    // The four lengths lie around the limit: a text of exactly the maximum stays whole, and one
    // character more is cut. The last is far beyond it.
    const Case cases[] = { { Talvo::maximumShownTextLength - 1, false },
                           { Talvo::maximumShownTextLength, false },
                           { Talvo::maximumShownTextLength + 1, true },
                           { 100000, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        const auto text = words.substring (0, c.length);
        // The source text has 40 x 2600 = 104000 characters, enough for the longest case.
        // substring() would quietly return less if it were shorter, and the case would then test
        // another length.
        ASSERT_EQ (c.length, text.length());
        // The ellipsis is one character and counts towards the limit. A text one over the maximum
        // therefore loses its last two characters and gains the ellipsis, which makes it exactly
        // the maximum long.
        const auto shown = c.cut ? text.substring (0, Talvo::maximumShownTextLength - 1) + ellipsis : text;
        p.description = text.toStdString();
        p.version = text.toStdString();
        header->update ({ 230447 });
        EXPECT_EQ (shown, header->getDescriptionText());
        EXPECT_EQ (shown, header->versionLabel.getText());
        EXPECT_EQ (c.cut, header->getDescriptionText().endsWith (ellipsis));
    }

    // The longest as the header shows it: as many lines of the description as its band holds.
    host (*header);
    // The header still holds the last row's text, cut from 100000 characters.
    EXPECT_TRUE (savePageScreenshot ("plugin-header-long-description"));
    const auto image = snapshot (*header, {});
    const auto textInk =
        inkBounds (image.getClippedImage ({ 10, 84, 749, 138 }), [] (juce::Colour c) { return c.getAlpha() > 200; });
    EXPECT_GT (textInk.getHeight(), 60) << "several lines of text";
    EXPECT_LE (textInk.getBottom(), 138) << "within the band";
}

TEST_F (PluginHeaderTest, UnreadableOrHostilePicturesAreLeftOut)
{
    // A well-formed document, 100000 groups deep: what must stop it is its nesting, not an error
    // in its syntax.
    juce::MemoryOutputStream deep;
    deep << R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)";
    for (int i = 0; i < 100000; ++i)
        deep << "<g>";
    for (int i = 0; i < 100000; ++i)
        deep << "</g>";
    deep << "</svg>";
    ASSERT_NO_FATAL_FAILURE (writeSvg ("deep_wordmark.svg", deep.toString()));
    // The extension promises a PNG but the contents are plain text, so the failure comes from
    // decoding and not from a missing file.
    ASSERT_NO_FATAL_FAILURE (writeSvg ("broken_screenshot.png", "not a picture"));

    auto& p = addMain (230447, Status::installed);
    p.appLogo = "/images/deep_wordmark_1.svg";
    p.screenshot = "/images/1_broken_screenshot_1.png";
    p.description = "Still shown.";
    header->update ({ 230447 });
    // A picture that fails has to end its request too; if it stayed pending, this wait would run
    // out.
    ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }));
    EXPECT_FALSE (header->hasLogo()) << "nested too deeply for the SVG reader";
    EXPECT_FALSE (header->hasHeaderImage());
    EXPECT_EQ (juce::String(), header->getBadgeText()) << "an old purchase";

    // A reference that names no plain file is never looked up.
    p.appLogo = "/images/..%2F.._x_1.svg";
    p.screenshot = "../../etc/passwd";
    header->update ({ 230447 });
    // Checked straight after update(), with no wait: a refused reference must not even start a
    // request. The two checks that follow show that nothing of an earlier picture remains either.
    EXPECT_FALSE (header->arePicturesPending()) << "nothing to read";
    EXPECT_FALSE (header->hasLogo());
    EXPECT_FALSE (header->hasHeaderImage());
    const auto image = snapshot (*header, {});
    // Leaving the pictures out must not cost the rest of the header its paint: the description
    // still appears in the band.
    EXPECT_FALSE (
        inkBounds (image.getClippedImage ({ 10, 84, 749, 138 }), [] (juce::Colour c) { return c.getAlpha() > 200; })
            .isEmpty())
        << "the description";
}

// Keystrokes in the search box, resizes and state changes update the header again and again: the pictures are read
// and decoded once per file, off the message thread (update returns before they are there), and kept.
TEST_F (PluginHeaderTest, PicturesAreDecodedOncePerFileOffTheMessageThread)
{
    ASSERT_NO_FATAL_FAILURE (writePng ("kept_screenshot.png", juce::Colours::red, 200, 100));
    ASSERT_NO_FATAL_FAILURE (writeSvg ("kept_wordmark.svg", HostilePictures::svgDocument (HostilePictures::redSquare)));
    auto& p = addMain (230447, Status::notInstalled);
    p.screenshot = "/images/12_kept_screenshot_1.png";
    p.appLogo = "/images/kept_wordmark_1.svg";
    // A second product that shares the logo file and has no screenshot, for the switch between
    // products further down.
    auto& other = addMain (230448, Status::notInstalled, "PELLAR", "Pellar 2");
    other.appLogo = p.appLogo;

    header->update ({ 230447 });
    EXPECT_TRUE (header->arePicturesPending());
    EXPECT_FALSE (header->hasHeaderImage()) << "decoded on a thread of its own";
    ASSERT_TRUE (waitUntil ([this] { return header->hasHeaderImage() && header->hasLogo(); }));
    // Two counters are kept apart here: decoding a file, and drawing the decoded picture into an
    // image of the shown size. A resize may raise the second but not the first.
    EXPECT_EQ (2, header->getNumPicturesDecoded());
    ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }));
    EXPECT_EQ (2, header->getNumPicturesRendered()) << "each drawn once into an image of the size shown";
    // 200 x 100 scaled to a height of 138 is 276 wide. The square logo gets the logo's height of
    // 30 in both directions.
    EXPECT_EQ (juce::Rectangle<int> (276, 138), header->getHeaderImage().getBounds());
    EXPECT_EQ (juce::Rectangle<int> (30, 30), header->getLogoImage().getBounds());

    // Wider and wider, the band leaves both pictures their size: paint copies the same images.
    for (int i = 0; i < 20; ++i)
    {
        // The same ids again on every turn, as a search box would cause, followed by a width
        // between 900 and 1090. At each of these the band is far wider than both pictures
        // together, so their sizes do not change.
        header->update ({ 230447 });
        header->setSize (900 + 10 * i, GUI_PluginHeader::headerHeight);
        (void) snapshot (*header, {});
    }
    setStatus (230447, Status::installed);
    // No wait here: a status change that asked for the pictures again would show as pending at
    // once.
    EXPECT_FALSE (header->arePicturesPending());
    EXPECT_EQ (2, header->getNumPicturesDecoded()) << "nothing decoded again";
    EXPECT_EQ (2, header->getNumPicturesRendered()) << "nothing drawn again";
    EXPECT_TRUE (header->hasHeaderImage());

    // Narrow, the screenshot is shown smaller: drawn again once at that size, the logo has no room left.
    header->setSize (400, GUI_PluginHeader::headerHeight);
    ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }));
    for (int i = 0; i < 5; ++i)
        (void) snapshot (*header, {});
    // The two of the beginning plus one for the smaller screenshot. The five paints after the wait
    // must add nothing.
    EXPECT_EQ (3, header->getNumPicturesRendered());
    // The band is 251 px narrower than the header: 400 - 251 = 149. Half of that is 74.5, so
    // either way of rounding the height passes.
    EXPECT_EQ (149, header->getHeaderImage().getWidth());
    EXPECT_NEAR (74.5, header->getHeaderImage().getHeight(), 0.5) << "its proportions kept";

    // A window dragged narrower: each size asks for the screenshot anew, and only the last one's image is kept.
    for (int width = 390; width >= 300; width -= 10)
        header->setSize (width, GUI_PluginHeader::headerHeight);
    ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }));
    // Ten widths, from 390 down to 300, and a single drawing more than before. The requests follow
    // each other without a pause for messages, and each replaces the one before.
    EXPECT_EQ (4, header->getNumPicturesRendered()) << "the sizes asked for before it were superseded";
    // 300 - 251 = 49.
    EXPECT_EQ (49, header->getHeaderImage().getWidth()) << "the band of the last size";

    header->setSize (1000, GUI_PluginHeader::headerHeight);
    ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }));

    // Another product: its own screenshot (none) at once, the same logo file kept.
    header->update ({ 230448 });
    // Checked with no wait: the screenshot of the product shown before must not linger under the
    // new one.
    EXPECT_FALSE (header->hasHeaderImage());
    EXPECT_TRUE (header->hasLogo());
    // The logo is recognised by its file, not by the product, so the switch decodes nothing.
    EXPECT_EQ (2, header->getNumPicturesDecoded());

    // Back: the screenshot is decoded again, once.
    header->update ({ 230447 });
    ASSERT_TRUE (waitUntil ([this] { return header->hasHeaderImage(); }));
    // A repeat with the same product, so that the count below proves one decoding for the return
    // and none for the repeat.
    header->update ({ 230447 });
    // Two from the beginning and one for the return: a screenshot is dropped once a product
    // without it is shown.
    EXPECT_EQ (3, header->getNumPicturesDecoded());
}

// Hostile SVG documents as the header picture, at its size: each is drawn once into an image off the message thread,
// or left out as a picture that cannot be drawn is, and no paint draws it again.
TEST_F (PluginHeaderTest, HostileSvgPicturesAreDrawnOnceIntoAnImageOrLeftOut)
{
    auto& p = addMain (230447, Status::installed);
    p.description = "Still shown.";
    for (const auto& c : HostileHeaderPictures::cases())
    {
        SCOPED_TRACE (c.name);
        const auto name = juce::String (c.name) + "_screenshot";
        ASSERT_NO_FATAL_FAILURE (writeSvg (name + ".svg", c.svg));
        p.screenshot = ("/images/" + name + "_1.svg").toStdString();
        header->update ({ 230447 });
        // Far more time than the other waits, since some of these documents take long to draw or
        // to be given up.
        ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }, 120000));

        // The counter runs on through all the cases, so each case compares with its own starting
        // value and not with a fixed number.
        const auto rendered = header->getNumPicturesRendered();
        auto image = snapshot (*header, "plugin-header-hostile-" + juce::String (c.name));
        for (int i = 0; i < 3; ++i)
        {
            header->update ({ 230447 });
            image = snapshot (*header, {});
        }
        EXPECT_EQ (rendered, header->getNumPicturesRendered()) << "painting draws no picture again";

        // Searched by the text's colour and not by opacity, since a drawn picture fills part of
        // the same area with opaque pixels.
        const auto text = inkBounds (image.getClippedImage ({ 10, 84, 749, 138 }),
                                     [] (juce::Colour colour) { return near (Palette::text, colour, 60); });
        // Either outcome is accepted for a document, but the layout has to agree with it: the text
        // stands beside a drawn picture and takes its place when there is none.
        if (header->hasHeaderImage())
        {
            // Placed by the bounds of what it draws, at the picture's height unless the band is too narrow.
            const auto size = header->getHeaderImage().getBounds();
            // 749 is the whole band, from 10 to 759. A picture wider than that at full height is
            // shrunk to fit and ends up lower than 138.
            EXPECT_TRUE (size.getHeight() == 138 || (size.getWidth() == 749 && size.getHeight() < 138))
                << size.toString();
            // The clipped area and the picture both start at x = 10, so the text's x and the
            // picture's width can be compared directly.
            EXPECT_GT (text.getX(), size.getWidth()) << "the description beside the picture";
        }
        else
        {
            EXPECT_TRUE (header->getHeaderImage().isNull());
            EXPECT_LT (text.getX(), 4) << "the description in the picture's place";
        }
        // Both outcomes pass, so the log is where one can see which documents were drawn.
        std::cout << c.name << (header->hasHeaderImage() ? ": drawn" : ": left out") << std::endl;
        if (juce::String (c.name) == "sound")
        {
            // This one has to be drawn. Its size of 512 x 138 is already the height shown, so it
            // lies unscaled from x = 10 to 522 and the point is well inside.
            EXPECT_TRUE (near (juce::Colours::red, image.getPixelAt (20, 90)));
        }
    }
}

// A picture that could not be drawn is remembered by its contents: a new header (a later page, or the next start)
// does not draw those contents again, in whatever file, while other contents in the same file are drawn.
TEST_F (PluginHeaderTest, APictureThatCouldNotBeDrawnIsNotDrawnAgain)
{
    // The PNG is made in memory, so that the damaged and the sound version differ in nothing but
    // their first eight bytes.
    juce::MemoryOutputStream png;
    {
        juce::Image image (juce::Image::RGB, 200, 100, false);
        image.clear (image.getBounds(), juce::Colours::red);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, png));
    }
    auto damagedPng = png.getMemoryBlock();
    std::memset (damagedPng.begin(), 0, 8); // no PNG signature: no format takes it
    const auto soundSvg = HostilePictures::svgDocument (HostilePictures::redSquare);
    // Turns the square's width into zero: the document stays valid and draws nothing.
    const auto emptySvg = soundSvg.replace ("width=\"10\" height=\"10\" fill", "width=\"00\" height=\"10\" fill");
    // Guards the replacement above: if its pattern matched nothing, the "empty" document would be
    // the sound one.
    ASSERT_NE (soundSvg, emptySvg);
    // The text's bytes without the terminating zero, exactly as they go into the file, so that a
    // digest of this block is also the digest of the file's contents.
    const auto bytes = [] (const juce::String& text)
    { return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); };

    struct Case
    {
        const char* name;
        bool screenshot;
        juce::MemoryBlock undrawable, sound;
    };
    // The two rows fail at different stages, one on being drawn and the other on being decoded;
    // both have to be remembered.
    const Case cases[] = {
        { "empty_wordmark.svg", false, bytes (emptySvg), bytes (soundSvg) },  // drawn, but showing nothing
        { "damaged_screenshot.png", true, damagedPng, png.getMemoryBlock() }, // not decoded
    };
    auto& p = addMain (230447, Status::installed);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Writes the contents to the cache file, points the record at it and shows it in a newly
        // built header. The result is whether the picture appeared.
        const auto shows = [this, &c, &p] (const juce::String& name, const juce::MemoryBlock& contents)
        {
            const auto file = cacheFile (name);
            EXPECT_TRUE (file.getParentDirectory().createDirectory());
            EXPECT_TRUE (file.replaceWithData (contents.getData(), contents.getSize()));
            // Builds the reference that leads back to the file: "damaged_screenshot.png" becomes
            // "/images/1_damaged_screenshot_1.png", and "empty_wordmark.svg" becomes
            // "/images/empty_wordmark_1.svg".
            const auto reference = "/images/" + juce::String (c.screenshot ? "1_" : "") + name.replace (".", "_1.");
            (c.screenshot ? p.screenshot : p.appLogo) = reference.toStdString();
            // A new header has no pictures in memory and its counters at zero, so whatever it
            // knows of an earlier failure must come from outside it.
            header = std::make_unique<GUI_PluginHeader> (*controller, *manager, *metadata);
            header->setSize (1000, GUI_PluginHeader::headerHeight);
            header->update ({ 230447 });
            // EXPECT and not ASSERT: the lambda returns a bool, and a failing ASSERT returns
            // without a value.
            EXPECT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }));
            return c.screenshot ? header->hasHeaderImage() : header->hasLogo();
        };

        EXPECT_FALSE (shows (c.name, c.undrawable));
        // Asked of a new PictureFailures object, by the digest of the contents, so no object used
        // by the header can answer from its memory.
        EXPECT_TRUE (PictureFailures().hasFailed (PictureFailures::digestOf (c.undrawable))) << "remembered on disk";

        EXPECT_FALSE (shows (juce::String ("again_") + c.name, c.undrawable)) << "the same contents in another file";
        // For the SVG this tells a remembered failure from a second attempt that came out empty
        // again: both leave the logo out.
        EXPECT_EQ (0, header->getNumPicturesRendered()) << "not drawn again";

        // The file name of the first failure again, now with sound contents: a memory kept by name
        // would leave this picture out.
        EXPECT_TRUE (shows (c.name, c.sound)) << "other contents in the same file are drawn";
        EXPECT_FALSE (PictureFailures().hasFailed (PictureFailures::digestOf (c.sound)));
        (c.screenshot ? p.screenshot : p.appLogo).clear();
    }
}

// The cards have their own flag on the record for having asked for a picture. The header must
// fetch what it lacks whether the flag is set or not, and must leave it as it found it.
TEST_F (PluginHeaderTest, PicturesArriveFromTheServiceWhateverTheCardsAskedBefore)
{
    for (const bool cardsAskedFirst : { true, false })
    {
        SCOPED_TRACE (cardsAskedFirst);
        // Without the cached files the pictures have to come from the service. In the second round
        // this also removes what the first one downloaded.
        cacheFile ("corvane_wordmark.svg").deleteFile();
        cacheFile ("corvane_screenshot.png").deleteFile();
        ASSERT_TRUE (service.resetControl());
        // The header of the round before would still hold the pictures in memory.
        header = std::make_unique<GUI_PluginHeader> (*controller, *manager, *metadata);
        header->setSize (1000, GUI_PluginHeader::headerHeight);

        auto& p = addCorvane (Status::notInstalled);
        p.iconRequested = cardsAskedFirst;
        header->update ({ 227757 });
        // Holds right after update(), which does not wait for the download.
        EXPECT_FALSE (header->hasHeaderImage()) << "not cached yet";
        ASSERT_TRUE (waitUntil ([this] { return header->hasHeaderImage() && header->hasLogo(); }, 20000));
        EXPECT_EQ (cardsAskedFirst, manager->getProduct (227757).iconRequested) << "the cards' flag is theirs";

        // Asked once: a new state shows the cached pictures without asking again.
        const auto asked = service.requestLog ("/images/*")["requests"].size();
        setStatus (227757, Status::installed);
        EXPECT_TRUE (header->hasHeaderImage());
        ASSERT_TRUE (waitUntil ([this] { return service.requestLog ("/products/list/*")["requests"].size() > 0; }))
            << "the product list was asked for too";
        EXPECT_EQ (asked, service.requestLog ("/images/*")["requests"].size());
    }
}

//======================================================================================================================
// Under Xvfb, looked at

TEST_F (PluginHeaderTest, Gallery)
{
    // An older plug-in binary has landed.
    const auto vst2 = sandbox.root().getChildFile ("VST Plugins");
    ASSERT_TRUE (vst2.createDirectory());
    manager->setVst2Folder (vst2.getFullPathName(), false, {});
    // The copy carries the product's name, Corvane, as "Pellar.dll" does in the version test, so
    // the header finds 1.2.0 as the landed version.
    ASSERT_TRUE (TestSupport::binaryFolder()
                     .getChildFile ("version-1.2.0.0-x64.dll")
                     .copyFileTo (vst2.getChildFile ("Corvane.dll")));

    auto& p = addCorvane (Status::updateNeeded);
    header->update ({ 227757 });
    ASSERT_TRUE (waitUntil ([this] { return header->hasHeaderImage() && header->hasLogo(); }, 20000));
    host (*header);
    // Waited for before the screenshots: each is compared with a snapshot taken beforehand, and a
    // picture arriving in between would make the two differ.
    ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); })) << "drawn at the size shown";
    EXPECT_EQ (juce::String::fromUTF8 ("1.2.0 → 2.0.6"), header->versionLabel.getText());

    EXPECT_EQ (juce::String ("UPDATE"), header->getBadgeText());
    EXPECT_TRUE (savePageScreenshot ("plugin-header-update"));

    // Within the thirty days, so that the badge turns to "NEW" once the status no longer calls for
    // "UPDATE". The notification in the next line makes the header see both changes.
    p.purchaseDate = daysAgo (3).toStdString();
    setStatus (227757, Status::installed);
    EXPECT_EQ (juce::String ("Latest Version"), header->downloadButton.getButtonText());
    EXPECT_EQ (juce::String ("NEW"), header->getBadgeText());
    EXPECT_TRUE (savePageScreenshot ("plugin-header-latest-version"));
    // The saved screenshot is read back, so the green is looked for in what the X server showed
    // and not in a fresh drawing of the component.
    const auto shot = juce::ImageFileFormat::loadFrom (
        TestSupport::artefactFolder().getChildFile ("plugin-header-latest-version.png"));
    // The page puts the header 20 px in from its top left, and the screenshot starts at the page's
    // corner, hence the shift. The icon lies in the button's last 30 px, which gives x 960 to 990
    // in the image.
    const auto iconArea = header->downloadButton.getBounds().translated (20, 20).removeFromRight (30);
    int greenPixels = 0;
    for (int y = iconArea.getY(); y < iconArea.getBottom(); ++y)
        for (int x = iconArea.getX(); x < iconArea.getRight(); ++x)
            greenPixels += near (juce::Colour (GUI_PluginHeader::checkGreen), shot.getPixelAt (x, y), 6) ? 1 : 0;
    // A lower limit and no exact count, because the edges of the mark are blended with the button.
    EXPECT_GT (greenPixels, 20) << "the check mark in green";

    header->setSize (400, GUI_PluginHeader::headerHeight);
    // The page does not follow its child's size, so it is set by hand: 400 and a margin of 20 on
    // either side.
    page->setSize (440, page->getHeight());
    ASSERT_TRUE (waitUntil ([this] { return ! header->arePicturesPending(); }));
    EXPECT_TRUE (savePageScreenshot ("plugin-header-narrow"));
}

// The whole way from the click to the fill: the button calls the header, the header calls the
// controller, the controller queues the download, and the manager's progress notifications come
// back to the button.
TEST_F (PluginHeaderTest, InstallButtonFillsDuringARealDownload)
{
    ProductTests::signInAsDemo (*login);
    // A fatal failure inside a helper ends just the helper, so the test has to check for it and
    // stop on its own.
    if (HasFatalFailure())
        return;
    standIn->realDownloads = true;
    standIn->selfUpdateGate.open();
    // Set before the click; otherwise the controller would note the call and queue nothing.
    controller->forwardDownloads = true;

    auto& p = addCorvane (Status::notInstalled);
    p.purchaseDate = daysAgo (10).toStdString();
    // Slow enough to be seen part of the way.
    ASSERT_TRUE (service.scriptFault ("/files/*/227757/*", "trickle=1500"));

    // Both headers on one page, as the gallery shows them.
    juce::Component both;
    // Both headers hang on this local component without being owned by it. When the test returns
    // it is destroyed before TearDown runs, and JUCE then detaches it from the page and its
    // children from it. The height is the queue header's 40, a gap of 10 and the family header.
    both.setSize (1000, 40 + GUI_PluginHeader::headerHeight + 10);
    queueHeader = std::make_unique<GUI_QueueHeader> (*manager, *formatter, *controller);
    queueHeader->setBounds (0, 0, 1000, 40);
    header->setTopLeftPosition (0, 50);
    both.addAndMakeVisible (*queueHeader);
    both.addAndMakeVisible (*header);
    header->update ({ 227757 });
    host (both);
    ASSERT_TRUE (waitUntil ([this] { return header->hasHeaderImage() && header->hasLogo(); }, 20000));

    TestSupport::clickThroughPeer (header->downloadButton);
    EXPECT_EQ (juce::StringArray ("download:227757"), controller->calls);
    // Checked at once: the click reaches queueDownload() before it returns, so there is nothing to
    // wait for.
    ASSERT_TRUE (manager->hasQueuedDownloads());
    ASSERT_TRUE (waitUntil (
        [this] { return header->downloadButton.progress > 0.3 && header->downloadButton.progress < 0.9; }, 60000))
        << header->downloadButton.progress;
    EXPECT_TRUE (queueHeader->progressBar.isVisible());
    EXPECT_TRUE (savePageScreenshot ("headers-during-download", 4000)) << "texts, bar and fill move meanwhile";

    // The fill grows with the product's completion.
    const auto image = snapshot (header->downloadButton, "plugin-header-install-progress");
    // The x where the fill ends. At a progress of 0.5 it is 76 of the 153 px, and the pixels
    // compared are at 73 and 79, in row 3 near the top edge. The limits of 1 and 152 keep both
    // inside the button.
    const auto filled = (int) (header->downloadButton.getWidth() * header->downloadButton.progress);
    EXPECT_GT (image.getPixelAt (juce::jmax (1, filled - 3), 3).getGreen(),
               image.getPixelAt (juce::jmin (152, filled + 3), 3).getGreen());

    manager->cancelAllDownloads (true);
    // The cancelled job is given time to leave the queue, so that TearDown does not take the
    // manager apart while the job is still in it.
    ASSERT_TRUE (waitUntil ([this] { return manager->getQueueSize() == 0; }, 20000));
}
