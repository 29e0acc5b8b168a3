// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/control/DialogHost.h"

#include "Gui/ModalDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The one message dialog of a dialog host and the requests that go to it, shown over the component it is given:
    each request shows from a posted call, a later request replaces an earlier one (whose onReplaced runs instead of
    its callback), and a request can be ended by its number. Message thread only. */
class MessageDialog
{
public:
    /** The dialog shows over the component, which must outlive this. */
    explicit MessageDialog (juce::Component& cover);

    /** Takes the shown request's components off the dialog, which lists them without owning them. */
    ~MessageDialog();

    /** What DialogHost::showDialog promises: the request shows from a posted call; a skipped one only calls back
        with the last index. Returns the request's number (0 for a skipped one). */
    int showDialog (DialogHost::DialogRequest request);

    /** Ends the dialog of a request: hides it when it shows, and drops its show when that is still on its way, so
        that a dialog without buttons never appears after its end. A dialog that a later one has replaced is gone
        already: the later one stays. The callback is dropped (onReplaced runs). */
    void hideDialog (int request);

    /** Ends the latest dialog, shown or still on its way. */
    void hideDialog() { hideDialog (latestDialog); }

    Talvo::ModalDialog& getDialog() { return dialog; }

private:
    using DialogRequest = DialogHost::DialogRequest;

    void presentDialog (int number, std::shared_ptr<DialogRequest> request);
    void answerDialog (int number, int index);
    /** Hides the shown dialog and takes its request's components off; returns the request. */
    std::shared_ptr<DialogRequest> endShownDialog();
    void takeOffDialog (const DialogRequest&);

    juce::Component& cover;
    Talvo::ModalDialog dialog;
    int latestDialog = 0; // the number of the newest request: an older one on its way is dropped
    int shownDialogNumber = 0;
    std::shared_ptr<DialogRequest> shownDialog; // until it is answered, hidden or replaced

    JUCE_DECLARE_WEAK_REFERENCEABLE (MessageDialog)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageDialog)
};
