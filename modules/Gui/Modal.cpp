// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/Modal.h"

#include "Core/LoggingWindow.h"
#include "Gui/ImageEffects.h"
#include "Gui/LookAndFeel.h"

namespace Talvo
{
juce::Array<Modal*> Modal::openModals;

namespace
{
    const juce::Colour panelTint = juce::Colour (48, 48, 56).withAlpha (0.5f);

    /** Keeps the keys of a window that shows a modal with its top-most modal. A modal shown while its window is not
        the active one cannot take the focus then; when the window becomes active, the focus goes to whatever the
        window picks, behind the overlay, and the modal would never hear Return or Escape. Registered while any
        modal is open. */
    class ModalFocusKeeper : public juce::FocusChangeListener
    {
    public:
        void follow (bool anyOpen)
        {
            if (anyOpen == registered)
                return;
            registered = anyOpen;
            if (anyOpen)
                juce::Desktop::getInstance().addFocusChangeListener (this);
            else
                juce::Desktop::getInstance().removeFocusChangeListener (this);
        }

        void globalFocusChanged (juce::Component* focused) override
        {
            if (focused == nullptr)
                return;

            for (int i = Modal::openModals.size(); --i >= 0;)
            {
                auto* modal = Modal::openModals.getUnchecked (i);
                if (! modal->isShowing() || modal->getTopLevelComponent() != focused->getTopLevelComponent())
                    continue;
                if (modal != focused && ! modal->isParentOf (focused))
                    modal->grabInitialFocus();
                return;
            }
        }

    private:
        bool registered = false;
    };

    ModalFocusKeeper focusKeeper;
} // namespace

void Modal::ModalWrapper::takeSnapshot (juce::Component& parentComponent)
{
    if (tint.isOpaque())
        return;

    // Modals are children of their wrappers, so other open modals' overlays stay and show, blurred, in the picture.
    juce::Array<juce::Component*> hidden;
    for (auto* child : parentComponent.getChildren())
    {
        if (child->isVisible() && dynamic_cast<Modal*> (child) != nullptr)
        {
            child->setVisible (false);
            hidden.add (child);
        }
    }

    const auto wasVisible = isVisible();
    setVisible (false);
    // A wide blur loses every detail finer than its radius: the picture is taken at half size and blurred with half
    // the radius, which looks the same once stretched over the overlay and takes a quarter of the time (a blur of a
    // whole window at full size costs most of a frame budget on every show).
    const auto halfSize = blurRadius >= 8;
    snapshot =
        parentComponent.getLocalBounds().isEmpty()
            ? juce::Image()
            : parentComponent.createComponentSnapshot (parentComponent.getLocalBounds(), true, halfSize ? 0.5f : 1.0f);
    setVisible (wasVisible);

    for (auto* child : hidden)
        child->setVisible (true);

    if (! snapshot.isValid())
        return;

    ++snapshotGeneration;
    gin::stackBlurImage (snapshot, (juce::uint32) juce::jmax (0, halfSize ? blurRadius / 2 : blurRadius));

    if (! tint.isTransparent())
        juce::Graphics (snapshot).fillAll (tint);
}

void Modal::ModalWrapper::paint (juce::Graphics& g)
{
    updateBackdrop();
    if (backdrop.image.isValid())
        g.drawImageAt (backdrop.image, 0, 0);
}

void Modal::ModalWrapper::releaseImages()
{
    snapshot = {};
    backdrop = {};
    ++snapshotGeneration;
}

void Modal::ModalWrapper::updateBackdrop()
{
    const auto r = shadowRadius;
    const auto panel = owner.getBounds();
    const auto area = getLocalBounds();

    if (backdrop.image.isValid() && backdrop.area == area && backdrop.snapshotGeneration == snapshotGeneration
        && backdrop.tint == tint && backdrop.panel == panel && backdrop.shadowColour == shadowColour
        && shadow.size == panel.withZeroOrigin() && shadow.radius == r && shadow.offset == shadowOffset
        && shadow.corner == cornerRadius)
        return;

    backdrop = {};
    if (area.isEmpty())
        return;

    backdrop.image = juce::Image (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
    backdrop.area = area;
    backdrop.snapshotGeneration = snapshotGeneration;
    backdrop.tint = tint;
    backdrop.panel = panel;
    backdrop.shadowColour = shadowColour;
    juce::Graphics g (backdrop.image);

    if (tint.isOpaque())
        g.fillAll (tint);
    else if (snapshot.isValid())
    {
        // The picture is blurred far wider than a pixel: stretched without interpolation it looks no different, and
        // interpolating a whole window's worth of pixels would be most of a show's cost.
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImage (snapshot, area.toFloat(), juce::RectanglePlacement::stretchToFit, false);
    }

    const auto w = panel.getWidth() + 4 * r;
    const auto h = panel.getHeight() + 4 * r;
    if (w < 3 || h < 3)
        return;

    if (shadow.size != panel.withZeroOrigin() || shadow.radius != r || shadow.offset != shadowOffset
        || shadow.corner != cornerRadius)
    {
        shadow.image = juce::Image (juce::Image::SingleChannel, w, h, true);
        {
            juce::Graphics mask (shadow.image);
            mask.setColour (juce::Colours::white);
            // The panel's shape lands 2r in from the image's edges, moved by the offset.
            mask.fillRoundedRectangle (juce::Rectangle<float> ((float) (shadowOffset.x + 2 * r),
                                                               (float) (shadowOffset.y + 2 * r),
                                                               (float) panel.getWidth(), (float) panel.getHeight()),
                                       cornerRadius);
        }
        gin::stackBlurImage (shadow.image, (juce::uint32) juce::jmax (0, r));
        shadow.size = panel.withZeroOrigin();
        shadow.radius = r;
        shadow.offset = shadowOffset;
        shadow.corner = cornerRadius;
    }

    g.setColour (shadowColour);
    g.drawImageAt (shadow.image, panel.getX() - 2 * r, panel.getY() - 2 * r, true);
}

Modal::Modal()
{
    getProperties().set ("enableFocusHighlighter", false);
    setWantsKeyboardFocus (true);
    wrapper.addAndMakeVisible (this);
}

Modal::~Modal()
{
    wrapper.removeChildComponent (this);
    openModals.removeAllInstancesOf (this); // the focus keeper, if still registered, then finds nothing to keep
    if (parent != nullptr)
        parent->removeComponentListener (this);
}

void Modal::show (juce::Component& newParent)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (openModals.isEmpty())
        focusToRestore = juce::Component::getCurrentlyFocusedComponent();

    wrapper.tint = panelTint;
    wrapper.blurRadius = 20;

    if (parent != nullptr && parent != &newParent)
        parent->removeComponentListener (this);
    parent = &newParent;
    openModals.addIfNotAlreadyThere (this);

    wrapper.takeSnapshot (newParent);
    wrapper.setBounds (newParent.getLocalBounds());
    centreOnWrapper();

    newParent.addAndMakeVisible (wrapper);
    wrapper.toFront (false);
    newParent.removeComponentListener (this); // registered once, however often it is shown
    newParent.addComponentListener (this);

    setVisible (true);
    wrapper.updateBackdrop();
    focusKeeper.follow (true);
    grabKeyboardFocus();
}

void Modal::hide()
{
    setVisible (false);

    if (parent != nullptr)
    {
        if (auto* previous = focusToRestore.get())
        {
            if (previous->isShowing() || previous->isOnDesktop())
                previous->grabKeyboardFocus();
            focusToRestore = nullptr;
        }

        parent->removeComponentListener (this);
        parent->removeChildComponent (&wrapper);
        parent = nullptr;
        wrapper.releaseImages();
    }

    openModals.removeAllInstancesOf (this);
    openModals.minimiseStorageOverheads();
    focusKeeper.follow (! openModals.isEmpty());
}

void Modal::grabInitialFocus()
{
    grabKeyboardFocus();
}

void Modal::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<LookAndFeel*> (&getLookAndFeel()))
        lf->drawModalBackground (g, *this, wrapper.cornerRadius);
}

bool Modal::keyPressed (const juce::KeyPress&)
{
    return true;
}

void Modal::centreOnWrapper()
{
    const auto centre = wrapper.getLocalBounds().getCentre();
    setTopLeftPosition (centre.x - getWidth() / 2, centre.y - getHeight() / 2);
}

void Modal::resized()
{
    centreOnWrapper();

    if (buttons.isEmpty())
        return;

    juce::Grid grid;
    grid.templateRows = { juce::Grid::TrackInfo (juce::Grid::Fr (1)) };
    grid.columnGap = juce::Grid::Px (11);
    grid.rowGap = juce::Grid::Px (11);

    for (auto* button : buttons)
    {
        grid.templateColumns.add (juce::Grid::TrackInfo (juce::Grid::Fr (1)));
        grid.items.add (juce::GridItem (button));
        button->getProperties().set ("defaultButton", button == buttons.getLast());
    }

    const auto innerWidth = juce::jmax (0, getWidth() - 72);
    const auto innerHeight = juce::jmax (0, getHeight() - 72);
    const auto rowWidth = buttons.size() * 177 - 11;
    const auto rowHeight = juce::jmin (buttons.getFirst()->getHeight(), innerHeight);
    const auto wide = innerWidth > rowWidth;
    grid.performLayout ({ wide ? 36 + (innerWidth - rowWidth) / 2 : 36, 36 + innerHeight - rowHeight,
                          wide ? rowWidth : innerWidth, rowHeight });
}

std::unique_ptr<juce::AccessibilityHandler> Modal::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::dialogWindow);
}

void Modal::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    if (! wasResized || parent == nullptr)
        return;

    // Hiding and showing the overlay for the snapshot can move the focus.
    juce::Component::SafePointer<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
    wrapper.setBounds (parent->getLocalBounds());
    wrapper.takeSnapshot (*parent);
    centreOnWrapper();
    wrapper.updateBackdrop();

    if (auto* c = focused.getComponent(); c != nullptr && c->isShowing())
        c->grabKeyboardFocus();
}

LoggingWindow& getLogWindow (juce::Component& c)
{
    LoggingWindow::Options options;
    options.desktopScale = juce::Component::getApproximateScaleFactorForComponent (&c);
    options.rowHeight = 22;
    options.font = getFont (c.getLookAndFeel(), 22.0f * 0.8f);
    options.createLookAndFeel = [] { return std::unique_ptr<juce::LookAndFeel> (std::make_unique<LookAndFeel>()); };
    return *Logging::getInstance()->getOrCreateWindow (options);
}
} // namespace Talvo
