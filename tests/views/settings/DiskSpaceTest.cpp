// SPDX-License-Identifier: GPL-3.0-or-later
// The disk-space bar on a drive of a fixed drive list: its segments, legend and tooltip for tiny, empty, overstated
// and unreadable figures, the order of the families, when it measures the volume, and a screenshot under Xvfb.
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include "Core/DataUtilities.h"
#include "views/GUI_LookAndFeel.h"
#include "views/Palette.h"
#include "views/settings/GUI_DiskSpace.h"

#include <gtest/gtest.h>

using TestSupport::near;

namespace
{
constexpr juce::int64 gigabyte = 1000000000;
constexpr juce::int64 terabyte = 1000 * gigabyte;

/** The settings page's background behind the bars, so that the translucent parts have something to lie on. */
class Backdrop : public juce::Component
{
public:
    void paint (juce::Graphics& g) override { g.fillAll (Palette::background); }
};

juce::Colour over (juce::Colour colour)
{
    return Palette::background.overlaidWith (colour);
}

const juce::Colour otherColour = over (Palette::text.withAlpha (0.33f));
const juce::Colour freeColour = over (Palette::text.withAlpha (0.07f));

juce::String sizeText (juce::int64 bytes)
{
    return Talvo::formatBytes (bytes, 1000, 1, true);
}
} // namespace

/** One drive, C:, whose size and free bytes the case sets through the drive list; bars measure a folder on it. */
class DiskSpaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());
        backdrop.setLookAndFeel (&lookAndFeel);
    }

    void TearDown() override
    {
        window.reset();
        backdrop.setLookAndFeel (nullptr);
    }

    /** Lists C: with the size and free bytes, and D: with its own when given. */
    void setDrive (juce::int64 size, juce::int64 free, std::optional<std::pair<juce::int64, juce::int64>> d = {})
    {
        const auto entry = [] (const juce::File& root, juce::int64 bytes, juce::int64 freeBytes)
        {
            return "{\"root\": " + juce::JSON::toString (root.getFullPathName()) + ", \"size\": " + juce::String (bytes)
                   + ", \"free\": " + juce::String (freeBytes) + "}";
        };
        auto text = "[" + entry (drive, size, free);
        if (d)
            text << ", " << entry (driveD, d->first, d->second);
        const auto list = sandbox.root().getChildFile ("drives.json");
        ASSERT_TRUE (list.replaceWithText (text + "]"));
        drives.reset(); // puts the variable back first, so that the new one is not undone
        drives = std::make_unique<TestSupport::ScopedEnvironment> ("LUMORA_DRIVES", list.getFullPathName());
    }

    /** A bar of the size on the backdrop, measuring C:, with the families' sizes in the order given. */
    GUI_DiskSpace& addBar (juce::Rectangle<int> bounds, const std::vector<std::pair<juce::String, juce::int64>>& sizes,
                           bool onD = false)
    {
        auto& bar = *bars.add (new GUI_DiskSpace());
        bar.setFolder (onD ? driveD.getChildFile ("Talvo") : folder);
        for (const auto& [family, bytes] : sizes)
            bar.setFamilySize (family, bytes);
        bar.setBounds (bounds);
        backdrop.addAndMakeVisible (bar);
        return bar;
    }

    /** The backdrop as painted now, a pixel per unit. */
    juce::Image paintBackdrop() { return backdrop.createComponentSnapshot (backdrop.getLocalBounds(), true, 1.0f); }

    TestSupport::Sandbox sandbox;
    const juce::File drive = sandbox.root().getChildFile ("C");
    const juce::File driveD = sandbox.root().getChildFile ("D");
    const juce::File folder = drive.getChildFile ("Talvo/Pellar library");
    std::unique_ptr<TestSupport::ScopedEnvironment> drives;
    GUI_LookAndFeel lookAndFeel;
    Backdrop backdrop;
    juce::OwnedArray<GUI_DiskSpace> bars;
    std::unique_ptr<TestSupport::TestWindow> window;
};

TEST_F (DiskSpaceTest, OneByteStillShowsAndNothingHidesOnlyInTheStrip)
{
    setDrive (terabyte, 500 * gigabyte);
    backdrop.setSize (600, 100);
    auto& tiny = addBar ({ 0, 0, 600, 40 }, { { "Pellar", 1 } });
    auto& empty = addBar ({ 0, 50, 600, 40 }, { { "Pellar", 0 } });
    const auto shot = paintBackdrop();

    // 1 byte of 1 TB rounds to nothing, yet gets 2 px; "Other" follows at once.
    const auto pellar = GUI_DiskSpace::colourForFamily ("Pellar");
    EXPECT_TRUE (near (pellar, shot.getPixelAt (0, 10)));
    EXPECT_TRUE (near (pellar, shot.getPixelAt (1, 10)));
    EXPECT_TRUE (near (otherColour, shot.getPixelAt (2, 10)));
    // The strip is the top 20 px, the legend the next 20: the first dot is the family's, the second "Other"'s.
    EXPECT_TRUE (near (Palette::background, shot.getPixelAt (300, 21)));
    EXPECT_TRUE (near (pellar, shot.getPixelAt (8, 30)));
    EXPECT_TRUE (tiny.getTooltip().startsWith ("Pellar: " + sizeText (1) + "\n"));

    // 0 bytes: no segment and no legend item, only its line in the tooltip.
    EXPECT_TRUE (near (otherColour, shot.getPixelAt (0, 60)));
    EXPECT_TRUE (near (otherColour, shot.getPixelAt (8, 80))) << "the first legend item is \"Other\"";
    EXPECT_EQ (empty.getTooltip(), "Pellar: " + sizeText (0) + "\nOther Files: " + sizeText (500 * gigabyte)
                                       + "\nFree Space: " + sizeText (500 * gigabyte));
}

TEST_F (DiskSpaceTest, FamiliesGoInCharacterCodeOrder)
{
    setDrive (terabyte, 500 * gigabyte);
    backdrop.setSize (1000, 40);
    // Given small key first: the capital B still comes first.
    auto& bar = addBar ({ 0, 0, 1000, 40 }, { { "apple", 100 * gigabyte }, { "Bravo", 200 * gigabyte } });
    const auto shot = paintBackdrop();

    const auto bravo = GUI_DiskSpace::colourForFamily ("Bravo"), apple = GUI_DiskSpace::colourForFamily ("apple");
    ASSERT_FALSE (near (bravo, apple, 10)) << "the two families need colours of their own";
    EXPECT_TRUE (near (apple, juce::Colour (0xff01e789))) << "a family beginning with a keeps the green";
    EXPECT_TRUE (near (bravo, shot.getPixelAt (10, 10)));
    EXPECT_TRUE (near (bravo, shot.getPixelAt (195, 10)));
    EXPECT_TRUE (near (apple, shot.getPixelAt (205, 10)));
    EXPECT_TRUE (near (otherColour, shot.getPixelAt (305, 10)));
    EXPECT_TRUE (near (freeColour, shot.getPixelAt (995, 10)));
    EXPECT_TRUE (near (bravo, shot.getPixelAt (8, 30)));

    EXPECT_EQ (bar.getTooltip(), "Bravo: 200 GB\napple: 100 GB\nOther Files: 200 GB\nFree Space: 500 GB");
}

TEST_F (DiskSpaceTest, SizesBeyondTheUsedSpaceLeaveOtherEmptyAndTheFamiliesWhole)
{
    // 500 GB used, 700 GB claimed: "Other" would be -200 GB.
    setDrive (terabyte, 500 * gigabyte);
    backdrop.setSize (1000, 40);
    auto& bar = addBar ({ 0, 0, 1000, 40 }, { { "Pellar", 700 * gigabyte } });
    const auto shot = paintBackdrop();

    const auto pellar = GUI_DiskSpace::colourForFamily ("Pellar");
    EXPECT_TRUE (near (pellar, shot.getPixelAt (10, 10)));
    EXPECT_TRUE (near (pellar, shot.getPixelAt (550, 10))) << "the free part was drawn over the family";
    EXPECT_TRUE (near (pellar, shot.getPixelAt (695, 10)));
    EXPECT_TRUE (near (freeColour, shot.getPixelAt (705, 10)));
    EXPECT_TRUE (near (freeColour, shot.getPixelAt (995, 10)));
    EXPECT_TRUE (bar.getTooltip().contains ("\nOther Files: " + sizeText (0) + "\n"));
}

TEST_F (DiskSpaceTest, AnUnreadableVolumeShowsOnlyTheFreePart)
{
    setDrive (0, 0);
    backdrop.setSize (600, 40);
    auto& bar = addBar ({ 0, 0, 600, 40 }, { { "Pellar", 100 * gigabyte } });
    const auto shot = paintBackdrop();

    for (const int x : { 3, 150, 596 })
        EXPECT_TRUE (near (freeColour, shot.getPixelAt (x, 10))) << x;
    for (const int x : { 8, 24 }) // no legend: there are no segments to name
        EXPECT_TRUE (near (Palette::background, shot.getPixelAt (x, 30))) << x;
    EXPECT_EQ (0, bar.getTotalBytes());
}

TEST_F (DiskSpaceTest, MeasuresOnlyAfterAChange)
{
    setDrive (terabyte, 500 * gigabyte);
    backdrop.setSize (600, 40);
    auto& bar = addBar ({ 0, 0, 600, 40 }, { { "Pellar", gigabyte } });

    // Before the first paint the tooltip measures for itself.
    EXPECT_TRUE (bar.getTooltip().endsWith ("Free Space: 500 GB"));

    setDrive (terabyte, 400 * gigabyte);
    (void) paintBackdrop();
    EXPECT_EQ (500 * gigabyte, bar.getFreeBytes()) << "a paint alone must not measure again";

    bar.setFamilySize ("Pellar", 2 * gigabyte);
    (void) paintBackdrop();
    EXPECT_EQ (400 * gigabyte, bar.getFreeBytes());
    EXPECT_TRUE (bar.getTooltip().endsWith ("Free Space: 400 GB"));

    // A folder on no drive of the list is measured on its own file system.
    bar.setFolder (juce::File::getSpecialLocation (juce::File::tempDirectory));
    (void) paintBackdrop();
    EXPECT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory).getVolumeTotalSize(), bar.getTotalBytes());
}

TEST_F (DiskSpaceTest, Screenshot)
{
    setDrive (terabyte, 200 * gigabyte, std::make_pair (terabyte, 4 * gigabyte));
    backdrop.setSize (640, 210);
    addBar ({ 20, 20, 600, 40 }, { { "Pellar", 300 * gigabyte }, { "Corvane", 150 * gigabyte }, { "Empty", 0 } });
    addBar ({ 20, 80, 600, 40 }, { { "Corvane", 900 * gigabyte } }, true); // D: nearly full: the free text squeezed
    addBar ({ 20, 140, 600, 40 }, { { "Pellar", 900 * gigabyte } });       // overstated: no "Other"

    window = std::make_unique<TestSupport::TestWindow> (backdrop, juce::Point<int> (0, 0), &lookAndFeel);
    ASSERT_TRUE (window->waitUntilMapped());
    juce::Image shot;
    const auto pellar = GUI_DiskSpace::colourForFamily ("Pellar"), corvane = GUI_DiskSpace::colourForFamily ("Corvane");
    ASSERT_TRUE (TestSupport::waitUntil (
        [&]
        {
            shot = TestSupport::takeScreenshot ("disk-space-screen");
            return shot.isValid() && near (corvane, shot.getPixelAt (30, 30))
                   && near (pellar, shot.getPixelAt (30, 150));
        },
        10000));
    TestSupport::saveArtefact (shot.getClippedImage ({ 0, 0, 640, 210 }), "disk-space");
}
