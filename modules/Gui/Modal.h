// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Talvo
{
class LoggingWindow;

/** The base of every in-window modal panel. Shown on a parent component, a full-size overlay (the wrapper) covers
    the parent with a blurred, darkened picture of what was there and a soft shadow under the panel, which sits
    centred on it. The first modal to open remembers the keyboard focus and gives it back when it closes; the modal
    follows the parent's size and lays out its subclasses' bottom row of buttons. The look-and-feel draws the panel
    and its buttons through LookAndFeelMethods. Message thread only. */
class Modal : public juce::Component, public juce::ComponentListener
{
public:
    /** How a look-and-feel paints the modal panels and their buttons, in the manner of JUCE's own method sets. */
    class LookAndFeelMethods
    {
    public:
        virtual ~LookAndFeelMethods() = default;

        /** Paints the panel, its header and its title (the modal's component name). */
        virtual void drawModalBackground (juce::Graphics&, Modal&, float cornerRadius) = 0;

        /** Paints a button of a modal, with the icon of the key beside its text when the key is not empty. */
        virtual void drawDialogButton (juce::Graphics&, juce::Button&, bool highlighted, bool down,
                                       const juce::String& iconKey) = 0;
    };

    /** The opaque overlay that covers the parent while the modal is shown; the modal is its only child. */
    class ModalWrapper : public juce::Component
    {
    public:
        explicit ModalWrapper (Modal& m) : owner (m) { setOpaque (true); }

        /** Captures the parent (children included, this overlay and the modals on it left out), blurs it and lays
            the tint over it. An opaque tint needs no picture. */
        void takeSnapshot (juce::Component& parent);

        void paint (juce::Graphics&) override;

        juce::Image snapshot; ///< the blurred, tinted picture of the parent; half size for wide blurs
        juce::Colour tint;    ///< laid over the picture; set by every show
        int blurRadius = 20;  ///< of the picture; set by every show
        juce::Point<int> shadowOffset { 0, 10 };
        int shadowRadius = 30;
        juce::Colour shadowColour = juce::Colours::black;
        float cornerRadius = 6.0f; ///< of the panel and its shadow; the dialog buttons read it too
        Modal& owner;

        /** Lets go of the picture and what was composed from it (the modal was hidden). */
        void releaseImages();

        /** Composes the picture and the panel's shadow into the backdrop when anything they come from changed;
            paint does it too, but a show does it at once so that the first frames after it stay light. */
        void updateBackdrop();

    private:
        /** The blurred shape of the panel, kept while what it was made from stays the same. */
        struct ShadowMask
        {
            juce::Image image;
            juce::Rectangle<int> size;
            int radius = -1;
            juce::Point<int> offset;
            float corner = -1.0f;
        } shadow;

        /** The picture with the shadow laid on it, opaque: every paint is one plain copy of it. The busy cover's
            60 Hz frames repaint through the overlay, and blending the picture and the shadow anew each time would
            cost them several times a plain panel's frame. */
        struct Backdrop
        {
            juce::Image image;
            juce::Rectangle<int> area, panel;
            juce::Colour tint, shadowColour;
            juce::uint64 snapshotGeneration = 0;
        } backdrop;

        juce::uint64 snapshotGeneration = 0; // counts new pictures, so a stale backdrop is never taken for a new one

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalWrapper)
    };

    Modal();
    ~Modal() override;

    /** Opens the modal over the parent: overlay in front, snapshot taken, panel centred and focused. Showing a shown
        modal again takes a new snapshot and brings the overlay to the front. */
    virtual void show (juce::Component& parent);

    /** Closes the modal; the first modal opened gives the keyboard focus back to where it was. */
    virtual void hide();

    /** Gives the keyboard focus to the control a user starts with: the modal itself here. */
    virtual void grabInitialFocus();

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override; // every key stops here
    void resized() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;

    /** The component the modal is shown on; null while hidden. */
    juce::Component* getShownParent() const { return parent; }

    /** The modal's buttons of the bottom row. */
    const juce::Array<juce::Component*>& getButtons() const { return buttons; }

    juce::Colour backgroundColour { 48, 48, 56 }; ///< the panel's colour
    juce::Colour accentColour { 0xffff8040 };     ///< the panel's header
    ModalWrapper wrapper { *this };

    /** The modals shown now, in the order they were shown; each at most once. */
    static juce::Array<Modal*> openModals;

protected:
    /** Centres the modal on the overlay. */
    void centreOnWrapper();

    juce::Component* parent = nullptr;
    juce::Array<juce::Component*> buttons; ///< the bottom row, filled by the subclasses; not owned
    juce::WeakReference<juce::Component> focusToRestore;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Modal)
};

/** The process-wide log window, made on first use with the component's scale, a row font from its look-and-feel and
    a look-and-feel of the module's own. Message thread only. */
LoggingWindow& getLogWindow (juce::Component&);
} // namespace Talvo
