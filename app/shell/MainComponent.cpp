// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/MainComponent.h"

#include "shell/ComponentDump.h"
#include "views/Palette.h"
#include "shell/RuntimeSettings.h"

#include "Core/EmbeddedResources.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/LoggingWindow.h"
#include "Core/SystemQueries.h"
#include "products/ProductActions.h"
#include "Gui/LookAndFeelWithFonts.h"

#include <chrono>
#include <cstdio>

namespace
{
// Holds what the main window shows: the sidebar on the left and, in one shared rectangle beside
// it, a page per product family, the queue page, the settings and the loading screen. Work reports
// come in as action strings, from the product manager and from this component itself, and
// actionListenerCallback() turns them into dialogs, login steps or a reload. A catalogue change
// arrives at productsChanged(), which rebuilds the pages and shows the selected one again. A
// choice in the sidebar goes through selectPage(), which may refuse it, to showPage(), which
// records the index and sets what is visible. Network replies hold a weak reference, so one that
// comes after the component's end does nothing.
const juce::String programName = "Talvo Lumora";

/** The message of a "permission_error:" string, which reads "permission_error:" + folder + ":" + message. The
    folder may hold colons of its own (a drive letter, or any in a folder name), so the message is found by its
    beginning rather than by counting colons. */
juce::String permissionErrorMessage (const juce::String& actionString)
{
    // For "permission_error:C:/Lib:Failed to download x" the rest is "C:/Lib:Failed to download
    // x", the beginning is found at 6, and the text from 7 on is shown; the drive's colon does no
    // harm.
    const auto rest = actionString.fromFirstOccurrenceOf ("permission_error:", false, false);
    const int start = rest.indexOf (":Failed to download");
    if (start >= 0)
        return rest.substring (start + 1);
    // A message with another beginning is taken from after the last colon: "/lib:Disk full" gives
    // "Disk full". Without a colon the whole rest is returned.
    return rest.fromLastOccurrenceOf (":", false, false);
}
} // namespace

//======================================================================================================================
MainComponent::MainComponent (Talvo::JsonFile& settingsToUse)
    : curlManager (Talvo::CurlManager::getInstance()), settings (settingsToUse),
      serverLogin (Talvo::applicationDataFolder(), "lumora", serviceRoot()), productManager (serverLogin, settings),
      progressFormatter (productManager), metadata (productManager, serverLogin), controller (*this, productManager),
      startUp (*this, *this, settings, autoUpdater, serverLogin),
      sidebar (settings, productManager, progressFormatter, [this] (int index) { return selectPage (index); }),
      settingsFrame (settings, controller, productManager)
{
    // Promises JUCE that nothing behind this component needs drawing, so paint() has to cover the
    // whole area.
    setOpaque (true);
    addAndMakeVisible (background);
    focusHighlighter.setAlpha (0.0f);

    // The component listens to itself as well: the user menu and the login reply send the same
    // strings as the product manager. JUCE delivers them later on the message thread, so the
    // sender has returned before the action runs.
    addActionListener (this);
    productManager.addActionListener (this);

    // The log itself, its folder included, is the application's: it made it first and deletes it last. Its window is
    // made on first use, by whichever path asks first, and takes this title then; the support-information file on
    // the Desktop is named after it.
    Talvo::Logging::getInstance()->creator = programName + " " + LUMORA_VERSION;
    Talvo::LoggingWindow::setWindowName (programName + " logging window");

    // Runs resized() at once, before any page exists, which is why queuePage is tested for null
    // there. The width is the same as MainWindow::contentWidth.
    setSize (1113, 1113);
    addAndMakeVisible (sidebar);
    addChildComponent (settingsFrame);

    loginDialog.accentColour = juce::Colour (0xffb5b7c4);
    loginDialog.coverBackground = juce::Colours::black.withAlpha (0.2f);
    loginDialog.setName ("Sign in to " + juce::String ("Talvo"));
    loginDialog.submitButton.iconKey = "inline:login-sign-up";
    loginDialog.submitButton.setButtonText ("Sign in");
    loginDialog.busyText = "Logging you in.\n\nPlease wait.";
    loginDialog.onSubmit = [this]
    {
        // The answer comes after this call has returned and may find the component deleted, hence
        // the weak reference; the outer lambda can hold a plain this because it is stored in the
        // component's own dialog.
        serverLogin.loginWithCredentials (loginDialog.emailField.editor.getText(),
                                          loginDialog.passwordField.editor.getText(), {},
                                          [safe = juce::WeakReference<MainComponent> (this)] (auto result)
                                          {
                                              if (safe != nullptr)
                                                  safe->handleLoginReply (result);
                                          });
    };

    addAndMakeVisible (avatar);
    avatar.setSize (49, 49);
    avatar.onClick = [this] { showUserMenu(); };

    startUp.start();

    // Milliseconds since 1970 as onCrashUploadFinished() stored them, or 0 when no upload has ever
    // been completed.
    const auto lastUpload = settings.get ("/lastCrashUpload", (juce::int64) 0);
    crashReporter.init ("lumora", programName, LUMORA_VERSION, Talvo::applicationDataFolder().getChildFile ("crashes"),
                        999999, serviceRoot() + "/crash/");
    crashReporter.startUpload (2000, juce::Time (lastUpload),
                               [safe = juce::WeakReference<MainComponent> (this)] (bool allUploaded, juce::Time newest)
                               {
                                   if (safe != nullptr)
                                       safe->onCrashUploadFinished (allUploaded, newest);
                               });

    // Called once by hand after registering, so that the queue page and the loading screen's state
    // exist before the first catalogue change is reported.
    productManager.addListener (this);
    addChildComponent (loadingScreen);
    productsChanged();
    avatar.toFront (false);

#if LUMORA_TEST_HOOKS
    // With the frames, a harness learns when the program took its click.
    Lumora::notePresses (*this);
    Lumora::holdMovesOnRequest (productManager);
#endif
}

MainComponent::~MainComponent()
{
    // Off the list before stop(), so that a catalogue change reported while the work ends cannot
    // rebuild pages in a component that is going.
    productManager.removeListener (this);
    productManager.stop();
    // Action messages posted during stop() are still waiting at this point; JUCE drops them on
    // delivery once the listener is no longer registered.
    productManager.removeActionListener (this);
    removeActionListener (this);
    historyRequest.reset();
}

// True for any queue that is not empty, whatever its entries are doing at the moment.
// LumoraApplication::systemRequestedQuit() decides by it whether to ask before quitting.
bool MainComponent::isDownloading() const
{
    return productManager.getQueueSize() > 0;
}

//======================================================================================================================
void MainComponent::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The same column width as in resized(); the two must change together, or the painted column
    // and the sidebar part. A window narrower than 168 is all column.
    const auto s = juce::jmin (168.0f, w);
    g.setColour (Palette::sidebar);
    g.fillRect (juce::Rectangle<float> (-1.0f, -1.0f, juce::jmax (0.0f, s + 2.0f), juce::jmax (0.0f, h + 2.0f)));
    g.setColour (Palette::background);
    // Drawn second on purpose: the column's rectangle reaches one pixel past its edge, from -1 to
    // 169 at full width, and this fill from 168 on covers the surplus.
    g.fillRect (juce::Rectangle<float> (s, 0.0f, w - s, h));

#if LUMORA_TEST_HOOKS
    // The start-up benchmark and the binary tests time exec to this moment on the same monotonic clock.
    if (! hasPainted)
    {
        hasPainted = true;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf ("lumora: first frame %lld\n",
                     (long long) std::chrono::duration_cast<std::chrono::nanoseconds> (now).count());
        // Output to a pipe is buffered, so without the flush a waiting reader would not see the
        // line yet.
        std::fflush (stdout);
    }
#endif
}

void MainComponent::paintOverChildren (juce::Graphics&)
{
#if LUMORA_TEST_HOOKS
    // Over the children: drawn also when the pages or a dialog cover the whole component, so every frame of the
    // window counts here.
    Lumora::noteFrame();

    // Raised in showPage() for the first family page that exists. As catalogueShown stays set, the
    // line is printed once per run.
    if (catalogueFrameDue)
    {
        catalogueFrameDue = false;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf ("lumora: catalogue frame %lld\n",
                     (long long) std::chrono::duration_cast<std::chrono::nanoseconds> (now).count());
        std::fflush (stdout);
    }
#endif
}

void MainComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    avatar.setTopLeftPosition (w - 56, 21);
    focusHighlighter.setBounds (getLocalBounds());
    const int s = juce::jmin (168, w);
    sidebar.setBounds (0, 0, s, h);
    // At 1113 by 1000 this is x 168, y 28, 931 wide and 958 high, which leaves 14 pixels free on
    // the right and below. The lower bound of 0 keeps a very small window from giving negative
    // sizes.
    const juce::Rectangle<int> pageArea (s, 28, juce::jmax (0, w - s - 14), juce::jmax (0, h - 42));
    // Hidden pages are laid out too, so that showPage() has nothing to do but switch visibility.
    for (auto* page : pages)
        page->setBounds (pageArea);
    if (queuePage != nullptr)
        queuePage->setBounds (pageArea);
    settingsFrame.setBounds (pageArea);
    loadingScreen.setBounds (pageArea);
}

//======================================================================================================================
int MainComponent::showDialog (DialogRequest request)
{
    // The number returned identifies the dialog: callers that open one without buttons keep it and
    // pass it to hideDialog() when the work ends.
    return messageDialog.showDialog (std::move (request));
}

bool MainComponent::shouldAsk (const char* settingsKey) const
{
    // A question without a key, null or empty, is asked every time; null is tested first because
    // the next test reads through the pointer. With a key the stored value decides, and a key that
    // was never stored counts as yes.
    return settingsKey == nullptr || *settingsKey == 0 || settings.get (settingsKey, true);
}

void MainComponent::errorOccurred (const juce::String& message)
{
    showDialog ("Error", message, "OK");
}

void MainComponent::taskStateChanged (Task task, State state, float value)
{
    // The window keeps painting while the system's prompt for rights is open, under a cover that says what it waits
    // for.
    if (task == Task::createLibraryFolders)
    {
        // Tasks may overlap, so starts are counted. With two of them the count goes 0, 1, 2 and
        // the cover is made at the first; the ends take it to 1 and then 0, where the cover goes.
        // An end without a start leaves the count at 0.
        if (state == State::started && elevationsAwaited++ == 0)
            elevationCover =
                std::make_unique<GUI_BusyCover> (*this, "Creating library folders: waiting for administrator rights.");
        else if (state == State::finished && elevationsAwaited > 0 && --elevationsAwaited == 0)
            elevationCover.reset();
        return;
    }
    if (task != Task::moveContentFolder)
        return;

    switch (state)
    {
        case State::started:
            moveDialog = showProgressDialog ("Move Content", "Moving content folder, please wait a moment.\n\n\n");
            break;
        case State::progress: progress = value; break;
        case State::finished: hideDialog (moveDialog); break;
    }
}

void MainComponent::actionListenerCallback (const juce::String& message)
{
    // The first matching test wins and an unknown message has no effect. Prefixed messages carry
    // their value behind the prefix: "install:start:Foo" shows "Installing Foo", and
    // "firstrun:status:0.25" sets progress to 0.25.
    if (message == "show_login")
        showLoginDialog();
    else if (message == "hide_login")
        loginDialog.hide();
    else if (message == "logout")
        logOut();
    else if (message == "load_data")
        loadAccountData();
    else if (message == ProductAction::catalogueFailed)
        catalogueFailed();
    else if (message.startsWith ("verifycontent:"))
    {
        // The dialog stands for every check queued since it showed: the last one's end takes it down.
        if (! productManager.isCheckingContentFolders())
            hideDialog (foldersDialog);
        // Brings the user to the settings after a failed check. Index -2 skips the folder test in
        // selectPage(), so this choice cannot be refused.
        if (message.contains ("fail:"))
            selectPage (-2);
    }
    else if (message.startsWith ("scroll:"))
    {
    }
    else if (message.startsWith ("permission_error:"))
        showDialog ("File Permission Error", permissionErrorMessage (message), "OK");
    else if (message.startsWith ("install:start:"))
        installDialog =
            showDialog ("Install", "Installing " + message.fromFirstOccurrenceOf ("install:start:", false, false), "");
    else if (message.startsWith ("install:finished"))
        hideDialog (installDialog);
    else if (message.startsWith ("fix:finished"))
        hideDialog (fixDialog);
    else if (message.startsWith ("fix:start"))
        fixDialog = showDialog ("File Permissions", "Fixing file permissions, please wait.", "");
    else if (message == "firstrun:start")
        firstRunDialog = showProgressDialog ("First Run", "Checking existing expansions, please wait a moment.\n\n\n");
    else if (message == "firstrun:end")
        endFirstRun();
    else if (message.startsWith ("firstrun:status:"))
        progress = message.fromLastOccurrenceOf (":", false, false).getDoubleValue();
}

void MainComponent::showLoginDialog()
{
    loginDialog.setEnabled (true);
    // The last user name is offered again while the password starts empty. The false keeps the
    // editors from reporting these changes as typing.
    loginDialog.emailField.editor.setText (juce::String::fromUTF8 (serverLogin.getUsername().c_str()), false);
    loginDialog.passwordField.editor.setText ({}, false);
    loginDialog.show (*this);
}

void MainComponent::logOut()
{
    serverLogin.logout();
    showDialog ("Logout", "Logout successful.", "Login again | Exit",
                [this] (int index)
                {
                    // Answers count the captions from the left: "Login again" is 0 and "Exit" is
                    // 1. The login dialog is asked for by message, so it opens after this dialog's
                    // callback has returned.
                    if (index == 1)
                        juce::JUCEApplicationBase::quit();
                    else if (index == 0)
                        sendActionMessage ("show_login");
                });
}

/** After a sign-in: the catalogue loaded afresh, and the account's avatar and name shown. */
void MainComponent::loadAccountData()
{
    // productsChanged() leaves this flag alone, so a retry has to clear it here, or the screen
    // would go on reporting the earlier failure.
    loadingScreen.failed = false;
    productManager.reset();
    productManager.stop();
    productManager.refreshProducts();
    avatar.loadAvatar (Talvo::applicationDataFolder().getChildFile ("avatar.png"));
    avatar.setTooltip ("Talvo account\n#" + juce::String::fromUTF8 (serverLogin.getUsername().c_str()) + "\n#"
                       + juce::SystemStats::getComputerName());
}

/** The catalogue could not be loaded: the loading screen stops saying it is on its way, and the user can ask again. */
void MainComponent::catalogueFailed()
{
    loadingScreen.failed = true;
    // productsChanged() shows the spinner again, unless the product manager reports that there are
    // no products.
    loadingScreen.spinner.setVisible (false);
    loadingScreen.repaint();
    // The index is ignored: whatever answer comes back starts the load again.
    showDialog ("Error", "The product catalog could not be loaded.", " Try again ",
                [this] (int) { loadAccountData(); });
}

/** A dialog without buttons that shows the progress value under its text until it is hidden. */
int MainComponent::showProgressDialog (const juce::String& title, const juce::String& text)
{
    // One value serves both the folder move and the first-run check, so it is set back before the
    // bar appears; otherwise the bar would open at the point where the previous task ended.
    progress = 0;
    progressBar.setSize (400, 25);
    DialogRequest request;
    request.title = title;
    request.text = text;
    request.addComponent (&progressBar, true);
    return showDialog (std::move (request));
}

void MainComponent::endFirstRun()
{
    hideDialog (firstRunDialog);
    // Automatic updates are scheduled from here so that they do not start while the first-run
    // check is still reading existing expansions.
    productManager.scheduleAutoUpdates();
}

void MainComponent::productsChanged()
{
    // Pages are dropped and made again in the order of getFamilies(), because a page's position
    // here, the family's position there and the sidebar's entry index have to be the same number.
    pages.clear();

    queuePage = std::make_unique<GUI_ContentArea> (productManager, progressFormatter, controller, metadata, "");
    queuePage->setQueueMode (true);
    queuePage->filterMode = product::FilterMode::inProgress;
    queuePage->updateItems();
    queuePage->sortMode = 4; // queue position
    queuePage->updateItems();
    addChildComponent (*queuePage);

    for (const auto& family : productManager.getFamilies())
        addChildComponent (pages.add (
            std::make_unique<GUI_ContentArea> (productManager, progressFormatter, controller, metadata, family)));
    // The new pages have no bounds yet, and as the component's own size has not changed JUCE would
    // not lay them out by itself.
    resized();
    // Children added later lie above earlier ones, so the avatar has to be raised over the new
    // pages.
    avatar.toFront (false);
    if (elevationCover != nullptr)
        elevationCover->toFront (false); // over the pages just made
    checkPaths();

    loadingScreen.noProducts = productManager.noProducts;
    loadingScreen.spinner.setVisible (! productManager.noProducts);
    loadingScreen.repaint();

    // A rebuilt page is hidden until it is selected; the page that was shown stays shown.
    if (selectedPage.has_value())
        showPage (*selectedPage);
}

bool MainComponent::selectPage (int index)
{
    // The test applies when the user leaves the settings, and it covers every family, not just the
    // chosen one. Going from -2 to 0 while any family lacks a usable folder shows the error and
    // returns false, so the sidebar keeps its highlight and stores nothing.
    if (index != -2 && settingsFrame.isVisible())
    {
        for (const auto& family : productManager.getFamilies())
        {
            if (! productManager.isFamilyFolderUsable (family))
            {
                errorOccurred ("Please set a valid library folder for " + family);
                return false;
            }
        }
    }
    // Compared before showPage() overwrites selectedPage. Before the first selection the optional
    // is empty and differs from any index, so that selection counts as a change.
    const bool changed = selectedPage != index;
    showPage (index);
    return changed;
}

// Applies an index without the folder test of selectPage(). productsChanged() relies on this: a
// refusal there would leave the rebuilt pages hidden.
void MainComponent::showPage (int index)
{
    selectedPage = index;
    // Negative indexes match no family page, so for the queue (-1) and the settings (-2) this loop
    // hides them all.
    for (int i = 0; i < pages.size(); ++i)
        pages.getUnchecked (i)->setVisible (i == index);
    if (queuePage != nullptr)
        queuePage->setVisible (index == -1);
    settingsFrame.setVisible (index == -2);
    // A family index may have no page yet, for instance 0 before the catalogue has loaded. The
    // array's checked access then gives null rather than failing, and the loading screen stands in
    // for the page.
    loadingScreen.setVisible (index >= 0 && pages[index] == nullptr);
    // Moves the highlight without calling back into selectPage(), so there is no loop between the
    // two.
    sidebar.pageShown (index);

#if LUMORA_TEST_HOOKS
    // The start-up benchmark times exec to the first frame that shows the catalogue.
    if (index >= 0 && pages[index] != nullptr && ! catalogueShown)
    {
        catalogueShown = catalogueFrameDue = true;
        repaint();
    }
#endif
}

void MainComponent::checkPaths()
{
    const auto check = productManager.checkContentDrives();
    if (! check.ok)
    {
        // The answer comes after this method has returned, so the affected families are copied
        // into the callback. "Quit" is 0 and "Reset" is 1.
        showDialog ("Setup",
                    "Content drive not available. Please reconnect external drive and restart or reset to default "
                    "location?",
                    " Quit | Reset ",
                    [this, families = check.families] (int index)
                    {
                        if (index == 1)
                        {
                            // Resets just the families the drive check named; the library folders
                            // of the others stay as the user set them.
                            settingsFrame.resetFamilyFolders (families);
                            settingsFrame.productsChanged();
                        }
                        else if (index == 0)
                        {
                            juce::JUCEApplicationBase::quit();
                        }
                    });
    }
    else if (! productManager.createContentFolders())
    {
        // False means that the folders are not ready yet. This dialog has no button; a
        // "verifycontent:" message takes it down once no check is left running.
        foldersDialog = showDialog ("Setup", "Creating library folders", "");
    }
}

void MainComponent::askUserToQuit()
{
    showDialog ("Quit", "Downloads are currently in progress. Would you like to cancel and exit?", " Continue | Exit ",
                [this] (int index)
                {
                    // "Continue" is 0, and any answer other than "Exit" leaves the downloads
                    // running.
                    if (index != 1)
                        return;
                    productManager.cancelAllDownloads (false);
                    // Unlike logOut(), this does not quit directly: after the cancellation the
                    // quit is left to the product manager.
                    productManager.queueQuit();
                });
}

void MainComponent::onCrashUploadFinished (bool allUploaded, juce::Time newest)
{
    // The stored time stays as it was when an upload failed, so the next start hands the same time
    // to startUpload() again.
    if (! allUploaded)
        return;
    settings.set ("/lastCrashUpload", newest.toMilliseconds());
    settings.saveInBackground(); // the window may be busy drawing: it does not wait for the disk
}

//======================================================================================================================
Talvo::MarkdownViewerComponent::Style MainComponent::documentStyle()
{
    Talvo::MarkdownViewerComponent::Style style;
    style.textColour = juce::Colours::white;
    style.heading1Colour = juce::Colour (0xff57c6f6);
    style.heading2Colour = Palette::text.withAlpha (0.7f);
    style.heading3Colour = juce::Colours::white;
    style.ruleColour = Palette::text.withAlpha (0.5f);
    // Taken from the look-and-feel in use at the time of the call, so the style is built afresh
    // rather than kept.
    style.font = Talvo::getFont (getLookAndFeel(), 16.0f);
    style.textHeight = 18.0f;
    style.heading1Height = 30.0f;
    style.heading2Height = 16.0f;
    style.heading3Height = 16.0f;
    style.spaceAbove = { 0, 0, 5 };
    style.spaceBelow = { 0, 10, 5 };
    style.lineSpacing = 0.0f;
    style.cornerRadius = 8.0f;
    return style;
}

juce::String MainComponent::licensingText()
{
    // The length is passed along, so the embedded text need not end in a null character.
    return juce::String::fromUTF8 (EmbeddedResources::licensing_md, EmbeddedResources::licensing_mdSize);
}

void MainComponent::showLicensingInformation()
{
    // A window content of 1113 by 1000 gives a viewer of 713 by 600. The onLayout callback below
    // repeats the sum, so both have to change together.
    markdownViewer.setSize (getWidth() - 400, getHeight() - 400);
    markdownViewer.setText (licensingText());
    markdownViewer.setStyle (documentStyle());

    DialogRequest request;
    request.title = "Licensing Information";
    request.captions = " OK ";
    request.borderX = request.borderY = 50;
    request.addComponent (&markdownViewer, true);
    request.onLayout = [this] { markdownViewer.setSize (getWidth() - 400, getHeight() - 400); };
    showDialog (std::move (request));
}

juce::String MainComponent::shownHistory (const juce::MemoryBlock& body)
{
    if (body.getSize() <= maximumShownHistoryBytes)
        return body.toString();

    // Cut after the last whole line that fits, or else between two characters.
    const auto* data = static_cast<const char*> (body.getData());
    // Steps back to just behind a line break. If the limit were 8, "ab", a line break and
    // "cdefghi" would give an end of 3, and "ab" would be shown.
    auto end = maximumShownHistoryBytes;
    while (end > 0 && data[end - 1] != '\n')
        --end;
    // Without a line break the limit itself is the start. UTF-8 continuation bytes have 10 as
    // their top bits, so while the first byte left out is one, the cut would split a character.
    // With a limit of 8 and a two-byte character at 7 and 8, the end moves to 7. Reading data[end]
    // is within the block because the body is longer than the limit.
    if (end == 0)
        for (end = maximumShownHistoryBytes; end > 0 && (data[end] & 0xc0) == 0x80;)
            --end;

    Talvo::Logging::log ("Version history of " + juce::String ((juce::int64) body.getSize())
                             + " bytes shown up to byte " + juce::String ((juce::int64) end),
                         2);
    return juce::String::fromUTF8 (data, (int) end).trimEnd() + "\n\n---\nThe rest of the history is not shown here.";
}

void MainComponent::showVersionHistory()
{
    showVersionHistory ("lumora", LUMORA_VERSION, documentStyle());
}

void MainComponent::showVersionHistory (const juce::String& family, const juce::String& version,
                                        const Talvo::MarkdownViewerComponent::Style& style)
{
    const auto address = juce::URL (Lumora::historyRoot() + "/version/")
                             .withParameter ("family", family)
                             .withParameter ("version", version);

    // A slow host must not freeze the window: the request runs on a thread of its own and the dialog comes with
    // the answer. A newer request replaces one still running.
    historyRequest = std::make_unique<Talvo::AsyncDownload> (
        address,
        [safe = juce::WeakReference<MainComponent> (this), style] (Talvo::AsyncDownload* request,
                                                                   juce::MemoryBlock body, bool ok)
        {
            // A request that has since been replaced may still deliver its answer; comparing the
            // pointers lets just the current one open a dialog.
            if (safe == nullptr || safe->historyRequest.get() != request)
                return;

            // An error status is a failed request: its page is no version history.
            const auto status = request->getStatusCode();
            // Empty text stands for failure in showHistoryReply(), so a successful reply with an
            // empty body shows the connection error too.
            safe->showHistoryReply (ok && status >= 200 && status < 300 ? shownHistory (body) : juce::String(), style);

            // Not from inside its own completion: the request goes once this call has returned.
            juce::MessageManager::callAsync (
                [safe, request]
                {
                    // Tested again because a newer request may have taken this place between the
                    // posting and the running of this call; that one must not be deleted.
                    if (safe != nullptr && safe->historyRequest.get() == request)
                        safe->historyRequest.reset();
                });
        },
        0, true);
}

void MainComponent::showHistoryReply (const juce::String& text, const Talvo::MarkdownViewerComponent::Style& style)
{
    auto* top = getTopLevelComponent();

    // The dialog object outlives its closing and stays until the next reply, so an earlier one is
    // taken off the screen before it is replaced.
    if (historyDialog != nullptr)
        historyDialog->hide();
    historyDialog = std::make_unique<Talvo::ModalDialog>();

    // The callbacks stored in the dialog use this plain pointer to it; they cannot outlast what it
    // points to.
    auto* shown = historyDialog.get();
    const auto onAnswer = [shown] (int) { shown->hide(); };
    if (text.isNotEmpty())
    {
        auto* viewer = new Talvo::MarkdownViewerComponent ({});
        viewer->setSize (top->getWidth() - 400, top->getHeight() - 400);
        viewer->setStyle (style);
        viewer->setText (text);

        shown->setContent ("Version History", {}, { "OK" }, onAnswer);
        shown->setBorders (50, 50);
        shown->clearCustomComponents();
        shown->addCustomComponent (viewer, false);
        shown->addSpacer (5);
        shown->onLayout = [viewer, top] { viewer->setSize (top->getWidth() - 400, top->getHeight() - 400); };
    }
    else
    {
        shown->setContent ("Error", "Can not connect to *" + juce::String (webDomain) + "*.", { "OK" }, onAnswer);
    }
    shown->show (*this);
}

//======================================================================================================================
//======================================================================================================================
void MainComponent::handleLoginReply (const Talvo::DownloadManager::DownloadResult& result)
{
    // Both are needed: the transfer can succeed while the server turns the sign-in down, which
    // shows in the last error.
    if (result.ok && serverLogin.getLastError().empty())
    {
        sendActionMessage ("hide_login");
        sendActionMessage ("load_data");
        return;
    }

    // The server's own reason goes first; the general connection text is for failures that left
    // none.
    auto text = juce::String::fromUTF8 (serverLogin.getLastError().c_str());
    if (text.isEmpty())
        text = "Unable to connect to " + juce::String (webDomain);

    // The address stays in its field, so that another attempt needs just the password.
    loginDialog.passwordField.editor.setText ({}, true);
    loginDialog.setError (text);
    loginDialog.setEnabled (true);
}

Talvo::LoggingWindow& MainComponent::getLogWindow()
{
    // Made once the window is on the screen: a log window made while the main window is still being built ends
    // up mapped (an empty black window) although it counts as hidden.
    auto& window = Talvo::getLogWindow (*this);
    // Remembered so that createUserMenu() can tell whether the window is visible without creating
    // it.
    logWindow = &window;
    return window;
}

juce::PopupMenu MainComponent::createUserMenu()
{
    juce::PopupMenu menu;
    // Reloads the whole catalogue and the account data, just as after a sign-in.
    menu.addItem ("Check for updates", [this] { sendActionMessage ("load_data"); });
    menu.addItem ("Show version history", [this] { showVersionHistory(); });
    // The tick shows whether the window is visible now; until getLogWindow() has run the pointer
    // is null and the entry is unticked.
    menu.addItem ("Show log window", true, logWindow != nullptr && logWindow->isVisible(),
                  [this]
                  {
                      auto& window = getLogWindow();
                      window.setVisible (! window.isVisible());
                  });
    menu.addSeparator();
    menu.addItem ("Show Licensing Information", [this] { showLicensingInformation(); });
    menu.addSeparator();
    menu.addItem ("Log out", [this] { sendActionMessage ("logout"); });
    return menu;
}

void MainComponent::showUserMenu()
{
    // The call returns while the menu is still open. When it closes, the avatar button is put back
    // to its normal state, provided it still exists.
    createUserMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&avatar),
                                    [safe = juce::Component::SafePointer<GUI_Avatar> (&avatar)] (int)
                                    {
                                        if (safe != nullptr)
                                            safe->setState (juce::Button::buttonNormal);
                                    });
}
