// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/Caret.h"

namespace Talvo
{
Caret::Caret (juce::Component* keyFocusOwner)
    : juce::CaretComponent (keyFocusOwner), owner (keyFocusOwner),
      blink (*this, keyFocusOwner != nullptr ? *keyFocusOwner : *this)
{
}

void Caret::setCaretPosition (const juce::Rectangle<int>& characterArea)
{
    // The editor calls this on every move of the caret and on every gain and loss of its focus. The base class's
    // version would start its own timer, which never stops: it is not called.
    const auto shown = shouldBeShown();
    setVisible (shown);
    setBounds (characterArea.withWidth (2));

    if (shown && owner != nullptr)
        blink.startTimer (blinkMs); // afresh: after a move the caret stays for a whole interval
    else
        blink.stopTimer();
}

bool Caret::shouldBeShown() const
{
    return owner == nullptr
           || (owner->hasKeyboardFocus (false) && ! owner->isCurrentlyBlockedByAnotherModalComponent());
}
} // namespace Talvo
