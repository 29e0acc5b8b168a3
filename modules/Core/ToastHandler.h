// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/native/ToastService.h"

namespace Talvo
{
/** The application's desktop toasts: shows a two-line toast, remembers the ids of the toasts it showed while they
    are on the screen, and takes them all away at shutdown.

    showToast and hideAllToasts belong to the message thread. Without a session bus or a notification service
    nothing is shown and nothing fails. */
class ToastHandler : public ToastEventHandler
{
public:
    /** Shows a toast with the title as its first line and the message as its second. Before the first toast it
        names the process (application id "Talvo." + applicationName + "." + applicationName + "." + the build
        date as YYYYMMDD) and keeps its desktop entry; while that fails, each call tries again. Reports nothing. */
    static void showToast (const juce::String& applicationName, const juce::String& title, const juce::String& message);

    /** Takes away every toast this process has shown, and forgets them. Does nothing before the first toast. */
    static void hideAllToasts();

    /** The ids of the toasts shown and not dismissed since the last hideAllToasts, in showing order; -1 stands
        for a toast the service could not take. */
    static juce::Array<juce::int64> getShownToastIds();

    /** Forgets this toast's id, whatever the reason. Any thread. */
    void toastDismissed (int reason) override;

    void toastActionActivated (int) override {}
    void toastActivated() override {}
    void toastFailed() override {}

private:
    juce::int64 id = 0;
    bool hasId = false;        // the id above is the one the service gave
    bool wasDismissed = false; // dismissed before the id was known: it must not be listed
};
} // namespace Talvo
