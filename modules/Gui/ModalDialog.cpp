// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/ModalDialog.h"

#include "Core/Logging.h"
#include "Gui/LookAndFeel.h"

namespace Talvo
{
void ModalDialog::DialogButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lf->drawDialogButton (g, *this, highlighted, down, iconKey);
}

ModalDialog::ModalDialog()
{
    dialogButtons[0].setSize (0, 35); // the row's height
    for (int i = 0; i < (int) dialogButtons.size(); ++i)
        dialogButtons[(size_t) i].onClick = [this, i] { clickButton (i); };
}

ModalDialog::ModalDialog (const juce::String& t, const juce::String& m, const juce::StringArray& captions)
    : ModalDialog()
{
    setContent (t, m, captions, {});
}

ModalDialog::~ModalDialog()
{
    // Only the owned ones: a kept component may have gone before the dialog (a member of an owner that is being
    // destroyed), and one still here leaves with the dialog's children anyway.
    for (auto& [component, owned] : customComponents)
        if (owned)
            delete component;
}

void ModalDialog::clickButton (int index)
{
    // A copy: the callback may replace or clear the stored one while it runs.
    if (auto callback = resultCallback)
        callback (index);
}

void ModalDialog::setContent (const juce::String& t, const juce::String& m, const juce::StringArray& captions,
                              std::function<void (int)> callback)
{
    title = t.trim();
    message = m.trim();
    buttonTexts.clear();
    for (const auto& caption : captions)
    {
        if (buttonTexts.size() == (int) dialogButtons.size())
        {
            Logging::log ("Dialog \"" + title + "\": more than four buttons; \"" + caption.trim() + "\" left out", 3);
            continue;
        }
        buttonTexts.add (caption.trim());
    }
    resultCallback = std::move (callback);
    setTitle (title + " " + message);
}

void ModalDialog::show (juce::Component& parentComponent, std::function<void (int)> callback)
{
    resultCallback = [this, callback = std::move (callback)] (int index)
    {
        hide();
        // Cleared before the call, so that a callback that shows the dialog again keeps its new callback. The
        // running function is a copy (see clickButton), so clearing the stored one does not end it.
        resultCallback = nullptr;
        if (callback)
            callback (index);
    };
    show (parentComponent);
}

void ModalDialog::show (juce::Component& parentComponent)
{
    setName (title);
    setDescription (message);
    if (parent != nullptr && parent != &parentComponent)
        parent->removeComponentListener (this); // shown on another parent before: it no longer follows that one
    parent = &parentComponent;
    setLookAndFeel (&parentComponent.getLookAndFeel());
    layout();
    Modal::show (parentComponent);

    for (auto& [component, owned] : customComponents)
    {
        if (component->getWantsKeyboardFocus())
        {
            component->grabKeyboardFocus();
            break;
        }
    }
}

void ModalDialog::hide()
{
    Modal::hide();
    setLookAndFeel (nullptr);
}

void ModalDialog::setBorders (int x, int y)
{
    borderX = x;
    borderY = y;
}

void ModalDialog::addCustomComponent (juce::Component* component, bool callerKeepsOwnership)
{
    customComponents.emplace_back (component, ! callerKeepsOwnership);
    addAndMakeVisible (component);
}

juce::ComboBox* ModalDialog::addComboBox (const juce::String& name, const juce::StringArray& items, int width,
                                          int height)
{
    auto* box = new juce::ComboBox (name);
    box->addItemList (items, 1);
    box->setSelectedItemIndex (0, juce::dontSendNotification);
    box->setSize (width, height);
    addCustomComponent (box, false);
    return box;
}

juce::ComboBox* ModalDialog::getComboBox (const juce::String& name) const
{
    for (const auto& [component, owned] : customComponents)
        if (auto* box = dynamic_cast<juce::ComboBox*> (component); box != nullptr && box->getName() == name)
            return box;
    return nullptr;
}

juce::Component* ModalDialog::addSpacer (int height)
{
    auto* spacer = new juce::Component();
    spacer->setSize (268, height);
    addCustomComponent (spacer, false);
    return spacer;
}

void ModalDialog::removeCustomComponent (juce::Component* component)
{
    for (auto it = customComponents.rbegin(); it != customComponents.rend(); ++it)
    {
        if (it->first != component)
            continue;

        const auto owned = it->second;
        customComponents.erase (std::next (it).base());
        takeOff (component, owned);
        return;
    }
}

void ModalDialog::clearCustomComponents()
{
    auto entries = std::move (customComponents);
    customComponents.clear();
    for (auto& [component, owned] : entries)
        takeOff (component, owned);
}

void ModalDialog::takeOff (juce::Component* component, bool owned)
{
    // Hidden, not only removed: a component animates while it is visible (JUCE's progress bar runs its timer from
    // visibilityChanged), and one the caller keeps would otherwise tick on for the rest of the session. A listed
    // component that is no longer a child has been destroyed by its owner already (a member of an owner that goes
    // before the dialog's host): it is only compared, never touched.
    if (getIndexOfChildComponent (component) >= 0)
    {
        component->setVisible (false);
        removeChildComponent (component);
    }
    if (owned)
        delete component;
}

juce::StringArray ModalDialog::tokeniseMessage (const juce::String& text)
{
    return juce::StringArray::fromTokens (text, "*", "\"");
}

juce::Rectangle<int> ModalDialog::messageSize() const
{
    if (message.isEmpty())
        return {};
    return { (int) messageLayout.getWidth(), shownMessageHeight };
}

void ModalDialog::layout()
{
    if (onLayout)
        onLayout();

    buttons.clear();
    removeAllChildren();

    for (auto& [component, owned] : customComponents)
        addAndMakeVisible (component);

    for (int i = 0; i < buttonTexts.size(); ++i)
    {
        auto& button = dialogButtons[(size_t) i];
        button.setButtonText (buttonTexts[i]);
        button.setEnabled (true);
        addAndMakeVisible (button);
        buttons.add (&button);
    }

    setName (title);

    const auto hasButtons = ! buttonTexts.isEmpty();
    const auto parentWidth = parent != nullptr ? parent->getWidth() : 0;
    const auto parentHeight = parent != nullptr ? parent->getHeight() : 0;
    messageLayout = {};

    if (message.isNotEmpty())
    {
        juce::AttributedString text;
        text.setJustification (juce::Justification::left);
        text.setWordWrap (juce::AttributedString::byWord);
        const auto font = getLookAndFeel().getPopupMenuFont().withHeight (28.0f);
        const auto tokens = tokeniseMessage (message);
        for (int i = 0; i < tokens.size(); ++i)
            text.append (tokens[i], font, juce::Colour (i % 2 == 0 ? plainTextColour : accentTextColour));

        // Never below zero: a parent smaller than the borders would otherwise ask for a negative layout.
        const auto maxWidth = juce::jmax (0, parentWidth - 4 * borderX);
        const auto maxHeight = juce::jmax (0, parentHeight - 4 * borderY - (hasButtons ? 75 : 40));
        messageLayout.createLayout (text, (float) maxWidth, (float) maxHeight);

        // A message taller than the room is cut after the last whole line that fits, so the dialog stays inside its
        // parent and its buttons on screen, whatever the text.
        shownMessageHeight = 0;
        for (int i = 0; i < messageLayout.getNumLines(); ++i)
        {
            const auto bottom = (int) std::ceil (messageLayout.getLine (i).getLineBoundsY().getEnd());
            if (bottom > maxHeight && i > 0)
                break;
            shownMessageHeight = bottom;
        }
        shownMessageHeight = juce::jmin (shownMessageHeight, (int) messageLayout.getHeight());
    }

    int widest = 0, totalHeight = 0;
    for (const auto& [component, owned] : customComponents)
    {
        widest = juce::jmax (widest, component->getWidth());
        totalHeight += component->getHeight();
    }

    const auto block = messageSize();
    setSize (2 * borderX + juce::jmax (block.getWidth(), widest),
             2 * borderY + block.getHeight() + totalHeight + (hasButtons ? 95 : 60));
}

void ModalDialog::resized()
{
    Modal::resized();

    auto top = borderY + 40;
    auto remaining = juce::jmax (0, getHeight() - top);

    if (message.isNotEmpty())
    {
        const auto t = juce::jmin (messageSize().getHeight() + 40, remaining);
        top += t;
        remaining -= t;
    }

    for (auto& [component, owned] : customComponents)
    {
        const auto w = component->getWidth();
        const auto h = component->getHeight();
        const auto s = juce::jmin (remaining, h);
        component->setTopLeftPosition ((getWidth() - w) / 2, top + (s - h) / 2);
        top += s;
        remaining -= s;
    }
}

void ModalDialog::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lf->drawModalBackground (g, *this, 6.0f);

    if (message.isEmpty())
        return;

    const auto block = messageSize();
    const auto x = (float) borderX + (float) (juce::jmax (0, getWidth() - 2 * borderX) - block.getWidth()) * 0.5f;
    const auto h = juce::jmax (0, juce::jmax (0, juce::jmax (0, getHeight() - 40) - (buttonTexts.isEmpty() ? 0 : 35))
                                      - 2 * borderY);
    const juce::Rectangle<float> area { x, (float) (borderY + 40), (float) block.getWidth(), (float) h };
    g.reduceClipRegion (area.withHeight ((float) block.getHeight()).getSmallestIntegerContainer());
    messageLayout.draw (g, area);
}

bool ModalDialog::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::returnKey
        && key.getModifiers().withoutMouseButtons() == juce::ModifierKeys() && ! buttonTexts.isEmpty())
    {
        dialogButtons[(size_t) buttonTexts.size() - 1].triggerClick();
        return true;
    }

    // A dialog with one answer gives it whichever way the user dismisses it.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && buttonTexts.size() == 1)
    {
        dialogButtons[0].triggerClick();
        return true;
    }
    return false;
}

void ModalDialog::componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized)
{
    Modal::componentMovedOrResized (component, wasMoved, wasResized);

    juce::Component::SafePointer<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
    layout();
    centreOnWrapper();
    if (auto* c = focused.getComponent(); c != nullptr && c->isShowing())
        c->grabKeyboardFocus();
}
} // namespace Talvo
