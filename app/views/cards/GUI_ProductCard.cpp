// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/cards/GUI_ProductCard.h"

#include "views/control/Controller.h"
#include "views/Palette.h"

#include "Core/DataUtilities.h"
#include "Gui/LookAndFeel.h"
#include "Gui/LookAndFeelWithFonts.h"

namespace
{
enum MenuItem
{
    uninstallItem = 1,
    verifyItem = 2,
    downloadItem = 4,
    versionHistoryItem = 5
};

constexpr float cornerSize = 7.0f;
constexpr float ringSize = 58.0f;
constexpr float pillHeight = 23.0f;

const juce::Colour tileColour { 0x00bcc6ff }; // its alpha comes with the hover
const juce::Colour rowColour { 0x20000000 };
const juce::Colour busyVeilColour { 0xff13161b }; // darkens a tile while a job runs
const juce::Colour ringTrackColour { 0xff0e1014 };
const juce::Colour pillColour { 0xff252f3a };
const juce::Colour freeBadgeColour { 0x4d38bdf8 };
const juce::Colour newBadgeColour { 0x4dfaa020 };

/** Draws the image fitted into the rectangle, proportions kept and centred, at the opacity. */
void drawFitted (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, float opacity)
{
    if (! image.isValid() || area.isEmpty() || opacity <= 0.0f)
        return;
    g.setOpacity (opacity);
    g.drawImage (image, area, juce::RectanglePlacement::centred);
}

juce::Font fontOf (juce::Component& component, int weight, float height)
{
    return Talvo::getFont (component.getLookAndFeel(), weight, height);
}

/** The display name as the card shows and names it: it comes from the network, and the card measures it on every
    paint. */
juce::String shownName (const juce::String& displayName)
{
    return Talvo::cutToShownLength (displayName);
}

/** The shown name as the card wraps it: the catalogue joins words with no-break spaces, which would otherwise make a
    name too wide for the tile break inside a word. */
juce::String wrappableName (const juce::String& displayName)
{
    return shownName (displayName).replaceCharacter ((juce::juce_wchar) 0xa0, ' ');
}
} // namespace

//==============================================================================
void GUI_ProductCard::AnimatedValue::setTarget (float newTarget)
{
    target = newTarget;
    if (current != target && ! timer.isTimerStarted())
        timer.startTimerHz (60);
}

bool GUI_ProductCard::AnimatedValue::advance()
{
    if (current == target)
        return false;
    // Within a rounding error of a step counts as closer: steps of a twelfth add up to a little less than one.
    const auto closeEnough = step * 1.001f;
    current = std::abs (target - current) <= closeEnough ? target : current + (target > current ? step : -step);
    return true;
}

//==============================================================================
GUI_ProductCard::GUI_ProductCard (ProductManager& manager, Controller& controllerToUse, GUI_IconLoader& loader)
    : juce::Button ({}), Talvo::AnimationTimer (static_cast<juce::Component&> (*this)), productManager (manager),
      controller (controllerToUse), iconLoader (loader)
{
    setSize (tileWidth, tileHeight);
    productManager.addListener (this);

    // For keyboard and accessibility users only: the mouse reaches the card through it.
    menuButton.setWantsKeyboardFocus (true);
    menuButton.setMouseClickGrabsKeyboardFocus (true);
    menuButton.setAlpha (0.0f);
    menuButton.setInterceptsMouseClicks (false, false);
    menuButton.onClick = [this] { showContextMenu (&menuButton); };
    addAndMakeVisible (menuButton);
}

GUI_ProductCard::~GUI_ProductCard()
{
    stopTimer();
    productManager.removeListener (this);
    iconLoader.removeListener (this, productId);
}

const product::Instance& GUI_ProductCard::product() const
{
    // Looked up at paint time: getProduct would log an unknown id on every frame.
    static const product::Instance none;
    return productManager.hasProduct (productId) ? productManager.getProduct (productId) : none;
}

bool GUI_ProductCard::isBusy (const product::Instance& p)
{
    const int state = p.queueState;
    return state == product::QueueState::downloading || state == product::QueueState::verifying
           || state == product::QueueState::removing;
}

void GUI_ProductCard::setProduct (int id, bool, bool iconView)
{
    const auto changed = id != productId;
    if (changed)
    {
        // Told of its own product's icon only: a page of thousands of cards would otherwise hear every icon's news.
        iconLoader.removeListener (this, productId);
        iconLoader.addListener (this, id);
    }
    productId = id;
    const auto& p = product();

    if (changed)
    {
        // A reused card shows neither the ring of its former product nor misses a job already running on this one.
        busyFade.setImmediately (isBusy (p) ? 1.0f : 0.0f);
        menuButton.setButtonText (shownName (p.displayName) + " actions");
        iconCache = {};
        repaint();
    }

    if (changed)
        askWhenShown = false;

    // Not requested: a first binding, or the loader dropped the images (a newer icon file on its way keeps its
    // images and is rendered without asking). Bound again to the same product, only a card on screen asks: a page
    // binds all its cards at once, and asking for every dropped icon would only drop them again.
    if (productManager.hasProduct (id) && ! p.iconRequested && (changed || (! p.iconLoaded && isOnScreen())))
        iconLoader.loadIconAsync (id);

    if (iconView)
        setSize (tileWidth, tileHeight);
    else
        setSize (0, rowHeight);
}

//==============================================================================
void GUI_ProductCard::iconLoaded (int id)
{
    if (id != productId)
        return;
    iconCache = {}; // new images
    repaint();
}

void GUI_ProductCard::iconReleased (int id)
{
    if (id != productId)
        return;
    iconCache = {};
    // Asked again once the card is drawn, unless it is on screen now: dropped while shown, the screen holds more
    // cards than the loader keeps, and asking at once would have the cards push each other out in turn.
    askWhenShown = ! isOnScreen();
    repaint();
}

bool GUI_ProductCard::isOnScreen() const
{
    // The view area first: isShowing asks the window system whether the window is minimised, a round trip to the X
    // server, and the icons let go together are mostly those of cards scrolled away long ago.
    const auto* viewport = findParentComponentOfClass<juce::Viewport>();
    const auto* content = viewport != nullptr ? viewport->getViewedComponent() : nullptr;
    if (content != nullptr && ! content->getLocalArea (this, getLocalBounds()).intersects (viewport->getViewArea()))
        return false;
    return isShowing();
}

void GUI_ProductCard::iconShown()
{
    if (! productManager.hasProduct (productId))
        return;
    iconLoader.markIconUsed (productId);
    if (! askWhenShown || productManager.getProduct (productId).iconRequested)
        return;

    // From the message loop: asking can change the product's state, which would repaint in the middle of a paint.
    askWhenShown = false;
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<GUI_ProductCard> (this), id = productId]
        {
            if (safe != nullptr && safe->productId == id && safe->productManager.hasProduct (id)
                && ! safe->productManager.getProduct (id).iconRequested)
                safe->iconLoader.loadIconAsync (id);
        });
}

void GUI_ProductCard::progressUpdated (int id)
{
    if (id == productId)
        repaint();
}

void GUI_ProductCard::productStateChanged (int id)
{
    if (id != productId)
        return;
    busyFade.setTarget (isBusy (product()) ? 1.0f : 0.0f);
    repaint();
}

void GUI_ProductCard::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    hoverFade.setTarget (1.0f);
}

void GUI_ProductCard::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    hoverFade.setTarget (0.0f);
}

void GUI_ProductCard::timerCallback()
{
    const auto hoverMoved = hoverFade.advance();
    const auto busyMoved = busyFade.advance();
    if (hoverMoved || busyMoved)
        repaint();
    if (hoverFade.isSettled() && busyFade.isSettled())
        stopTimer();
}

void GUI_ProductCard::resized()
{
    const auto w = getWidth(), h = getHeight();
    const auto s = juce::jmin (w, juce::jmax (0, h - 137));
    menuButton.setBounds (w - s + 4, 141, juce::jmax (0, s - 8), juce::jmax (0, h - 145));
}

//==============================================================================
void GUI_ProductCard::clicked (const juce::ModifierKeys& modifiers)
{
    juce::Button::clicked (modifiers);

    if (modifiers.isPopupMenu())
    {
        showContextMenu (nullptr);
        return;
    }

    const auto& p = product();
    if (! p.isIdle())
        controller.cancelDownload (productId);
    else if (p.status == product::Status::notInstalled || p.status == product::Status::updateNeeded)
        controller.download (productId);
}

juce::PopupMenu GUI_ProductCard::createContextMenu()
{
    const auto& p = product();
    const auto& style = productStateStyles[p.status];
    const auto idle = p.isIdle();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    if (p.category == "main")
        menu.addItem (versionHistoryItem, "Version History");
    menu.addItem (verifyItem, "Verify", style.canVerify && idle);
    menu.addSeparator();
    if (style.canDownload && idle)
        menu.addItem (downloadItem, "Download");

    if (style.canUninstall && idle && productManager.isRemovable (productId))
        menu.addItem (uninstallItem, "Uninstall");
    else if (style.canUninstall && idle)
        menu.addItem (uninstallItem, "Uninstall [Disabled: required expansion]", false);
    else
        menu.addItem (uninstallItem, "Uninstall", false);
    return menu;
}

void GUI_ProductCard::showContextMenu (juce::Component* target)
{
    auto options = juce::PopupMenu::Options().withMinimumWidth (getWidth());
    if (target != nullptr)
    {
        options = options.withTargetComponent (target);
    }
    else
    {
        const auto screen = getScreenBounds();
        const auto mouseY = juce::roundToInt (juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().y);
        options = options.withTargetScreenArea ({ screen.getX() + 4, mouseY - 10, screen.getWidth(), 1 });
    }

    // The product of this menu: the page may bind the card to another one before the user chooses.
    createContextMenu().showMenuAsync (
        options,
        [safe = juce::Component::SafePointer<GUI_ProductCard> (this), id = productId] (int result)
        {
            if (safe != nullptr)
                safe->menuItemChosen (id, result);
        });
}

void GUI_ProductCard::menuItemChosen (int id, int result)
{
    switch (result)
    {
        case uninstallItem: controller.deleteProduct (id); break;
        case verifyItem: controller.deepVerify (id); break;
        case downloadItem: controller.download (id); break;
        case versionHistoryItem: controller.versionHistory (id); break;
        default: break; // dismissed
    }
}

//==============================================================================
GUI_ProductCard::FadeMask GUI_ProductCard::makeFadeMask (juce::Rectangle<int> cardBounds, int top, int fadeStart,
                                                         int fadeHeight)
{
    const auto w = cardBounds.getWidth(), h = cardBounds.getHeight();
    fadeHeight = juce::jmax (0, fadeHeight);

    auto span = fadeStart + fadeHeight - top;
    const auto s = fadeStart - top;
    if (span <= 0)
        return {};
    if (s >= h || w <= 0 || h <= 0)
        return { FadeMask::Kind::hidden, {} };

    span = juce::jmin (span, fadeHeight);
    const auto b = juce::jmax (0, s);
    juce::Image image (juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g (image);
        if (span > 0) // a band of no height is a hard edge: no gradient, and no division by its height
        {
            const auto startAlpha = juce::jmax (0.0f, 1.0f - (float) span / (float) fadeHeight);
            g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::white.withAlpha (startAlpha), (float) b,
                                                               juce::Colours::white, (float) (b + span)));
            g.fillRect (0, b, w, span);
        }
        if (h - b - span > 0)
        {
            g.setColour (juce::Colours::white);
            g.fillRect (0, b + span, w, h - b - span);
        }
    }
    return { FadeMask::Kind::mask, image };
}

bool GUI_ProductCard::isNewPurchase (const std::string& purchaseDate, juce::Time now)
{
    const juce::String text (purchaseDate);
    if (text.length() != 10 || text[4] != '-' || text[7] != '-'
        || ! text.removeCharacters ("-").containsOnly ("0123456789"))
        return false;

    const auto year = text.substring (0, 4).getIntValue();
    const auto month = text.substring (5, 7).getIntValue();
    const auto day = text.substring (8, 10).getIntValue();
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return false;

    const juce::Time date (year, month - 1, day, 0, 0, 0, 0, true);
    return now - date < juce::RelativeTime::days (31);
}

double GUI_ProductCard::getRingProgress (const product::Instance& p)
{
    switch ((int) p.queueState)
    {
        case product::QueueState::verifying:
        case product::QueueState::removing: return p.taskProgress;
        case product::QueueState::downloading: return p.fileProgress;
        default: return p.completion;
    }
}

//==============================================================================
void GUI_ProductCard::paintButton (juce::Graphics& g, bool, bool)
{
    if (auto* viewport = findParentComponentOfClass<juce::Viewport>())
    {
        const auto fadeStart = (int) viewport->getProperties().getWithDefault ("fadeStart", defaultFadeStart);
        const auto fadeHeight = (int) viewport->getProperties().getWithDefault ("fadeHeight", defaultFadeHeight);
        const auto top = viewport->getLocalPoint (this, juce::Point<int>()).y;
        const auto mask = makeFadeMask (getLocalBounds(), top, fadeStart, fadeHeight);
        if (mask.kind == FadeMask::Kind::hidden)
            return;
        if (mask.kind == FadeMask::Kind::mask)
            g.reduceClipRegion (mask.image, juce::AffineTransform());
    }

    iconShown();
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    const auto& p = product();
    const auto& style = getPaintStyle (p);
    const auto hoverAmount = juce::jmin (1.0f, 2.0f * hoverFade.getCurrent());

    if (getWidth() > getHeight())
        paintRow (g, p, hoverAmount);
    else
        paintTile (g, p, style, hoverAmount);

    // The accessible name; an unchanged text does not repaint.
    setButtonText (shownName (p.displayName) + " " + style.word);
}

void GUI_ProductCard::paintRow (juce::Graphics& g, const product::Instance& p, float hoverAmount)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto h = bounds.getHeight(), w = bounds.getWidth();

    g.setColour (rowColour);
    g.fillRoundedRectangle (bounds, cornerSize);

    const auto side = juce::jmax (0.0f, h - 5.0f);
    drawIcon (g, p, { bounds.getX() + 2.5f, bounds.getY() + 2.5f, side, side }, hoverAmount);

    g.setOpacity (1.0f);
    g.setFont (fontOf (*this, 500, 15.0f));
    g.setColour (Palette::text);
    juce::Rectangle<float> area (bounds.getX() + 1.1f * h, bounds.getY(), juce::jmax (0.0f, w - 1.1f * h), h);
    Talvo::drawWrappedText (g, wrappableName (p.displayName), area, juce::Justification::centredLeft, 1.1f);
}

void GUI_ProductCard::paintTile (juce::Graphics& g, const product::Instance& p, const ProductStateStyle& style,
                                 float hoverAmount)
{
    const auto bounds = getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const auto sq = juce::jmax (0.0f, w);
    const juce::Rectangle<float> square (x, y, w, sq);

    const auto iconSide = juce::jmax (0.0f, w - 12.0f);
    drawIcon (g, p, { x + 6.0f, y + 6.0f, iconSide, iconSide }, hoverAmount,
              Backdrop { square, tileColour.withAlpha (0.125f + 0.055f * hoverAmount) });
    g.setOpacity (1.0f);

    if (p.free || isNewPurchase (p.purchaseDate, juce::Time::getCurrentTime()))
    {
        const auto colour = p.free ? freeBadgeColour : newBadgeColour;
        const juce::Rectangle<float> badge (w - 54.0f, 8.0f, 46.0f, 23.0f);
        g.setColour (colour);
        g.fillRoundedRectangle (badge, 3.0f);
        g.setColour (colour.withAlpha (1.0f));
        g.setFont (fontOf (*this, 400, 12.0f));
        g.drawText (p.free ? "FREE" : "NEW", badge, juce::Justification::centred, false);
    }

    const auto busy = busyFade.getCurrent();
    const auto progress = getRingProgress (p);
    if (busy >= 0.01f && progress < 1.0)
    {
        const auto fraction = (float) juce::jlimit (0.0, 1.0, progress);

        g.setColour (busyVeilColour.withAlpha (0.75f * busy));
        g.fillRoundedRectangle (square, cornerSize);

        const auto wordOffset = style.word.isNotEmpty() ? pillHeight : 0.0f;
        const auto box = juce::Rectangle<float> (ringSize, ringSize)
                             .withCentre ({ x + w / 2.0f, y + juce::jmax (0.0f, sq - wordOffset) / 2.0f });

        g.setColour (ringTrackColour.withAlpha (0.75f * busy));
        g.drawEllipse (box, 2.0f);

        juce::Path arc;
        arc.addCentredArc (box.getCentreX(), box.getCentreY(), ringSize / 2.0f, ringSize / 2.0f, 0.0f, 0.0f,
                           juce::MathConstants<float>::twoPi * fraction, true);
        g.setColour (style.accent.withAlpha (busy));
        g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        g.setFont (fontOf (*this, 400, 15.0f));
        g.drawText (juce::String::formatted ("%d%%", (int) (fraction * 100.0f)), box, juce::Justification::centred,
                    false);
    }

    g.setFont (fontOf (*this, 500, 15.0f));
    g.setColour (Palette::text);
    juce::Rectangle<float> nameArea (x + 15.0f, y + sq + 10.0f, juce::jmax (0.0f, w - 30.0f),
                                     juce::jmax (0.0f, h - sq - 10.0f));
    Talvo::drawWrappedText (g, wrappableName (p.displayName), nameArea, juce::Justification::centredTop, 1.1f);

    if (style.word.isNotEmpty() && ! style.word.equalsIgnoreCase ("installed"))
    {
        const juce::Rectangle<float> pill (x + 8.0f, y + sq - 31.0f, juce::jmax (0.0f, w - 16.0f), pillHeight);
        g.setColour (pillColour.overlaidWith (style.wordColour.withAlpha (0.3f)));
        g.fillRoundedRectangle (pill, 4.6f);
        g.setColour (style.wordColour);
        g.setFont (fontOf (*this, 500, 13.0f));
        g.drawText (style.word.toUpperCase(), pill, juce::Justification::centred, false);
    }
}

void GUI_ProductCard::drawIcon (juce::Graphics& g, const product::Instance& p, juce::Rectangle<float> area, float hv,
                                std::optional<Backdrop> backdrop)
{
    const auto drawBackdrop = [&backdrop] (juce::Graphics& target)
    {
        if (backdrop)
        {
            target.setColour (backdrop->colour);
            target.fillRoundedRectangle (backdrop->area, cornerSize);
        }
    };

    if (! p.iconLoaded)
    {
        iconCache = {};
        drawBackdrop (g);
        return;
    }

    // Drawn at a scale (a high-density screen), the copy would be resampled: the layers are drawn as they are.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
    {
        drawBackdrop (g);
        drawIconLayers (g, p, area, hv);
        return;
    }

    std::array<const juce::ImagePixelData*, 6> sources;
    for (size_t i = 0; i < sources.size(); ++i)
        sources[i] = p.images[i].getPixelData();
    const auto c = (float) p.completion;
    if (sources != iconCache.sources || area != iconCache.area || c != iconCache.completion || hv != iconCache.hover
        || backdrop != iconCache.backdrop || ! iconCache.image.isValid())
    {
        // Everything the layers may touch inside the card: the shadow reaches past the icon's area when it grows.
        const auto grow = 0.066f * hv * area.getWidth();
        auto reach = area.expanded (grow).withBottom (area.getBottom() + 0.1f * area.getWidth() + grow);
        if (backdrop)
            reach = reach.getUnion (backdrop->area);
        const auto box = reach.getSmallestIntegerContainer().getIntersection (getLocalBounds());

        iconCache = {};
        if (! box.isEmpty())
        {
            iconCache.image = juce::Image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
            juce::Graphics cg (iconCache.image);
            cg.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
            cg.addTransform (juce::AffineTransform::translation ((float) -box.getX(), (float) -box.getY()));
            drawBackdrop (cg);
            drawIconLayers (cg, p, area, hv);
        }
        iconCache.origin = box.getPosition();
        iconCache.sources = sources;
        iconCache.area = area;
        iconCache.completion = c;
        iconCache.hover = hv;
        iconCache.backdrop = backdrop;
    }

    if (iconCache.image.isValid())
    {
        g.setOpacity (1.0f);
        g.drawImageAt (iconCache.image, iconCache.origin.x, iconCache.origin.y);
    }
}

void GUI_ProductCard::drawIconLayers (juce::Graphics& g, const product::Instance& p, juce::Rectangle<float> area,
                                      float hv)
{
    using Index = GUI_IconLoader::IconImages::Index;
    const auto& images = p.images;
    const auto rw = area.getWidth(), rh = area.getHeight();
    const auto c = (float) p.completion;

    // The icon grows under the mouse by 6.8% of the width; its shadow lies a tenth of the width lower and grows
    // with it.
    const auto inset = 0.1f * rw - 0.034f * hv * rw;
    const juce::Rectangle<float> icon (area.getX() + inset, area.getY() + inset, juce::jmax (0.0f, rw - 2.0f * inset),
                                       juce::jmax (0.0f, rh - 2.0f * inset));
    const auto grow = 0.066f * hv * rw;
    const juce::Rectangle<float> shadow (area.getX() - grow, area.getY() + 0.1f * rw - grow,
                                         juce::jmax (0.0f, rw + 2.0f * grow), juce::jmax (0.0f, rh + 2.0f * grow));

    if (c < 1.0f)
    {
        drawFitted (g, images[Index::greyShadow], shadow, 0.5f);
        drawFitted (g, images[Index::grey], icon, 1.0f);
        if (hv > 0.0f)
            drawFitted (g, images[Index::greyBright], icon, hv);
    }

    if (c > 0.0f)
    {
        const auto a = c * c; // the colour grows in with the square of the completion
        drawFitted (g, images[Index::shadow], shadow, 0.5f * a);
        if (hv < 1.0f)
            drawFitted (g, images[Index::plain], icon, a);
        if (hv > 0.0f)
            drawFitted (g, images[Index::contrast], icon, hv * a);
    }
    g.setOpacity (1.0f);
}
