// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
/** Dims a disabled component by its alpha: 1 when it is enabled; 1 as well when a disabled Disabler among its
    parents already dims the whole subtree; otherwise the disabled alpha (0.5), times its own alphaFactor when the
    component is itself a Disabler. Message thread only. */
void applyDisabledAlpha (juce::Component& component);

/** A container that, once disabled, dims its whole subtree with its own alpha, so that the disabled widgets inside
    it are not dimmed twice. */
class Disabler : public juce::Component
{
public:
    Disabler() = default;

    /** Applies the disabled-alpha rule to this container whenever its own or a parent's enablement changes. */
    void enablementChanged() override { applyDisabledAlpha (*this); }

    float alphaFactor = 1.0f; ///< scales the disabled alpha of this container

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Disabler)
};
} // namespace Talvo
