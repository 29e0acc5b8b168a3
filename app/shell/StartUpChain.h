// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/JsonFile.h"
#include "Gui/MarkdownViewerComponent.h"
#include "Network/DownloadManager.h"
#include "Network/ServerLogin.h"
#include "products/update/AutoUpdater.h"
#include "views/control/DialogHost.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The steps between the first frame and the catalogue: the write-access check, the update check (and the update,
    when there is one), the licence agreement when its version is new, and the sign-in with the stored cookies. The
    chain ends by sending "load_data" (signed in) or "show_login" through the broadcaster; its dialogs go to the
    host. The main component holds it and starts it once. Message thread only. */
class StartUpChain : private juce::AsyncUpdater
{
public:
    StartUpChain (DialogHost& host, juce::ActionBroadcaster& messages, Talvo::JsonFile& settings,
                  AutoUpdater& autoUpdater, Talvo::ServerLogin& serverLogin);
    ~StartUpChain() override;

    /** The write-access check and, when it passes, the update check. */
    void start();

    /** False, with a dialog that quits, when the shared documents folder cannot be written. */
    bool checkWriteAccess();

    /** Asks for a newer version; without one, goes on to the sign-in. */
    void checkForUpdates();

    /** Downloads and starts the newer version's installer under a dialog without buttons; when it fails, says so
        and goes on to the sign-in. */
    void installUpdates (const juce::String& version);

    /** The cookie sign-in, after the agreement when its version is not the one accepted. */
    void loginUser();

    /** The agreement with its tick box: "Proceed" with the tick stores the version and goes on; without it, asks
        again; "Decline" quits. */
    void showEulaDialog();

    /** The agreement text and its version hash, as "/eula_version" stores it. */
    static juce::String eulaText();
    static int eulaVersion();

    /** The agreement's own parts, on the dialog only while the agreement shows. */
    Talvo::MarkdownViewerComponent agreementViewer { {} };
    juce::ToggleButton acceptToggle;

private:
    void handleAsyncUpdate() override;
    void showEulaError();
    void signInWithCookies();
    void handleCookieReply (const Talvo::DownloadManager::DownloadResult& result);

    DialogHost& host;
    juce::ActionBroadcaster& messages;
    Talvo::JsonFile& settings;
    AutoUpdater& autoUpdater;
    Talvo::ServerLogin& serverLogin;
    bool eulaPending = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (StartUpChain)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StartUpChain)
};
