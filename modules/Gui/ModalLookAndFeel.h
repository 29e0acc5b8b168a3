// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
class Modal;

/** How a look-and-feel paints the in-window modal panels and their buttons, in the manner of JUCE's own
    look-and-feel method sets. Talvo::Modal knows it as Modal::LookAndFeelMethods; it is declared here, outside the
    modal, so that look-and-feels can implement it without the modal's whole header. Message thread only. */
class ModalLookAndFeelMethods
{
public:
    virtual ~ModalLookAndFeelMethods() = default;

    /** Paints the panel, its header and its title (the modal's component name). */
    virtual void drawModalBackground (juce::Graphics&, Modal&, float cornerRadius) = 0;

    /** Paints a button of a modal, with the icon of the key beside its text when the key is not empty. */
    virtual void drawDialogButton (juce::Graphics&, juce::Button&, bool highlighted, bool down,
                                   const juce::String& iconKey) = 0;
};
} // namespace Talvo
