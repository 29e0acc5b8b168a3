// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/StartUpChain.h"

#include "Core/EmbeddedResources.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/SystemQueries.h"

// Runs the start-up steps as a chain of callbacks, each step calling the next when its answer
// arrives. The write-access check leads to the update check; no update, or one that failed to
// start, leads to loginUser(), which signs in or shows the agreement. An accepted agreement goes
// back to the update check, and loginUser() then finds the stored version equal. The constructor
// only keeps references, so the objects passed in must outlive the chain. Callbacks that carry the
// chain on hold a weak reference and do nothing once it is deleted.
StartUpChain::StartUpChain (DialogHost& hostToUse, juce::ActionBroadcaster& messagesToUse,
                            Talvo::JsonFile& settingsToUse, AutoUpdater& updater, Talvo::ServerLogin& login)
    : host (hostToUse), messages (messagesToUse), settings (settingsToUse), autoUpdater (updater), serverLogin (login)
{
}

StartUpChain::~StartUpChain()
{
    // A queued agreement must not be delivered to an object whose members are being destroyed.
    cancelPendingUpdate();
}

void StartUpChain::start()
{
    if (checkWriteAccess())
        checkForUpdates();
}

bool StartUpChain::checkWriteAccess()
{
    if (Talvo::canWriteToSharedFolder())
        return true;

    const auto folder = Talvo::KnownFolders::sharedDocuments().getChildFile ("Talvo").getFullPathName();
    Talvo::Logging::log ("No write access to public documents folder: " + folder, 4);
    host.showDialog ("Error",
                     "Talvo Lumora does not have write access to *{file}*.\n\nPlease fix file permissions and restart "
                     "Talvo Lumora.",
                     " Exit ", [] (int) { juce::JUCEApplicationBase::quit(); }, false, { { "file", folder } });
    return false;
}

void StartUpChain::checkForUpdates()
{
    Talvo::Logging::log ("Checking for updates of Talvo Lumora", 2);
    autoUpdater.checkForUpdatesAsync (
        [safe = juce::WeakReference<StartUpChain> (this)] (const juce::String& version)
        {
            if (safe == nullptr)
                return;
            if (version.isEmpty())
            {
                safe->loginUser();
                return;
            }
            safe->host.showDialog ("Update", "Talvo Lumora will now update to version " + version, " Continue",
                                   [safe, version] (int)
                                   {
                                       if (safe != nullptr)
                                           safe->installUpdates (version);
                                   });
        });
}

void StartUpChain::installUpdates (const juce::String& version)
{
    host.showDialog ("Update", "Updating to version " + version + "...", "");
    autoUpdater.updateNowAsync (
        [safe = juce::WeakReference<StartUpChain> (this)] (bool started)
        {
            // A started installer ends the chain here, without a sign-in.
            if (safe == nullptr || started)
                return;

            // This version keeps running: once the message is answered, or gives way to another, the start goes on.
            const auto goOn = [safe]
            {
                if (safe != nullptr)
                    safe->loginUser();
            };
            safe->host.showDialog (
                "Error", "Update has failed to download", "OK", [goOn] (int) { goOn(); }, false, {}, goOn);
        });
}

void StartUpChain::loginUser()
{
    // With nothing stored the setting reads as 0, which differs from the text's hash unless that
    // is itself 0, so a first start shows the agreement.
    if (eulaVersion() == settings.get ("/eula_version", 0))
    {
        signInWithCookies();
        return;
    }
    // The agreement opens from the message loop after the caller has returned, since this may run
    // inside another dialog's callback. Triggers repeated before then merge into one call.
    eulaPending = true;
    triggerAsyncUpdate();
}

void StartUpChain::signInWithCookies()
{
    const int id = serverLogin.loginWithCookies (
        [safe = juce::WeakReference<StartUpChain> (this)] (auto result)
        {
            if (safe != nullptr)
                safe->handleCookieReply (result);
        });
    // An id of -1 is taken to mean that no request is on its way, so the login page is asked for
    // now instead of waiting for a reply.
    if (id == -1)
        messages.sendActionMessage ("show_login");
}

void StartUpChain::handleCookieReply (const Talvo::DownloadManager::DownloadResult& result)
{
    // Both tests are needed: a transfer can succeed and still carry a refusal, which shows up as
    // the login's last error.
    messages.sendActionMessage (result.ok && serverLogin.getLastError().empty() ? "load_data" : "show_login");
}

void StartUpChain::handleAsyncUpdate()
{
    if (! eulaPending)
        return;
    eulaPending = false;
    showEulaDialog();
}

juce::String StartUpChain::eulaText()
{
    return juce::String::fromUTF8 (EmbeddedResources::eula_md, EmbeddedResources::eula_mdSize);
}

int StartUpChain::eulaVersion()
{
    // The hash depends on the characters alone, so it stays the same between starts, and an edit
    // to the text, even to its spacing, asks for acceptance again.
    return eulaText().hashCode();
}

void StartUpChain::showEulaDialog()
{
    auto& area = host.getDialogComponent();
    agreementViewer.setTitle ("End User License Agreement");
    // In an area of 1600 by 900 the viewer gets 1200 by 500, and the tick box below 800 by 25.
    // onLayout repeats the same sums.
    agreementViewer.setSize (area.getWidth() - 400, area.getHeight() - 400);
    agreementViewer.setText (eulaText());
    agreementViewer.setStyle (host.documentStyle());

    // The tick box is reused when the agreement is asked again, so an earlier tick is cleared
    // first.
    acceptToggle.setToggleState (false, juce::dontSendNotification);
    acceptToggle.setButtonText ("I accept the terms in the License Agreement");
    acceptToggle.setSize (area.getWidth() - 800, 25);

    // The spacer is released into the request, so this method no longer deletes it; the viewer and
    // the tick box are members and stay owned by the chain.
    auto spacer = std::make_unique<juce::Component>();
    spacer->setSize (25, 25);

    DialogHost::DialogRequest request;
    request.title = "EULA";
    request.captions = " Decline | Proceed ";
    request.borderX = request.borderY = 50;
    request.addComponent (&agreementViewer, true);
    request.addComponent (spacer.release(), false);
    request.addComponent (&acceptToggle, true);
    request.onLayout = [this, &area]
    {
        agreementViewer.setSize (area.getWidth() - 400, area.getHeight() - 400);
        acceptToggle.setSize (area.getWidth() - 800, 25);
    };
    request.callback = [safe = juce::WeakReference<StartUpChain> (this)] (int index)
    {
        if (safe == nullptr)
            return;
        auto& self = *safe;

        // Indexes follow the captions from 0, so 1 is "Proceed". Any other index takes the last
        // branch and quits.
        if (index == 1 && self.acceptToggle.getToggleState())
        {
            // Set before the update check, because loginUser() compares this value and would
            // otherwise show the agreement again.
            self.settings.set ("/eula_version", eulaVersion());
            self.settings.saveInBackground(); // the window goes on at once; a failure is logged
            // The chain goes on where the agreement stopped it: the update check, whose answer signs in once.
            self.checkForUpdates();
        }
        else if (index == 1)
        {
            // The delay lets this callback return before the next dialog is shown.
            juce::Timer::callAfterDelay (50,
                                         [safe]
                                         {
                                             if (safe != nullptr)
                                                 safe->showEulaError();
                                         });
        }
        else
        {
            juce::JUCEApplicationBase::quit();
        }
    };
    host.showDialog (std::move (request));
}

void StartUpChain::showEulaError()
{
    // Whatever the answer, the agreement comes back, so the two dialogs alternate until the tick
    // is set or the user declines.
    host.showDialog ("EULA", "You must accept the EULA to continue", " OK ",
                     [safe = juce::WeakReference<StartUpChain> (this)] (int)
                     {
                         juce::Timer::callAfterDelay (50,
                                                      [safe]
                                                      {
                                                          if (safe != nullptr)
                                                              safe->showEulaDialog();
                                                      });
                     });
}
