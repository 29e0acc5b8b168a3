// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/GUI_PluginHeader.h"

#include "views/control/Controller.h"
#include "views/IconPaths.h"
#include "views/Palette.h"
#include "views/PictureFailures.h"

#include "Core/DataUtilities.h"
#include "Core/WorkerPool.h"
#include "Gui/LookAndFeelWithFonts.h"
#include "Gui/PictureRenderer.h"
#include "products/catalogue/Metadata.h"
#include "products/folders/PluginLocations.h"

#include <cmath>

namespace
{
constexpr int pictureTop = 84;
constexpr int pictureHeight = 138;

/** What an id outside the catalogue shows; the product manager's own answer would log on every paint. */
const product::Instance& emptyProduct()
{
    static const product::Instance empty;
    return empty;
}

/** The smallest rectangle holding every pixel of the image that shows anything; empty when none does. */
juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    if (! image.isValid())
        return {};
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int left = data.width, right = -1, top = data.height, bottom = -1;
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
            if (data.getPixelColour (x, y).getAlpha() != 0)
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }
    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

/** True when the pool job running this call has been asked to stop: a drawing it asked for may have been left
    undone, which says nothing of the picture. */
bool jobShouldExit()
{
    const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}

/** The side of the square drawing an SVG picture is measured on. */
constexpr int measuringSide = 512;

/** Gives every pixel of the colour `from` (at any alpha: the edges of its shapes) the colour `to`, keeping its alpha.
    Premultiplied pixels of low alpha keep little of their colour, so a pixel matches within what its alpha leaves. */
void replaceColour (juce::Image& image, juce::Colour from, juce::Colour to)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
        for (int x = 0; x < data.width; ++x)
        {
            const auto pixel = data.getPixelColour (x, y);
            const auto alpha = pixel.getAlpha();
            if (alpha == 0)
                continue;
            const auto tolerance = 1 + 255 / alpha;
            const auto near = [tolerance] (juce::uint8 a, juce::uint8 b)
            { return std::abs ((int) a - (int) b) <= tolerance; };
            if (near (pixel.getRed(), from.getRed()) && near (pixel.getGreen(), from.getGreen())
                && near (pixel.getBlue(), from.getBlue()))
                data.setPixelColour (x, y, to.withAlpha (alpha));
        }
}

/** Below this side an image is too small to tell a picture that draws nothing from one drawn too thin to show. */
constexpr int judgedSide = 16;

} // namespace

//======================================================================================================================
/** A picture read off the message thread and measured by the picture renderer: the file's bytes (an SVG document's,
    drawn anew at each size) or the decoded image, and the size it gives itself. */
struct GUI_PluginHeader::Source
{
    juce::File file;
    std::string digest; // what the failure memory knows it by
    bool isSvg = false;
    juce::MemoryBlock svg;         // the document, when the file is an SVG one
    juce::Image image;             // the decoded picture otherwise
    juce::Rectangle<float> bounds; // its own size: where paint lays it out

    /** Reads a picture of the cache and has the renderer decode it (a raster picture) or measure it (an SVG document,
        by its name). None when the file is missing, unreadable, beyond the limits for pictures from the network,
        draws nothing, or whose contents are remembered as such, nor when the pool job is asked to stop. Any
        thread but the message thread. */
    static std::shared_ptr<const Source> read (const juce::File& file)
    {
        if (file == juce::File() || ! file.existsAsFile())
            return {};

        auto source = std::make_shared<Source>();
        source->file = file;
        source->isSvg = file.getFileName().endsWithIgnoreCase (".svg");
        const auto limit = source->isSvg ? Talvo::PictureRenderer::maxSvgBytes : Talvo::PictureRenderer::maxRasterBytes;
        // The file came from the network: only one within the limits is read.
        juce::MemoryBlock bytes;
        if (file.getSize() <= (juce::int64) limit)
            file.loadFileAsData (bytes);
        source->digest = PictureFailures::digestOf (bytes);
        if (PictureFailures::shared().hasFailed (source->digest))
            return {};

        if (source->isSvg)
        {
            source->svg = bytes;
            // The renderer reads the document: its first drawing, fitted whole and centred into a square, is the
            // measure. JUCE lays a drawing out by the bounds of its shapes, which may stray outside the view box or
            // leave part of it empty, and the renderer fits those bounds into the image: the picture is placed by
            // the same bounds, the extent of its ink in that drawing.
            const auto drawing =
                Talvo::PictureRenderer::render (bytes, true, measuringSide, measuringSide, jobShouldExit);
            if (! Talvo::PictureRenderer::isVerdict (drawing.outcome) || jobShouldExit())
                return {};
            source->bounds = inkBounds (drawing.image).toFloat();
        }
        else if (! bytes.isEmpty())
        {
            // Decoded whole, at its own size: each size it is shown at is a rescaling of these pixels.
            const auto side = Talvo::PictureRenderer::maxSide;
            const auto decoded = Talvo::PictureRenderer::render (bytes, false, side, side, jobShouldExit,
                                                                 Talvo::PictureRenderer::Fit::shrinkToFit);
            if (! Talvo::PictureRenderer::isVerdict (decoded.outcome) || jobShouldExit())
                return {};
            source->image = decoded.image;
            source->bounds = source->image.getBounds().toFloat();
        }

        if (source->bounds.isEmpty())
        {
            PictureFailures::shared().remember (source->digest);
            return {};
        }
        return source;
    }

    /** The picture drawn into an image of the size, fitted whole and centred; a null image when it draws nothing or
        the pool job is asked to stop. `isVerdict` is false when the renderer gave no verdict on the picture (it was
        stopped or could not start). Any thread but the message thread: an SVG is drawn by the renderer. */
    juce::Image render (juce::Rectangle<int> size, bool& isVerdict) const
    {
        isVerdict = true;
        if (isSvg)
        {
            auto result = Talvo::PictureRenderer::render (svg, true, size.getWidth(), size.getHeight(), jobShouldExit);
            isVerdict = Talvo::PictureRenderer::isVerdict (result.outcome);
            return result.image;
        }
        if (size == image.getBounds())
            return image;
        return image.rescaled (size.getWidth(), size.getHeight(), juce::Graphics::highResamplingQuality);
    }
};

/** The thread that reads, decodes and draws pictures for every header, at low priority: there for as long as a header
    is. */
struct GUI_PluginHeader::PicturePool
{
    Talvo::WorkerPool pool { 1, 0, juce::Thread::Priority::low };
};

/** A job of one header's, which hands its result to the header on the message thread if the header still exists. */
class GUI_PluginHeader::PictureJob : public juce::ThreadPoolJob
{
public:
    PictureJob (const juce::String& name, GUI_PluginHeader& h) : juce::ThreadPoolJob (name), owner (&h), header (&h) {}

    // Which header's job it is: only compared, never followed off the message thread.
    const GUI_PluginHeader* const owner;

protected:
    const juce::WeakReference<GUI_PluginHeader> header;
};

/** Reads and decodes one picture. */
class GUI_PluginHeader::DecodeJob : public PictureJob
{
public:
    DecodeJob (GUI_PluginHeader& h, PictureKind k, juce::uint64 d, juce::File f)
        : PictureJob ("header picture", h), kind (k), decoding (d), file (std::move (f))
    {
    }

    JobStatus runJob() override
    {
        auto decoded = Source::read (file);
        if (shouldExit()) // the header is gone or going: nobody takes the picture
            return jobHasFinished;

        juce::MessageManager::callAsync (
            [target = header, k = kind, d = decoding, decoded = std::move (decoded)]
            {
                if (auto* h = target.get())
                    h->pictureDecoded (k, d, decoded);
            });
        return jobHasFinished;
    }

private:
    const PictureKind kind;
    const juce::uint64 decoding;
    const juce::File file;
};

/** Draws one decoded picture into an image of the size it is shown at. A newer render of the same picture supersedes
    it: one that has not started yet is not done. */
class GUI_PluginHeader::RenderJob : public PictureJob
{
public:
    RenderJob (GUI_PluginHeader& h, PictureKind k, std::shared_ptr<const Source> s, juce::Rectangle<int> z)
        : PictureJob ("header picture image", h), kind (k), source (std::move (s)), size (z),
          latest (h.pictures[k].latestRender), render (++*latest)
    {
    }

    JobStatus runJob() override
    {
        if (latest->load() != render)
            return jobHasFinished;

        bool isVerdict = true;
        auto image = source->render (size, isVerdict);
        if (shouldExit()) // asked to stop: an SVG may have been left undrawn, which says nothing of the picture
            return jobHasFinished;

        auto& failures = PictureFailures::shared();
        if (! isVerdict) // no renderer to draw it: shown as nothing, and tried again by the next header
        {
            image = {};
        }
        else if (image.isNull()
                 || (size.getWidth() >= judgedSide && size.getHeight() >= judgedSide && inkBounds (image).isEmpty()))
        {
            failures.remember (source->digest);
            image = {};
        }
        else
        {
            failures.forget (source->digest);
            if (kind == logoPicture && source->isSvg) // the logo's light grey is drawn in the text colour
                replaceColour (image, juce::Colour (0xffe0e0e8), Palette::text);
        }

        juce::MessageManager::callAsync (
            [target = header, k = kind, r = render, image]
            {
                if (auto* h = target.get())
                    h->pictureRendered (k, r, image);
            });
        return jobHasFinished;
    }

private:
    const PictureKind kind;
    const std::shared_ptr<const Source> source;
    const juce::Rectangle<int> size;
    const std::shared_ptr<std::atomic<juce::uint64>> latest;
    const juce::uint64 render;
};

GUI_PluginHeader::GUI_PluginHeader (Controller& c, ProductManager& manager, Metadata& m)
    : controller (c), productManager (manager), metadata (m)
{
    title.setBounds (0, 0, 471, 74);
    menuButton.setSize (38, 38);
    downloadButton.setSize (153, 38);
    versionLabel.setSize (153, 15);
    versionLabel.setColour (juce::Label::textColourId, juce::Colour (0xff677483));
    versionLabel.setJustificationType (juce::Justification::bottomRight);

    setTitle ("plugin");
    setDescription ("plugin");
    setFocusContainerType (FocusContainerType::focusContainer);
    setSize (10, headerHeight);

    addAndMakeVisible (versionLabel);
    addAndMakeVisible (title);
    addAndMakeVisible (downloadButton);
    downloadButton.onClick = [this] { installClicked(); };

    menuButton.background = juce::Colour (0xff344253).withAlpha (0.5f);
    menuButton.foreground = Palette::text;
    menuButton.icon = IconPaths::menu;
    menuButton.onClick = [this] { showMenu(); };
    addAndMakeVisible (menuButton);

    productManager.addListener (this);
}

GUI_PluginHeader::~GUI_PluginHeader()
{
    productManager.removeListener (this);
    cancelPendingUpdate();

    // Queued decodings go; one under way is not waited for: its result finds the header gone.
    struct OwnJobs : juce::ThreadPool::JobSelector
    {
        explicit OwnJobs (const GUI_PluginHeader* h) : header (h) {}
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            const auto* picture = dynamic_cast<PictureJob*> (job);
            return picture != nullptr && picture->owner == header;
        }
        const GUI_PluginHeader* const header;
    } ownJobs (this);
    picturePool->pool.removeAllJobs (true, 0, &ownJobs);
}

const product::Instance& GUI_PluginHeader::getProduct() const
{
    const auto id = getProductId();
    return productManager.hasProduct (id) ? productManager.getProduct (id) : emptyProduct();
}

void GUI_PluginHeader::update (juce::Array<int> productIds, bool)
{
    JUCE_ASSERT_MESSAGE_THREAD
    ids = std::move (productIds);

    const auto& product = getProduct();
    const int status = product.status;
    switch (status)
    {
        case product::Status::notInstalled:
        case product::Status::updateNeeded:
            downloadButton.setEnabled (true);
            downloadButton.setButtonText (status == product::Status::updateNeeded ? "Update" : "Install");
            downloadButton.icon = IconPaths::download;
            downloadButton.iconColour.reset();
            break;
        case product::Status::installed:
            downloadButton.setEnabled (true);
            downloadButton.setButtonText ("Latest Version");
            downloadButton.icon = IconPaths::check;
            downloadButton.iconColour = juce::Colour (checkGreen);
            break;
        case product::Status::unknown:
        case product::Status::notAvailable:
        case product::Status::needsNewerWindows:
            downloadButton.setEnabled (false);
            downloadButton.setButtonText ("Install");
            downloadButton.icon = IconPaths::download;
            downloadButton.iconColour.reset();
            break;
        default: // a status this view does not know leaves the button as it is
            break;
    }

    const auto catalogueVersion = juce::String::fromUTF8 (product.version.c_str());
    auto versionText = catalogueVersion;
    if (status == product::Status::updateNeeded)
    {
        const auto installed = getInstalledPluginVersion (PluginInstallInfo (
            juce::String::fromUTF8 (product.family.c_str()), product.displayName, productManager.vst2Folder));
        versionText =
            installed == catalogueVersion ? installed : installed + juce::String::fromUTF8 (" → ") + catalogueVersion;
    }
    // Texts from the network, laid out on every paint: cut to the length a view shows.
    versionLabel.setText (Talvo::cutToShownLength (versionText), juce::dontSendNotification);

    description = Talvo::cutToShownLength (juce::String::fromUTF8 (product.description.c_str()));

    if (productManager.hasProduct (getProductId()) && requestedProducts.insert (getProductId()).second)
        requestMetadata (getProductId());

    refreshPicture (screenshotPicture, false);
    refreshPicture (logoPicture, false);
    requestRenders(); // a picture gone leaves the other more room
    repaint();
}

void GUI_PluginHeader::requestMetadata (int productId)
{
    auto& product = productManager.getProduct (productId);
    const juce::WeakReference<GUI_PluginHeader> header (this);

    // The fetcher calls back on its request thread with the message thread locked: a picture that arrived only
    // has it decoded again later, on the message thread's orders.
    const auto pictureArrived = [header] (PictureKind kind)
    {
        return [header, kind]
        {
            if (auto* h = header.get())
            {
                h->pictures[kind].arrived = true;
                h->triggerAsyncUpdate();
            }
        };
    };
    metadata.requestIcon (product.appLogo, pictureArrived (logoPicture));
    metadata.requestIcon (product.screenshot, pictureArrived (screenshotPicture));

    auto& manager = productManager;
    const auto listArrived = [header, &manager, productId]
    {
        if (header.get() == nullptr)
            return;
        manager.loadCachedFileList (productId);
        manager.verifyProduct (productId, false, false);
    };
    if (metadata.requestProductJson (product, listArrived))
        listArrived();
}

void GUI_PluginHeader::handleAsyncUpdate()
{
    for (const auto kind : { screenshotPicture, logoPicture })
        if (pictures[kind].arrived.exchange (false))
            refreshPicture (kind, true);
    requestRenders(); // the scale of the screen may have changed
}

void GUI_PluginHeader::refreshPicture (PictureKind kind, bool fileChanged)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto& product = getProduct();
    const auto& reference = kind == screenshotPicture ? product.screenshot : product.appLogo;
    auto& state = pictures[kind];
    if (reference == state.reference && ! fileChanged)
        return; // the picture shown, or on its way, is this one

    // Another product's picture goes at once; a newer file of the same one replaces it once decoded.
    if (reference != state.reference)
    {
        state.source.reset();
        state.image = {};
        state.renderSize = {};
        state.rendering = false;
        ++*state.latestRender; // a render of the old picture still queued is not done
        state.reference = reference;
        repaint();
    }

    ++state.wanted;
    // The name the fetcher caches the picture under; an empty File for a reference that names no plain file.
    const auto file = reference.empty() ? juce::File() : Metadata::getIconCacheFile (reference);
    state.pending = file != juce::File();
    if (state.pending)
        picturePool->pool.addJob (new DecodeJob (*this, kind, state.wanted, file), true);
}

void GUI_PluginHeader::pictureDecoded (PictureKind kind, juce::uint64 decoding, std::shared_ptr<const Source> decoded)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& state = pictures[kind];
    if (decoding != state.wanted) // a newer reference or file was asked for meanwhile
        return;

    state.pending = false;
    ++numPicturesDecoded;
    state.source = std::move (decoded);
    state.renderSize = {}; // a newer file is drawn anew; its previous image is shown until then
    if (state.source == nullptr)
    {
        state.image = {};
        state.rendering = false;
        ++*state.latestRender;
    }
    requestRenders();
    repaint();
}

void GUI_PluginHeader::requestRenders()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto places = layout();
    for (const auto kind : { screenshotPicture, logoPicture })
    {
        auto& state = pictures[kind];
        if (state.source == nullptr)
            continue;
        const auto shown = kind == screenshotPicture ? places.screenshot : places.logo;
        const auto size = (shown * renderScale).toNearestInt().withZeroOrigin();
        if (size == state.renderSize)
            continue; // drawn at this size, or on its way
        state.renderSize = size;
        if (size.isEmpty()) // no room for it: nothing to draw
        {
            state.rendering = false;
            ++*state.latestRender;
            continue;
        }
        state.rendering = true;
        picturePool->pool.addJob (new RenderJob (*this, kind, state.source, size), true);
    }
}

void GUI_PluginHeader::pictureRendered (PictureKind kind, juce::uint64 render, juce::Image image)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& state = pictures[kind];
    if (render != state.latestRender->load()) // the picture or its size changed meanwhile
        return;

    state.rendering = false;
    ++numPicturesRendered;
    state.image = std::move (image);
    if (state.image.isNull()) // it draws nothing: the other parts take its place
    {
        state.source.reset();
        state.renderSize = {};
        requestRenders();
    }
    repaint();
}

bool GUI_PluginHeader::isNew (const product::Instance& product, juce::Time now)
{
    const auto date = juce::String::fromUTF8 (product.purchaseDate.c_str());
    const auto year = date.substring (0, 4).getIntValue();
    const auto month = date.substring (5, 7).getIntValue();
    const auto day = date.substring (8, 10).getIntValue();
    const juce::Time moment (year, month - 1, day, 0, 0, 0, 0, true);
    return (now - moment).inDays() < 31.0;
}

juce::String GUI_PluginHeader::getBadgeText() const
{
    const auto& product = getProduct();
    if (product.status == product::Status::updateNeeded)
        return "UPDATE";
    return isNew (product) ? "NEW" : juce::String();
}

void GUI_PluginHeader::resized()
{
    const auto w = getWidth();
    versionLabel.setTopRightPosition (w - 30, 117);
    downloadButton.setTopRightPosition (w - 30, 134);
    menuButton.setTopRightPosition (downloadButton.getX() - 10, downloadButton.getY());
    requestRenders();
}

GUI_PluginHeader::Layout GUI_PluginHeader::layout() const
{
    const auto mx = menuButton.getX();
    Layout places;

    // The free band left of the menu button, 10 px in from either side.
    auto& x = places.x;
    auto& a = places.a;
    x = (float) (juce::jmin (mx, 0) + 10);
    a = (float) juce::jmax (juce::jmax (mx, 0) - 20, 0);

    if (const auto& source = pictures[screenshotPicture].source)
    {
        const auto bounds = source->bounds;
        const auto iw = juce::jmin (bounds.getWidth() * pictureHeight / bounds.getHeight(), a);
        places.screenshotArea = { x, (float) pictureTop, iw, (float) pictureHeight };
        places.screenshot = bounds.transformedBy (juce::RectanglePlacement (juce::RectanglePlacement::centred)
                                                      .getTransformToFit (bounds, places.screenshotArea));
        const auto gap = juce::jmin (20.0f, a - iw);
        x += iw + gap;
        a -= iw + gap;
    }

    if (const auto& source = pictures[logoPicture].source)
    {
        places.logoArea = { x, 114.0f, a, 30.0f };
        const auto bounds = source->bounds;
        places.logo = bounds.transformedBy (
            juce::RectanglePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid)
                .getTransformToFit (bounds, places.logoArea));
    }
    return places;
}

namespace
{
/** Draws a picture's image in its place: pixel for pixel from the place's whole-pixel corner when it was rendered
    for it, fitted and centred when it was rendered for another size (a resize under way) until the new one
    arrives. */
void drawPicture (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> place, float scale)
{
    if (! image.isValid() || place.isEmpty())
        return;
    g.setOpacity (1.0f); // images are drawn at the opacity of the colour set last: the panel's is translucent
    const auto pixels = (place * scale).toNearestInt();
    if (image.getBounds() == pixels.withZeroOrigin())
        g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / scale)
                                           .translated (std::round (place.getX()), std::round (place.getY())));
    else
        g.drawImage (image, place, juce::RectanglePlacement::centred);
}
} // namespace

void GUI_PluginHeader::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();

    // Pictures are drawn for the pixels of the screen they are shown on: a new scale has them drawn again.
    const auto scale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    if (scale != renderScale)
    {
        renderScale = scale;
        triggerAsyncUpdate();
    }

    g.setColour (Palette::headerPanel);
    g.fillRoundedRectangle (0.0f, 74.0f, w, 158.0f, 4.0f);

    const auto places = layout();
    const auto& screenshot = pictures[screenshotPicture];
    if (screenshot.source != nullptr)
    {
        juce::Graphics::ScopedSaveState state (g);
        juce::Path clip;
        clip.addRoundedRectangle (places.screenshotArea, 4.0f);
        g.reduceClipRegion (clip);
        drawPicture (g, screenshot.image, places.screenshot, renderScale);
    }

    const auto& logo = pictures[logoPicture];
    if (logo.source != nullptr)
    {
        drawPicture (g, logo.image, places.logo, renderScale);

        // A band with no room left for the logo has none for its badge either: it would cover the menu button.
        if (const auto badge = getBadgeText(); badge.isNotEmpty() && places.logoArea.getWidth() > 0)
        {
            const auto colour = juce::Colour (badgeColour);
            const auto font = Talvo::getFont (getLookAndFeel(), 400, 12.0f);
            const juce::Rectangle<float> box (places.logoArea.getX() + 12.0f + places.logo.getWidth(), 117.5f,
                                              font.getStringWidthFloat (badge) + 20.0f, 23.0f);
            g.setColour (colour.withMultipliedAlpha (0.3f));
            g.fillRoundedRectangle (box, 4.6f);
            g.setColour (colour);
            g.setFont (font);
            g.drawText (badge, box, juce::Justification::centred, false);
        }
    }

    if (description.isNotEmpty())
    {
        g.setFont (Talvo::getFont (getLookAndFeel(), 500, 17.0f));
        g.setColour (Palette::text);
        const auto area = logo.source != nullptr
                              ? juce::Rectangle<float> (places.x, 154.0f, places.a, 68.0f)
                              : juce::Rectangle<float> (places.x, (float) pictureTop, places.a, (float) pictureHeight);
        const auto pixels = juce::Rectangle<int>::leftTopRightBottom (
            juce::roundToInt (area.getX()), juce::roundToInt (area.getY()), juce::roundToInt (area.getRight()),
            juce::roundToInt (area.getBottom()));
        g.drawFittedText (description, pixels, juce::Justification::topLeft, 10, 1.0f);
    }
}

void GUI_PluginHeader::installClicked()
{
    const int status = getProduct().status;
    if (status == product::Status::updateNeeded || status == product::Status::notInstalled)
        controller.download (getProductId());
}

juce::PopupMenu GUI_PluginHeader::createMenu()
{
    const auto& product = getProduct();
    const int status = product.status;
    const auto id = getProductId();
    auto& c = controller;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem ("Install", status == product::Status::notInstalled || status == product::Status::updateNeeded, false,
                  [&c, id] { c.download (id); });
    menu.addItem ("Uninstall", status == product::Status::installed || status == product::Status::updateNeeded, false,
                  [&c, id] { c.deleteProduct (id); });
    menu.addItem ("Verify", product.isIdle(), false, [&c, id] { c.deepVerify (id); });
    menu.addItem ("Version History", true, false, [&c, id] { c.versionHistory (id); });
    return menu;
}

void GUI_PluginHeader::showMenu()
{
    createMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton));
}

void GUI_PluginHeader::productStateChanged (int productId)
{
    if (ids.contains (productId))
        update (ids);
}

void GUI_PluginHeader::progressUpdated (int productId)
{
    if (! ids.contains (productId))
        return;
    downloadButton.progress = productManager.getProduct (productId).completion;
    downloadButton.repaint();
}
