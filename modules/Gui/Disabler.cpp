// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/Disabler.h"
#include "Gui/LookAndFeel.h"

namespace Talvo
{
void applyDisabledAlpha (juce::Component& component)
{
    const auto* lookAndFeel = dynamic_cast<const LookAndFeel*> (&component.getLookAndFeel());
    const auto disabledAlpha = lookAndFeel != nullptr ? lookAndFeel->disabledAlpha : 0.5f;

    if (component.isEnabled())
    {
        component.setAlpha (1.0f);
        return;
    }

    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
    {
        if (dynamic_cast<Disabler*> (parent) != nullptr && ! parent->isEnabled())
        {
            component.setAlpha (1.0f);
            return;
        }
    }

    const auto* disabler = dynamic_cast<Disabler*> (&component);
    component.setAlpha (disabledAlpha * (disabler != nullptr ? disabler->alphaFactor : 1.0f));
}
} // namespace Talvo
