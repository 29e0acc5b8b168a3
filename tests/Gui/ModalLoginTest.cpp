// SPDX-License-Identifier: GPL-3.0-or-later
// The sign-in dialog: its field checks, submitting by real clicks and keys, the busy state that keeps every input from
// the dialog and what lies beneath, the error box, revealing the password and saving the support file. Runs under its
// own Xvfb.
#include "Gui/ModalLogin.h"
#include "Core/DataUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/LoggingWindow.h"
#include "Gui/Icons.h"
#include "Gui/LookAndFeel.h"
#include "support/GuiTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Talvo;
using TestSupport::TestWindow;
using TestSupport::waitUntil;

namespace
{
// Each text goes both to the regex and to isValidEmail, and the two answers must agree. The
// pattern must match the whole text: one character or more, an @, one or more, a dot, then at
// least two. So "a@b..c" passes (domain "b", then ".c" after the dot) and "a@.cd" fails, because
// nothing is left for the dot once one character follows the @.
TEST (EmailCheck, GivesThePatternsAnswersInOnePass)
{
    const char* const texts[] = {
        "a@b.cd",       "a@b.c",    "@b.cd",    "ab.cd",    "a@.cd",
        "a@b..c",       "a@b@c.de", "a.b@c.de", "a@bc.d",   "aa@@b.cd",
        "@@b.cd",       "a@b.cd\n", "a\n@b.cd", "a@b.c\rd", "\xc3\xa4@\xc3\xb6.de",
        "a@b.\xc3\xbc", "",         "a@b.",     "x@y.zz.",  "name@example.com",
        " @ . ",        "a@b .cd",
    };
    // The pattern runs over the bytes of a std::string, so the single character after the dot in
    // "a@b.\xc3\xbc" counts as two and matches. isValidEmail has to count UTF-8 bytes too, or it
    // would disagree here. The dot does not match \n or \r, so a line break anywhere makes a text
    // invalid.
    const std::regex pattern (".+?@.+?\\..{2,}", std::regex::ECMAScript | std::regex::nosubs);
    for (const auto* text : texts)
    {
        SCOPED_TRACE (text);
        // Short texts are safe for the library's matcher: it is the reference here.
        EXPECT_EQ (std::regex_match (std::string (text), pattern),
                   ModalLogin::isValidEmail (juce::String::fromUTF8 (text)));
    }
    // Two fixed answers, independent of the regex, on either side of the minimum after the dot:
    // "cd" is enough, "c" is not.
    EXPECT_TRUE (ModalLogin::isValidEmail ("a@b.cd"));
    EXPECT_FALSE (ModalLogin::isValidEmail ("a@b.c"));
}

TEST (EmailCheck, AHundredThousandCharactersAnswerAtOnce)
{
    // The library's matcher recurses per character and overflows the stack on such an entry.
    const auto longName = juce::String::repeatedString ("a", 100000);
    // The long run is placed in turn before the @, in a text with no @ at all, in the domain and
    // after the dot. In the last one the closing newline alone makes the text invalid, so the
    // answer depends on its very end.
    EXPECT_TRUE (ModalLogin::isValidEmail (longName + "@b.cd"));
    EXPECT_FALSE (ModalLogin::isValidEmail (longName));
    EXPECT_TRUE (ModalLogin::isValidEmail ("a@" + longName + ".cd"));
    EXPECT_FALSE (ModalLogin::isValidEmail ("a@b.cd" + longName + "\n"));
}

/** A page beneath the dialog with a focusable button that counts its clicks and the keys reaching the page. */
struct Page : juce::Component
{
    Page()
    {
        setSize (1113, 1000);
        button.setBounds (20, 20, 120, 40);
        button.onClick = [this] { ++clicks; };
        addAndMakeVisible (button);
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff212a30));
        g.setColour (juce::Colour (0xff3a6ea5));
        for (int i = 0; i < 8; ++i)
            g.fillRect (60 + i * 130, 120, 90, 760);
    }
    // Returning true consumes the key, so it is counted once and goes no further up the component
    // tree.
    bool keyPressed (const juce::KeyPress&) override
    {
        ++keys;
        return true;
    }
    juce::TextButton button { "Beneath" };
    // No test resets these, so a zero at the end of the busy test's loop covers both of its
    // passes.
    int clicks = 0, keys = 0;
};

class SignInTest : public ::testing::Test
{
protected:
    SignInTest()
    {
        // EXPECT, not ASSERT: a fatal assertion returns from the function, which a constructor
        // does not allow. Real clicks need a window that is already mapped.
        EXPECT_TRUE (window.waitUntilMapped());
        login.setName ("Sign in");
        login.submitButton.setButtonText ("Sign in");
        login.submitButton.iconKey = IconKeys::loginSignUp;
        // The busy test looks for this text and the accent colour on the cover, so both are set
        // before anything submits.
        login.busyText = "Signing in...";
        login.accentColour = juce::Colour (0xff3a6ea5);
        // The handler just counts. It does not end the request, so after a submit the dialog stays
        // disabled until the test calls setEnabled (true).
        login.onSubmit = [this] { ++submits; };
    }
    ~SignInTest() override
    {
        // This runs before the members are destroyed, while page and window still exist. It also
        // runs for a test that has not shown the dialog, such as AccessibilityTitles, so hide has
        // to accept that state.
        login.hide();
        Logging::deleteInstance(); // a log window made by a test goes while JUCE's timer thread still runs
    }

    // Call this after show, because showing the dialog again empties the password field.
    void fill (const juce::String& email, const juce::String& password)
    {
        login.emailField.editor.setText (email);
        login.passwordField.editor.setText (password);
    }

    // The order matters: window takes page and lookAndFeel, so both are built before it.
    // Destruction runs backwards: login goes before the window and page it was shown on, and the
    // sandbox goes last.
    TestSupport::Sandbox sandbox;
    LookAndFeel lookAndFeel;
    Page page;
    TestWindow window { page, { 0, 0 }, &lookAndFeel };
    ModalLogin login { 1013 };
    int submits = 0;
};

TEST_F (SignInTest, FieldChecksShowTheirMessagesAndOnlyAValidFormSubmits)
{
    struct FormCase
    {
        const char* name;
        const char* email;
        const char* password;
        const char* error; // nullptr: submitted
    };
    // The e-mail is checked first: with both fields wrong, its message is the one shown. The
    // password cases sit on the limit, 7 characters being refused and 8 accepted.
    const FormCase cases[] = {
        { "both invalid: only the e-mail message", "nobody", "short", "You must enter a valid email address" },
        { "password of 7", "user@example.com", "1234567", "You must enter a valid password" },
        { "password of 8", "user@example.com", "12345678", nullptr },
    };
    login.show (page);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Undoes what an earlier case may have left, a busy dialog or a message, so the cases do
        // not depend on their order.
        login.setEnabled (true);
        login.setError ({});
        submits = 0;
        fill (c.email, c.password);
        TestSupport::clickThroughPeer (login.submitButton);
        EXPECT_EQ (c.error == nullptr ? 1 : 0, submits);
        EXPECT_EQ (c.error == nullptr, ! login.isEnabled()) << "busy exactly when submitted";
        // A null error becomes an empty juce::String, which is what the box still holds after a
        // submit, since the message was cleared at the start of the case.
        EXPECT_EQ (juce::String (c.error), login.errorBox.getText());
        EXPECT_EQ (c.error != nullptr, login.errorBox.isVisible());
    }
}

TEST_F (SignInTest, RealClickOrReturnSubmitsOnceAndWhileBusyNothingReachesAnything)
{
    for (const auto* way : { "click", "Return" })
    {
        SCOPED_TRACE (way);
        login.setEnabled (true);
        submits = 0;
        login.show (page);
        fill ("user@example.com", "correct horse");
        // Return goes to the focused component, so the focus is put inside the dialog first. The
        // click does not depend on it.
        ASSERT_TRUE (TestSupport::giveFocus (login.passwordField.editor));

        if (juce::String (way) == "click")
            ASSERT_TRUE (TestSupport::xdotoolClick (login.submitButton));
        else
            ASSERT_TRUE (TestSupport::xdotoolKey ("Return"));
        // The input travels through the X server and arrives later, so the count is awaited, not
        // read at once.
        ASSERT_TRUE (waitUntil ([&] { return submits == 1; }));
        EXPECT_FALSE (login.isEnabled());
        EXPECT_TRUE (login.busyCover.isVisible());
        EXPECT_TRUE (login.busyCover.isTimerRunning());
        EXPECT_EQ (login.busyText, login.busyCover.text);
        EXPECT_EQ (login.accentColour, login.busyCover.foregroundColour);
        // The focus the disabled dialog gave away went to nothing beneath the overlay.
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        // Passes when nothing has the focus, or when it is outside the page's children or inside
        // the overlay. It fails for a component such as the page's button, which could then be
        // pressed by key during the request.
        EXPECT_TRUE (focused == nullptr || ! page.isParentOf (focused) || login.wrapper.isParentOf (focused));

        // Busy: Return, typing and a click on the panel do nothing, and nothing reaches the page beneath.
        ASSERT_TRUE (TestSupport::xdotoolKey ("Return shift+Return x"));
        ASSERT_TRUE (TestSupport::xdotoolClick (login.submitButton));
        // Keeps the position of the latest press, not a count, because the position is what
        // identifies the final click.
        struct Counter : juce::MouseListener
        {
            void mouseDown (const juce::MouseEvent& e) override { lastAt = e.getScreenPosition(); }
            juce::Point<int> lastAt;
        } counter;
        juce::Desktop::getInstance().addGlobalMouseListener (&counter);
        ASSERT_TRUE (TestSupport::xdotoolClick (login.busyCover));
        // A disabled panel hears no clicks: a last one on the backdrop, which does, shows that all have arrived.
        const juce::Point<int> last (1100, 990);
        // The panel is 1013 wide and centred in 1113, so it spans x 50 to 1063. The point at x
        // 1100 is therefore on the backdrop, beside the panel.
        ASSERT_TRUE (TestSupport::xdotoolClick (login.wrapper, last));
        EXPECT_TRUE (waitUntil ([&] { return counter.lastAt == login.wrapper.localPointToGlobal (last); }))
            << "the last click arrived, so the others did too";
        // The desktop holds a pointer to counter, which ends with this pass of the loop, so it has
        // to be taken off first.
        juce::Desktop::getInstance().removeGlobalMouseListener (&counter);
        EXPECT_EQ (1, submits);
        EXPECT_EQ (0, page.keys);
        EXPECT_EQ (0, page.clicks);
        // The typed x would have shown up here had it reached the password field.
        EXPECT_EQ (juce::String ("correct horse"), login.passwordField.editor.getText());

        // The owner ends the request: the cover goes and its timer stops.
        login.setEnabled (true);
        EXPECT_FALSE (login.busyCover.isVisible());
        EXPECT_FALSE (login.busyCover.isTimerRunning());
        // Enabling the dialog picks the focus: the error box while an error is shown, otherwise
        // the password field if there is an e-mail.
        EXPECT_TRUE (login.passwordField.editor.hasKeyboardFocus (false)) << "an e-mail is there";
    }
}

TEST_F (SignInTest, ShiftReturnSubmitsToo)
{
    login.show (page);
    fill ("user@example.com", "correct horse");
    // At show there was no e-mail, so the focus went to the e-mail field, and fill does not ask
    // for it. The key is thus pressed without first moving to the password field.
    TestSupport::pressKeyThroughPeer (page,
                                      juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0));
    EXPECT_EQ (1, submits);
}

TEST_F (SignInTest, ErrorBoxGeometryAndTheFocusAfterwards)
{
    login.show (page);
    struct ErrorCase
    {
        const char* name;
        juce::String text;
    };
    const ErrorCase cases[] = { { "one line", "Wrong password" },
                                { "several lines",
                                  juce::String::repeatedString ("The service could not be reached. ", 12) } };
    int previousHeight = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        login.setError (c.text);
        const auto box = login.errorBox.getBounds();
        // The height is taken from the box itself, so this fixes its left, top and width: it
        // starts 40 px under the password field, which ends at 450.
        EXPECT_EQ (juce::Rectangle<int> (80, 490, 853, box.getHeight()), box);
        EXPECT_EQ ((int) login.errorBox.getTextBottom() + 4, box.getHeight());
        // Starting from 0, this demands a box that is not empty for one line and a taller one for
        // several.
        EXPECT_GT (box.getHeight(), previousHeight);
        previousHeight = box.getHeight();
        EXPECT_EQ (juce::Rectangle<int> (80, box.getBottom() + 10, 200, 30), login.saveLogButton.getBounds());
        EXPECT_TRUE (login.saveLogButton.isVisible());
        // An error adds the box's height plus 30 to the idle height of 580. A box 50 high gives
        // 660: box to 540, a gap of 10, then the save button from 550 to 580, with the submit
        // button below.
        EXPECT_EQ (box.getHeight() + 610, login.getHeight());
        EXPECT_EQ (page.getLocalBounds().getCentre(), login.getBounds().getCentre());
    }

    // Enabled again with an error shown: the focus lands on the error box.
    login.setEnabled (false);
    // Disabling first matters, since it is the change back to enabled that places the focus.
    login.setEnabled (true);
    EXPECT_TRUE (login.errorBox.hasKeyboardFocus (false));

    login.setError ({});
    EXPECT_EQ (580, login.getHeight());
    EXPECT_FALSE (login.errorBox.isVisible());
    EXPECT_FALSE (login.saveLogButton.isVisible());
    EXPECT_TRUE (login.errorBox.getBounds().isEmpty());
}

TEST_F (SignInTest, AnErrorOfAnyLengthKeepsEveryControlOnTheScreen)
{
    // The window's content (1113 x 1000) lies inside the screen: every control inside it is on the screen too.
    login.show (page);
    fill ("user@example.com", "secret123");
    const auto screen = page.getScreenBounds();
    // A precondition for the loop below: if the page itself reached past the displays, lying
    // inside it would prove nothing about being on the screen.
    ASSERT_TRUE (juce::Desktop::getInstance().getDisplays().getTotalBounds (true).contains (screen));
    const auto ellipsis = juce::String::charToString (0x2026);

    struct ErrorCase
    {
        const char* name;
        juce::String text;
        bool cut; // ends with an ellipsis
    };
    // The long texts differ in how they break: at blanks, with no blank at all, and at line ends.
    // The last two sit on the limit of five lines: six are cut, five are kept whole.
    const ErrorCase cases[] = {
        { "a hundred thousand characters of words", juce::String::repeatedString ("Service failure. ", 6250), true },
        { "a hundred thousand characters without a blank", juce::String::repeatedString ("x", 100000), true },
        { "twenty thousand lines", juce::String::repeatedString ("line\n", 20000), true },
        { "six short lines", "1\n2\n3\n4\n5\n6", true },
        { "five short lines", "1\n2\n3\n4\n5", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        login.setError (c.text);
        // The list type is spelled out because the addresses have different pointer types, from
        // which a plain braced list could not deduce one.
        for (auto* control : std::initializer_list<juce::Component*> { &login, &login.emailField, &login.passwordField,
                                                                       &login.revealButton, &login.submitButton,
                                                                       &login.errorBox, &login.saveLogButton })
        {
            EXPECT_TRUE (control->isShowing()) << control->getTitle();
            EXPECT_TRUE (screen.contains (control->getScreenBounds()))
                << control->getTitle() << " at " << control->getScreenBounds().toString();
        }
        EXPECT_EQ (c.cut, login.errorBox.getText().endsWith (ellipsis)) << login.errorBox.getText();
        // The box's own string is shortened, not just its drawing, so getText returns the cut
        // text.
        EXPECT_LE (login.errorBox.getText().length(), maximumShownTextLength);
        EXPECT_EQ (juce::Rectangle<int> (80, login.errorBox.getBottom() + 10, 200, 30),
                   login.saveLogButton.getBounds());
        EXPECT_EQ (login.errorBox.getHeight() + 610, login.getHeight());
    }

    // The longest as the screen shows it: five lines, the last ending with the ellipsis.
    login.setError (cases[0].text);
    const auto box = login.errorBox.getScreenBounds();
    juce::Image shot;
    // The box's colour must be there 3 px above its bottom edge and gone 3 px below it, which ties
    // the painted edge to the layout. Screenshots are repeated until that holds, as painting lags
    // behind setError.
    EXPECT_TRUE (waitUntil (
        [&]
        {
            shot = TestSupport::takeScreenshot ("sign_in_long_error");
            return shot.isValid() && shot.getPixelAt (box.getX() + 2, box.getBottom() - 3) == juce::Colour (0xffff3525)
                   && shot.getPixelAt (box.getX() + 2, box.getBottom() + 3) != juce::Colour (0xffff3525);
        },
        15000));
}

TEST_F (SignInTest, ShowingAgainClearsThePasswordKeepsTheEmailAndFocusesThePassword)
{
    login.show (page);
    EXPECT_TRUE (login.emailField.editor.hasKeyboardFocus (false)) << "no e-mail yet";
    fill ("user@example.com", "secret123");
    login.hide();
    login.show (page);
    EXPECT_EQ (juce::String ("user@example.com"), login.emailField.editor.getText());
    EXPECT_TRUE (login.passwordField.editor.isEmpty());
    EXPECT_TRUE (login.passwordField.editor.hasKeyboardFocus (false));
    // The fields leave 80 px on both sides: 80 + 853 + 80 = 1013. The submit button is centred,
    // 423 + 83 = 506, and ends at 544, which leaves 36 px below it in the idle height of 580.
    EXPECT_EQ (juce::Rectangle<int> (80, 300, 853, 50), login.emailField.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (80, 400, 853, 50), login.passwordField.getBounds());
    EXPECT_EQ (juce::Rectangle<int> (423, 509, 166, 35), login.submitButton.getBounds());
}

TEST_F (SignInTest, RevealShowsAndHidesThePasswordKeepingItAndTheFocus)
{
    login.show (page);
    fill ("user@example.com", "secret123");
    EXPECT_EQ ((juce::juce_wchar) 0x2022, login.passwordField.editor.getPasswordCharacter());
    // The rectangle is in the password field's coordinates: 803 + 50 = 853, the field's width.
    EXPECT_EQ (juce::Rectangle<int> (803, 0, 50, 50), login.revealButton.getBounds()) << "at the field's right end";

    struct RevealStep
    {
        bool shown;
        juce::juce_wchar character;
    };
    // A password character of 0 means plain text. The field starts with a bullet as its mask, but
    // hiding the password again sets '*', so the second step does not expect the initial
    // character.
    for (const auto step : { RevealStep { true, 0 }, RevealStep { false, '*' }, RevealStep { true, 0 } })
    {
        SCOPED_TRACE (step.shown);
        // The focus starts in the other field, so finding it in the password field afterwards
        // shows that the click moved it there.
        ASSERT_TRUE (TestSupport::giveFocus (login.emailField.editor));
        ASSERT_TRUE (TestSupport::xdotoolClick (login.revealButton));
        ASSERT_TRUE (waitUntil ([&] { return login.revealButton.getToggleState() == step.shown; }));
        EXPECT_EQ (step.character, login.passwordField.editor.getPasswordCharacter());
        EXPECT_EQ (juce::String ("secret123"), login.passwordField.editor.getText());
        // The caret stands behind the ninth and last character with nothing selected, so further
        // typing appends and does not replace the password.
        EXPECT_EQ (9, login.passwordField.editor.getCaretPosition());
        EXPECT_TRUE (login.passwordField.editor.getHighlightedRegion().isEmpty());
        EXPECT_TRUE (login.passwordField.editor.hasKeyboardFocus (false));
        EXPECT_FALSE (login.revealButton.hasKeyboardFocus (false));
    }
}

TEST_F (SignInTest, SaveLogWritesTheSupportFileOnTheDesktopAlsoWhenItWasMissing)
{
    getLogWindow (login).setName ("Talvo Lumora logging window");
    const auto desktop = KnownFolders::desktop();
    // The folder must be missing at the start, so that finding the file later shows that saving
    // created the folder as well.
    ASSERT_FALSE (desktop.exists());
    Logging::log ("a line before saving", 3);

    login.show (page);
    // The save button is visible only while an error is shown, so one is needed before the click.
    login.setError ("Wrong password");
    ASSERT_TRUE (TestSupport::xdotoolClick (login.saveLogButton));
    const auto file = desktop.getChildFile ("Talvo Lumora Support Info.txt");
    ASSERT_TRUE (waitUntil ([&] { return file.existsAsFile(); }));
    EXPECT_TRUE (file.loadFileAsString().contains ("a line before saving"));
    // Exactly one entry: saving leaves no second or temporary file beside the result.
    EXPECT_EQ (1, desktop.getNumberOfChildFiles (juce::File::findFilesAndDirectories));
}

TEST_F (SignInTest, AccessibilityTitles)
{
    // The fixture named the dialog "Sign in", yet its title stays "Login Dialog": the accessible
    // title does not follow the component's name. The dialog is not shown here, so the titles have
    // to be there from construction.
    EXPECT_EQ (juce::String ("Login Dialog"), login.getTitle());
    EXPECT_EQ (juce::String ("email"), login.emailField.editor.getTitle());
    EXPECT_EQ (juce::String ("password"), login.passwordField.editor.getTitle());
    EXPECT_EQ (juce::String ("Email"), login.emailField.editor.getName());
}

TEST_F (SignInTest, ScreenshotsIdleWithAnErrorAndBusy)
{
    login.show (page);
    fill ("user@example.com", "secret123");
    // Worked out anew on each call, because the panel is centred and moves when an error changes
    // its height.
    const auto panelPixel = [&]
    {
        // Left of the user icon, under the header: the panel's own colour once the dialog is on the screen.
        return login.localPointToGlobal (juce::Point<int> (40, 200));
    };
    // Takes screenshots under one name until ready accepts one, for up to 15 seconds, since the
    // screen shows a change only after it has been painted. The last one taken is returned even
    // when the wait fails.
    const auto shoot = [&] (const juce::String& name, std::function<bool (const juce::Image&)> ready)
    {
        juce::Image shot;
        EXPECT_TRUE (waitUntil (
            [&]
            {
                shot = TestSupport::takeScreenshot (name);
                return shot.isValid() && ready (shot);
            },
            15000))
            << name;
        return shot;
    };

    shoot ("sign_in_idle", [&] (const juce::Image& shot)
           { return shot.getPixelAt (panelPixel().x, panelPixel().y) == login.backgroundColour; });

    login.setError ("The e-mail address or the password is not correct. Check both and try again, or reset your "
                    "password on the web site.");
    // Read after setError, which lays the box out; before that its bounds are empty.
    const auto box = login.errorBox.getScreenBounds();
    shoot ("sign_in_error", [&] (const juce::Image& shot)
           { return shot.getPixelAt (box.getX() + 2, box.getCentreY()) == juce::Colour (0xffff3525); });

    login.setError ({});
    login.setEnabled (false);
    const auto coverColour = login.coverBackground;
    // The expected colour is the panel's with the translucent cover blended over it. The
    // comparison allows a small difference for rounding in the blend.
    shoot ("sign_in_busy",
           [&] (const juce::Image& shot) -> bool
           {
               const auto p = panelPixel();
               return TestSupport::near (login.backgroundColour.overlaidWith (coverColour), shot.getPixelAt (p.x, p.y));
           });
    // Ends the busy state, which also stops the cover's timer before the fixture is torn down.
    login.setEnabled (true);
}
} // namespace
