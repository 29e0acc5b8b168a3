// SPDX-License-Identifier: GPL-3.0-or-later
// The modal dialog: its accented message, its size, its buttons pressed by real clicks and keys, its result callback
// (also when the dialog is shown again from inside it) and its custom components. Runs under its own Xvfb.
#include "Gui/ModalDialog.h"
#include "Core/Logging.h"
#include "Gui/LookAndFeel.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Talvo;
using TestSupport::TestWindow;
using TestSupport::waitUntil;

namespace
{
/** A window-sized page with a picture to blur, a focusable field, and a count of the keys that reach it. */
struct Page : juce::Component
{
    Page()
    {
        // Expected sizes below come from this one: a message may be at most 1113 less four borders
        // of 80 wide, which is 793.
        setSize (1113, 1000);
        // Below the picture, whose last row of tiles ends at 60 + 2 * 280 + 240 = 860.
        field.setBounds (40, 920, 300, 40);
        addAndMakeVisible (field);
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff212a30));
        for (int i = 0; i < 12; ++i)
        {
            g.setColour (juce::Colour::fromHSV ((float) i / 12.0f, 0.6f, 0.8f, 1.0f));
            // Four columns and three rows: tile 5 is in column 1 of row 1, at x = 40 + 270 = 310
            // and y = 60 + 280 = 340.
            g.fillRoundedRectangle ((float) (40 + (i % 4) * 270), (float) (60 + (i / 4) * 280), 240.0f, 240.0f, 12.0f);
        }
    }
    // Returns true to take the key, so a key the dialog lets through is counted here and goes no
    // further.
    bool keyPressed (const juce::KeyPress&) override
    {
        ++keys;
        return true;
    }
    juce::TextEditor field;
    int keys = 0;
};

// Gives each test a mapped window with the page in it and a dialog that has not been shown yet.
class DialogTest : public ::testing::Test
{
protected:
    // Real clicks and keys need the window on the X server, so the test body must not start before
    // it is mapped.
    DialogTest() { EXPECT_TRUE (window.waitUntilMapped()); }
    ~DialogTest() override
    {
        // Several tests have hidden the dialog already, so a second hide must do no harm. It comes
        // before the check because a dialog left open would still be listed.
        dialog.hide();
        EXPECT_TRUE (Modal::openModals.isEmpty());
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // dialog goes before the window, and the window before the page and the look and feel it was
    // given.
    LookAndFeel lookAndFeel;
    Page page;
    TestWindow window { page, { 0, 0 }, &lookAndFeel };
    ModalDialog dialog;
};

/** The message's glyphs drawn in the accent colour, and all of them. */
std::pair<int, int> accentedGlyphs (const juce::TextLayout& layout)
{
    // Counts per run, as a run has one colour. A run in neither the accent nor the plain colour
    // fails the test that called this helper.
    int accented = 0, all = 0;
    for (const auto& line : layout)
        for (const auto* run : line.runs)
        {
            all += run->glyphs.size();
            if (run->colour == juce::Colour (ModalDialog::accentTextColour))
                accented += run->glyphs.size();
            else
                EXPECT_EQ (juce::Colour (ModalDialog::plainTextColour), run->colour);
        }
    return { accented, all };
}

// The message is cut at its asterisks and the tokens at odd places are accented. A message that
// starts with an asterisk therefore begins with an empty token, which keeps "Strings" at place 1.
TEST_F (DialogTest, WordsBetweenAsterisksAreAccentedAndTheAsterisksNotDrawn)
{
    struct TokenCase
    {
        const char* message;
        juce::StringArray tokens;
        // Spaces are not counted: "open to the end" has 4 + 2 + 3 + 3 = 12.
        int accentedGlyphs;
    };
    const TokenCase cases[] = {
        { "Uninstall *Strings* now?", { "Uninstall ", "Strings", " now?" }, 7 },
        { "*Strings* is gone", { "", "Strings", " is gone" }, 7 },
        { "left *open to the end", { "left ", "open to the end" }, 12 }, // an odd count: the rest is accented
        { "say \"a*b\" *ok*", { "say \"a*b\" ", "ok", "" }, 2 },         // quoted asterisks do not cut
        { "no marks", { "no marks" }, 0 },
        { "**", { "", "", "" }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        EXPECT_EQ (c.tokens, ModalDialog::tokeniseMessage (c.message));
        dialog.setContent ("Title", c.message, { "OK" }, {});
        dialog.show (page);
        const auto [accented, all] = accentedGlyphs (dialog.getMessageLayout());
        EXPECT_EQ (c.accentedGlyphs, accented);
        // A layout may or may not keep glyphs for spaces, so the count is held between two bounds.
        // "Uninstall *Strings* now?" has 20 characters without spaces and 22 with them.
        EXPECT_GE (all, juce::String (c.message).removeCharacters ("* ").length()) << "no asterisk drawn, nothing lost";
        EXPECT_LE (all, juce::String (c.message).removeCharacters ("*").length());
        dialog.hide();
    }
}

// The expected width is two borders of 80 plus the wider of message and custom components. The
// expected height is the same two borders plus the message, the stacked components and the extra.
TEST_F (DialogTest, SizeFollowsMessageCaptionsAndCustomComponents)
{
    struct SizeCase
    {
        const char* name;
        const char* message;
        juce::StringArray captions;
        int comboWidth; // 0: none
        bool spacer;
        int extra; // below the message: 95 with buttons, 60 without
    };
    const SizeCase cases[] = {
        { "message and buttons", "Something happened.", { "OK" }, 0, false, 95 },
        { "no captions", "Something happened.", {}, 0, false, 60 },
        { "combo box wider than the message", "Pick", { "Cancel", "OK" }, 400, false, 95 },
        { "spacer widens a short message", "Hi", { "OK" }, 0, true, 95 },
        { "empty message", "", { "OK" }, 0, true, 95 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Custom components outlast hide and setContent, so those of the case before would add to
        // this one's size.
        dialog.clearCustomComponents();
        if (c.comboWidth > 0)
            dialog.addComboBox ("kind", { "a", "b" }, c.comboWidth, 30);
        if (c.spacer)
            dialog.addSpacer (20);
        dialog.setContent ("Title", c.message, c.captions, {});
        dialog.show (page);

        const auto& layout = dialog.getMessageLayout();
        // An empty message must add nothing, whatever its layout reports.
        const auto lw = juce::String (c.message).isEmpty() ? 0 : (int) layout.getWidth();
        const auto lh = juce::String (c.message).isEmpty() ? 0 : (int) layout.getHeight();
        // A spacer is 268 wide, and components are stacked, so their widths give a maximum while
        // their heights add up. The combo box case expects a width of 160 + 400 = 560 if the
        // message is narrower.
        const auto cw = juce::jmax (c.comboWidth, c.spacer ? 268 : 0);
        const auto ch = (c.comboWidth > 0 ? 30 : 0) + (c.spacer ? 20 : 0);
        EXPECT_EQ (160 + juce::jmax (lw, cw), dialog.getWidth());
        EXPECT_EQ (160 + lh + ch + c.extra, dialog.getHeight());
        EXPECT_EQ (page.getLocalBounds().getCentre(), dialog.getBounds().getCentre() + juce::Point<int> (0, 0))
            << "centred on the overlay";
        dialog.hide();
    }

    // A long message wraps inside the parent's width less four borders; an empty one afterwards adds nothing.
    dialog.clearCustomComponents();
    dialog.setContent ("Title", juce::String::repeatedString ("word ", 200), { "OK" }, {});
    dialog.show (page);
    // Four borders of 80 make 320, which leaves 793 pixels for the message.
    EXPECT_LE (dialog.getMessageLayout().getWidth(), 1113.0f - 320.0f);
    EXPECT_GT (dialog.getMessageLayout().getNumLines(), 3);
    dialog.hide();
    dialog.setContent ("Title", "", { "OK" }, {});
    dialog.show (page);
    // Nothing of the long message may remain: the borders and the row of buttons alone make 160 by
    // 255.
    EXPECT_EQ (juce::Rectangle<int> (160, 160 + 95), dialog.getLocalBounds());
    dialog.hide();

    // A parent smaller than four borders: the message gets no room, never a negative one.
    juce::Component small;
    // 200 - 320 = -120, so the room for the message has to be held at zero.
    small.setSize (200, 200);
    page.addAndMakeVisible (small);
    dialog.setContent ("Title", "Something happened.", { "OK" }, {});
    dialog.show (small);
    EXPECT_GE (dialog.getMessageLayout().getWidth(), 0.0f);
    EXPECT_GE (dialog.getWidth(), 160);
    // The small parent is destroyed at the end of this test, before the fixture hides the dialog,
    // so the dialog must leave it here.
    dialog.hide();
}

TEST_F (DialogTest, CaptionsAreTrimmedAndAtMostFour)
{
    TestSupport::Sandbox sandbox; // the log writes its file into it
    // The log is a single shared instance. Dropping it makes the next use open a new one inside
    // the sandbox, and the call at the end keeps that one from outliving the sandbox.
    Logging::deleteInstance();
    dialog.setContent ("  Title  ", "  Message \n", { " One ", "Two", "Three ", "Four", "Five" }, {});
    EXPECT_EQ (juce::String ("Title"), dialog.getTitle());
    EXPECT_EQ (juce::String ("Message"), dialog.getMessage());
    // The fifth caption is dropped when the content is set, before a button exists for it.
    EXPECT_EQ (juce::StringArray ({ "One", "Two", "Three", "Four" }), dialog.getButtonTexts());
    dialog.show (page);
    EXPECT_EQ (juce::String ("Title"), dialog.getName());
    EXPECT_EQ (4, dialog.getButtons().size());
    EXPECT_EQ (juce::String ("One"), dialog.getDialogButton (0).getButtonText());
    // The last of the captions that were kept is the default button, not the last one that was
    // passed in.
    EXPECT_TRUE ((bool) dialog.getDialogButton (3).getProperties()["defaultButton"]);

    const auto entries = Logging::getInstance()->getEntries();
    // Stops here if nothing was logged, as the checks below read the last entry.
    ASSERT_FALSE (entries.isEmpty());
    EXPECT_TRUE (entries.getLast().text.contains ("\"Five\" left out")) << entries.getLast().text;
    EXPECT_EQ (3, entries.getLast().level);
    Logging::deleteInstance();
}

TEST_F (DialogTest, RealClicksPassEachIndexWithTheDialogHiddenAndTheFocusBack)
{
    // The field must hold the focus before the dialog opens, or there would be nothing for it to
    // give back.
    ASSERT_TRUE (TestSupport::giveFocus (page.field));
    dialog.setContent ("Question", "Which *one*?", { "Zero", "One", "Two", "Three" }, {});

    for (int index = 0; index < 4; ++index)
    {
        SCOPED_TRACE (index);
        struct Seen
        {
            // Each field starts at the opposite of what is expected, so a value that was not
            // filled in fails its check.
            int index = -1;
            bool visible = true, shownOnParent = true, focusBack = false;
        } seen;
        // The state is recorded inside the callback because the order is what is tested: the
        // dialog hides, leaves its parent and returns the focus first, and only then reports the
        // index.
        dialog.show (page,
                     [&] (int i) {
                         seen = { i, dialog.isVisible(), dialog.getShownParent() != nullptr,
                                  page.field.hasKeyboardFocus (false) };
                     });
        ASSERT_TRUE (dialog.isShowing());
        // The click travels through the X server and arrives later, so the wait below has to let
        // messages run.
        ASSERT_TRUE (TestSupport::xdotoolClick (dialog.getDialogButton (index)));
        ASSERT_TRUE (waitUntil ([&] { return seen.index >= 0; }));
        EXPECT_EQ (index, seen.index);
        EXPECT_FALSE (seen.visible);
        EXPECT_FALSE (seen.shownOnParent);
        EXPECT_TRUE (seen.focusBack);
        // A callback given to show serves for one answer and is dropped, so each round passes a
        // new one.
        EXPECT_FALSE (dialog.hasResultCallback());
    }
}

TEST_F (DialogTest, ReturnPressesTheLastButtonAndEscapePassesOn)
{
    dialog.setContent ("Question", "Sure?", { "Cancel", "OK" }, {});
    int pressed = -1;
    dialog.show (page, [&] (int i) { pressed = i; });
    // With two buttons Escape has no clear answer, so it must press neither and reach the page.
    // The test with a single button expects the opposite.
    TestSupport::pressKeyThroughPeer (page, juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_EQ (1, page.keys) << "Escape goes on to the page";
    EXPECT_TRUE (dialog.isShowing());

    TestSupport::pressKeyThroughPeer (page,
                                      juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ (2, page.keys) << "Return with a modifier goes on to the page too";

    ASSERT_TRUE (TestSupport::xdotoolKey ("Return")); // a real key, to the focused dialog
    ASSERT_TRUE (waitUntil ([&] { return pressed >= 0; }));
    // Index 1 is "OK", the last caption.
    EXPECT_EQ (1, pressed);

    // Without captions, Return passes on too.
    dialog.setContent ("Note", "Nothing to press", {}, {});
    dialog.show (page, [&] (int i) { pressed = i; });
    TestSupport::pressKeyThroughPeer (page, juce::KeyPress (juce::KeyPress::returnKey));
    // Counts on from before: Escape, Shift+Return and this Return. The plain Return that pressed
    // "OK" was taken by the dialog and is not among them.
    EXPECT_EQ (3, page.keys);
}

TEST_F (DialogTest, ALongMessageIsCutAndItsOnlyButtonStaysOnScreenAndAnswersReturnAndEscape)
{
    // Sixty lines need more height than the page has, so the dialog must cut the message to keep
    // its button in view.
    juce::StringArray lines;
    for (int i = 1; i <= 60; ++i)
        lines.add ("Line " + juce::String (i) + " of what changed in this version");
    const auto message = "Talvo Lumora will now update to version " + lines.joinIntoString ("\n");

    const struct
    {
        const char* name;
        juce::String key; // for xdotool
    } cases[] = { { "return", "Return" }, { "escape", "Escape" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A single caption makes one button that is both first and last, so Return and Escape both
        // give index 0.
        dialog.setContent ("Update", message, { " Continue" }, {});
        int pressed = -1;
        dialog.show (page, [&] (int i) { pressed = i; });

        // The dialog's bounds are relative to its parent, so that parent's position is added to
        // compare them with the page.
        const auto dialogArea = dialog.getBoundsInParent().translated (dialog.getParentComponent()->getX(),
                                                                       dialog.getParentComponent()->getY());
        EXPECT_TRUE (page.getLocalBounds().contains (dialogArea)) << dialogArea.toString();
        // getLocalArea converts through all the parents in between, so the button's rectangle
        // comes out in page coordinates.
        const auto button =
            page.getLocalArea (&dialog.getDialogButton (0), dialog.getDialogButton (0).getLocalBounds());
        EXPECT_TRUE (page.getLocalBounds().contains (button)) << button.toString();
        EXPECT_TRUE (dialog.getDialogButton (0).isShowing());
        // The layout still holds the full text, so a whole dialog lower than it, borders and
        // button included, proves that the message was cut.
        EXPECT_LT (dialog.getHeight(), (int) dialog.getMessageLayout().getHeight()) << "the message was cut";
        TestSupport::saveScreenshot (juce::String ("dialog-long-message-") + c.name);

        ASSERT_TRUE (TestSupport::xdotoolKey (c.key)); // a real key, to the focused dialog
        ASSERT_TRUE (waitUntil ([&] { return pressed >= 0; }));
        EXPECT_EQ (0, pressed);
        EXPECT_EQ (0, page.keys);
    }
}

// The old callback has to be let go before it is called. Clearing it afterwards would wipe the one
// that the nested show has just set, and hiding afterwards would close the dialog that was shown
// again.
TEST_F (DialogTest, ShownAgainFromItsOwnCallbackKeepsTheNewCallback)
{
    dialog.setContent ("First", "first", { "A", "B" }, {});
    juce::Array<juce::String> calls;
    std::function<void (int)> second = [&] (int i) { calls.add ("second " + juce::String (i)); };
    dialog.show (page,
                 [&] (int i)
                 {
                     calls.add ("first " + juce::String (i));
                     dialog.setContent ("Second", "second", { "C", "D" }, {});
                     dialog.show (page, second);
                 });

    // Sent through the window's peer, so the press takes the usual path through JUCE's mouse
    // handling without moving the real pointer.
    TestSupport::clickThroughPeer (dialog.getDialogButton (0));
    ASSERT_TRUE (waitUntil ([&] { return calls.size() == 1; }));
    EXPECT_TRUE (dialog.isShowing()) << "shown again";
    EXPECT_TRUE (dialog.hasResultCallback()) << "its buttons work";
    EXPECT_EQ (juce::String ("Second"), dialog.getName());

    TestSupport::clickThroughPeer (dialog.getDialogButton (1));
    ASSERT_TRUE (waitUntil ([&] { return calls.size() == 2; }));
    // Each callback runs once, in order, with the index of the button pressed in its own round.
    EXPECT_EQ (juce::StringArray ({ "first 0", "second 1" }), juce::StringArray (calls));
    EXPECT_FALSE (dialog.isShowing());
}

// A callback given to setContent stays for further presses and does not close the dialog, unlike
// one given to show. Code that uses it has to call hide itself.
TEST_F (DialogTest, ASetContentCallbackLeavesTheDialogOpen)
{
    int pressed = -1;
    dialog.setContent ("Title", "text", { "OK" }, [&] (int i) { pressed = i; });
    dialog.show (page);
    TestSupport::clickThroughPeer (dialog.getDialogButton (0));
    ASSERT_TRUE (waitUntil ([&] { return pressed == 0; }));
    EXPECT_TRUE (dialog.isShowing());
    EXPECT_TRUE (dialog.hasResultCallback());
}

TEST_F (DialogTest, CustomComponentsComboBoxesAndSpacers)
{
    auto* box = dialog.addComboBox ("kind", { "first", "second", "third" }, 300, 30);
    // This button lives on the stack, so the flag passed below must leave its ownership here. The
    // combo box and the spacer belong to the dialog, which made them.
    juce::ToggleButton kept ("keep");
    kept.setSize (200, 30);
    dialog.addCustomComponent (&kept, true);
    auto* spacer = dialog.addSpacer (25);
    EXPECT_EQ (juce::Rectangle<int> (268, 25), spacer->getLocalBounds());

    EXPECT_EQ (box, dialog.getComboBox ("kind"));
    // Names are matched with their case.
    EXPECT_EQ (nullptr, dialog.getComboBox ("Kind"));
    // JUCE keeps id 0 for "nothing selected", so the ids start at 1 and the first choice is
    // selected from the start.
    EXPECT_EQ (1, box->getSelectedId());
    EXPECT_EQ (1, box->getItemId (0));
    EXPECT_EQ (3, box->getItemId (2));

    dialog.setContent ("Title", "Pick one", { "OK" }, {});
    dialog.show (page);
    EXPECT_TRUE (box->hasKeyboardFocus (true)) << "the first custom component that wants the focus";
    // Stacked under the message, centred.
    EXPECT_EQ ((dialog.getWidth() - 300) / 2, box->getX());
    // The components follow one another in the order they were added, with no gap.
    EXPECT_EQ (box->getBottom(), kept.getY());
    EXPECT_EQ (kept.getBottom(), spacer->getY());

    // Turns null when the component is deleted, which the raw pointer cannot show.
    juce::Component::SafePointer<juce::Component> watchSpacer (spacer);
    dialog.removeCustomComponent (spacer);
    EXPECT_EQ (nullptr, watchSpacer.getComponent()) << "an owned component is deleted";
    // The pointer now refers to a deleted object, so the dialog may compare its address with the
    // list but must not read through it.
    dialog.removeCustomComponent (spacer); // no longer listed: nothing happens
    dialog.removeCustomComponent (&kept);
    EXPECT_EQ (nullptr, kept.getParentComponent());
    // The combo box is deleted here, so box must not be used after this line.
    dialog.clearCustomComponents();
    EXPECT_EQ (nullptr, dialog.getComboBox ("kind"));
}

/** Whether JUCE's progress bar runs its animation timer, which it keeps to itself as a private base. */
bool ticks (juce::ProgressBar& bar)
{
    // Unlike a reinterpret_cast, this still moves the address to the Timer part of the object.
    return ((juce::Timer*) &bar)->isTimerRunning(); // NOLINT: a C-style cast is the one way to a private base
}

TEST_F (DialogTest, AComponentTakenOffStopsWhatItAnimates)
{
    // A progress bar the caller keeps, as a progress dialog does from one show to the next.
    const std::pair<const char*, std::function<void (ModalDialog&, juce::Component&)>> ways[] = {
        { "removed", [] (ModalDialog& d, juce::Component& c) { d.removeCustomComponent (&c); } },
        { "cleared", [] (ModalDialog& d, juce::Component&) { d.clearCustomComponents(); } },
    };
    for (const auto& [name, takeOff] : ways)
    {
        SCOPED_TRACE (name);
        double progress = 0.5;
        // The bar keeps a reference to progress, which is therefore declared first so that it
        // outlives the bar.
        juce::ProgressBar bar (progress);
        bar.setSize (400, 25);
        dialog.setContent ("Working", "Please wait", {}, {});
        dialog.addCustomComponent (&bar, true);
        dialog.show (page);
        EXPECT_TRUE (ticks (bar)) << "shown, the bar animates";

        dialog.hide();
        takeOff (dialog, bar);
        EXPECT_EQ (nullptr, bar.getParentComponent());
        EXPECT_FALSE (ticks (bar)) << "taken off, the bar would tick 33 times a second for the rest of the session";

        dialog.addCustomComponent (&bar, true);
        dialog.show (page);
        EXPECT_TRUE (ticks (bar)) << "put back on, it animates again";
        dialog.hide();
        // The bar ends with this round while the dialog lives on, so it has to be off the dialog's
        // list by then.
        dialog.removeCustomComponent (&bar);
    }

    // A kept component whose owner went first (a dialog host's member at the program's end) is not touched when
    // it is taken off.
    double progress = 0.5;
    auto gone = std::make_unique<juce::ProgressBar> (progress);
    dialog.addCustomComponent (gone.get(), true);
    dialog.show (page);
    // Hidden first, so the bar is destroyed while the dialog is closed but still has it as a
    // custom component.
    dialog.hide();
    // Kept to name the component in the last call, as gone itself is null after the reset.
    auto* const address = gone.get();
    gone.reset();
    dialog.removeCustomComponent (address);
}

TEST_F (DialogTest, ShownOnAnotherParentFollowsOnlyThatOne)
{
    juce::Component other;
    other.setBounds (0, 0, 900, 800);
    page.addAndMakeVisible (other);
    dialog.setContent ("Title", "text", { "OK" }, {});
    dialog.show (page);
    // Shown again without a hide in between, so the dialog has to leave the first parent by
    // itself.
    dialog.show (other);
    EXPECT_EQ (&other, dialog.wrapper.getParentComponent());
    int layouts = 0;
    // Set after both shows, so their own layouts are not counted.
    dialog.onLayout = [&] { ++layouts; };
    page.setSize (1000, 900); // the first parent's change reaches the dialog no more
    EXPECT_EQ (0, layouts);
    other.setSize (800, 700);
    // Exactly one: a second would mean that the dialog still listens twice.
    EXPECT_EQ (1, layouts);
    EXPECT_EQ (other.getLocalBounds(), dialog.wrapper.getBounds());
    // The other parent and the counter are locals that end with this test, so the dialog is hidden
    // while they still exist.
    dialog.hide();
    page.setSize (1113, 1000);
}

// The limit for the message drops from 1113 - 320 = 793 to 800 - 320 = 480, which has to narrow
// the dialog while it stays open.
TEST_F (DialogTest, FollowsItsParentsSize)
{
    dialog.setContent ("Title", juce::String::repeatedString ("word ", 200), { "OK" }, {});
    dialog.show (page);
    const auto before = dialog.getWidth();
    window.setSize (800, 700);
    page.setSize (800, 700);
    EXPECT_LT (dialog.getWidth(), before) << "laid out again for the narrower parent";
    // Half of 800 by 700, so the dialog was also centred again.
    EXPECT_EQ (juce::Point<int> (400, 350), dialog.getBounds().getCentre());
    EXPECT_EQ (page.getLocalBounds(), dialog.wrapper.getBounds());
}

TEST_F (DialogTest, ScreenshotOfFourButtonsWithAccentedWordsOverABlurredWindow)
{
    dialog.setContent ("Uninstall", "Do you really want to uninstall *Strings Library* and its *12* expansions?",
                       { "Cancel", "Keep files", "Later", "Uninstall" }, {});
    dialog.show (page, [] (int) {});
    dialog.getDialogButton (1).grabKeyboardFocus(); // one focused button, as after a Tab

    // The X server may show the panel before the buttons are painted: wait for a picture of both.
    const auto centre = dialog.getScreenBounds().getCentre();
    const auto last = dialog.getDialogButton (3).getScreenBounds();
    juce::Image shot;
    EXPECT_TRUE (waitUntil (
        [&]
        {
            // Held outside the lambda so that, on a timeout, the message below can name the
            // colours of the last picture taken.
            shot = TestSupport::takeScreenshot ("dialog_four_buttons");
            // Tests for a valid picture first. One point is on the panel, 150 pixels below its
            // top, the other 4 pixels inside the left edge of the last button, whose colour marks
            // it as the default. Screen positions serve as picture positions.
            return shot.isValid() && shot.getPixelAt (centre.x, dialog.getScreenY() + 150) == dialog.backgroundColour
                   && shot.getPixelAt (last.getX() + 4, last.getCentreY()) == juce::Colour (0xff1ab188);
        },
        15000))
        << "panel " << shot.getPixelAt (centre.x, dialog.getScreenY() + 150).toString() << ", default button "
        << shot.getPixelAt (last.getX() + 4, last.getCentreY()).toString();
}
} // namespace
