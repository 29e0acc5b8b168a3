// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>

#include "views/cards/GUI_IconLoader.h"
#include "views/cards/ProductStateStyle.h"

#include "Gui/AnimationTimer.h"
#include "Gui/PathButton.h"
#include "products/ProductManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <string>

class Controller;

/** The button that stands for one product on a content page: a tile in icon view, a row in list view. It draws the
    product's icon (grey and coloured images cross-faded by completion and hover), the FREE and NEW badges, the
    action word of its state in a pill, a progress ring while a job runs, and the display name. A click starts the
    natural action (download or update, or cancel what runs); a right click, or the invisible menu button that
    keyboard users reach, opens the context menu.

    The card names its product by id and reads it from the product manager at paint time: a catalogue reset may
    replace the records. It acts on products only through the controller. The page reuses a card for another
    product by calling setProduct again. Message thread only; the product manager, the controller and the icon
    loader must outlive it. */
class GUI_ProductCard : public juce::Button,
                        private GUI_IconLoader::Listener,
                        private ProductManager::Listener,
                        private Talvo::AnimationTimer
{
public:
    /** A value that moves towards its target by a fixed step on each tick of its owner's timer; setting a target
        it does not hold starts the timer at 60 Hz, which ticks while the card is showing. */
    class AnimatedValue
    {
    public:
        AnimatedValue (float stepPerTick, Talvo::AnimationTimer& ownerTimer) : step (stepPerTick), timer (ownerTimer) {}

        void setTarget (float newTarget);

        /** Jumps to the value without animating. */
        void setImmediately (float value) { current = target = value; }

        /** Moves one step towards the target (exactly onto it when closer); true when the value changed. */
        bool advance();

        bool isSettled() const { return current == target; }
        float getCurrent() const { return current; }
        float getTarget() const { return target; }

    private:
        float current = 0.0f, target = 0.0f;
        const float step;
        Talvo::AnimationTimer& timer;
    };

    /** What the fade band at the top of the viewport does to a card. */
    struct FadeMask
    {
        enum class Kind
        {
            none,   ///< the card lies below the band: drawn as it is
            hidden, ///< the card lies wholly above the band: nothing is drawn
            mask    ///< the card crosses the band: drawing is limited to the image's alpha
        };
        Kind kind = Kind::none;
        juce::Image image;
    };

    static constexpr int tileWidth = 137, tileHeight = 197, rowHeight = 40;

    /** The fade band's defaults, when the viewport's "fadeStart" and "fadeHeight" properties are not set. */
    static constexpr int defaultFadeStart = 115, defaultFadeHeight = 20;

    GUI_ProductCard (ProductManager& productManager, Controller& controller, GUI_IconLoader& iconLoader);
    ~GUI_ProductCard() override;

    /** Shows the product (its record is looked up by id whenever it is needed) as a tile in icon view, or as a row
        40 pixels high whose width the page sets. A card bound to another product takes its busy fade from that
        product's queue state at once. The icon is asked for when the card is bound to a product that has not
        requested it, and when it is bound again to one whose images the loader dropped while the card is on screen;
        a card whose images were dropped while it was off screen asks once it is drawn again. Every drawing marks
        the product's icon as used. selected is not used. */
    void setProduct (int id, bool selected, bool iconView);

    int getProductId() const { return productId; }

    /** The context menu of the product's state: Version History (main products), Verify, Download and Uninstall,
        enabled as the state allows. */
    juce::PopupMenu createContextMenu();

    /** Shows the context menu asynchronously, anchored to the target, or under the mouse pointer when there is
        none. The chosen item acts on the product shown when the menu opened. */
    void showContextMenu (juce::Component* target);

    /** Paints nothing, but takes the keyboard focus: its activation opens the context menu. Mouse clicks pass
        through it to the card. */
    Talvo::PathButton& getMenuButton() { return menuButton; }

    const AnimatedValue& getHoverFade() const { return hoverFade; }
    const AnimatedValue& getBusyFade() const { return busyFade; }

    /** True while the fades' timer ticks: a fade is under way and the card is showing. */
    bool isFading() const { return isTimerRunning(); }

    /** The mask for a card of the size whose top edge lies at top in the viewport's coordinates, with the band
        from fadeStart (transparent above) down to fadeStart + fadeHeight (opaque below). A band of no height is a
        hard edge at fadeStart. */
    static FadeMask makeFadeMask (juce::Rectangle<int> cardBounds, int top, int fadeStart, int fadeHeight);

    /** True when the purchase date ("YYYY-MM-DD", a local date at midnight) lies less than 31 days before now,
        or after it. A text of another form is not new. */
    static bool isNewPurchase (const std::string& purchaseDate, juce::Time now);

    /** The fraction the progress ring shows: the task's in queue states verifying and removing, the files' while
        downloading, the completion otherwise. */
    static double getRingProgress (const product::Instance& product);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void clicked (const juce::ModifierKeys& modifiers) override;

private:
    void iconLoaded (int id) override;
    void iconReleased (int id) override;
    void progressUpdated (int id) override;
    void productStateChanged (int id) override;
    void timerCallback() override;

    /** True when the card shows inside its viewport's visible area (or is showing, outside a viewport). */
    bool isOnScreen() const;

    /** Called when the card is drawn: marks the icon as used, and asks for it when it was dropped off screen. */
    void iconShown();

    /** The product's record, or an empty one when the catalogue has no such product. */
    const product::Instance& product() const;

    void paintTile (juce::Graphics&, const product::Instance&, const ProductStateStyle&, float hoverAmount);
    void paintRow (juce::Graphics&, const product::Instance&, float hoverAmount);
    /** A rounded square beneath the icon, drawn with it (into its copy when there is one). */
    struct Backdrop
    {
        juce::Rectangle<float> area;
        juce::Colour colour;

        bool operator== (const Backdrop& other) const { return area == other.area && colour == other.colour; }
        bool operator!= (const Backdrop& other) const { return ! (*this == other); }
    };
    void drawIcon (juce::Graphics&, const product::Instance&, juce::Rectangle<float> area, float hoverAmount,
                   std::optional<Backdrop> backdrop = {});
    static void drawIconLayers (juce::Graphics&, const product::Instance&, juce::Rectangle<float> area,
                                float hoverAmount);
    void menuItemChosen (int id, int result);

    static bool isBusy (const product::Instance& product);

    ProductManager& productManager;
    Controller& controller;
    GUI_IconLoader& iconLoader;
    int productId = 0;         // by id: a catalogue reset replaces the records
    bool askWhenShown = false; // the icon was dropped while the card was off screen
    Talvo::PathButton menuButton { "ellipsis-v.svg", 0.1f, true };
    AnimatedValue hoverFade { 1.0f / 6.0f, *this };
    AnimatedValue busyFade { 1.0f / 12.0f, *this };

    /** The icon with its shadow as drawIconLayers composes them, on its backdrop, at the size drawn: scrolling then
        only copies it.
        Made again when one of its inputs changes; dropped with the product's images, so that the cards of a long
        page hold no more of them than the loader keeps. */
    struct IconCache
    {
        juce::Image image;
        juce::Point<int> origin; // the image's top-left in the card
        std::array<const juce::ImagePixelData*, 6> sources {};
        juce::Rectangle<float> area;
        float completion = 0.0f, hover = 0.0f;
        std::optional<Backdrop> backdrop;
    };
    IconCache iconCache;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_ProductCard)
};
