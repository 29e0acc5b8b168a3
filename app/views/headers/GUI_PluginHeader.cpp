// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/headers/GUI_PluginHeader.h"

#include "views/control/Controller.h"
#include "views/IconPaths.h"
#include "views/Palette.h"

#include "Core/DataUtilities.h"
#include "Core/WorkerPool.h"
#include "Gui/ImageFileFormats.h"
#include "Gui/LookAndFeelWithFonts.h"
#include "Gui/SvgRasterizer.h"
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

} // namespace

//======================================================================================================================
/** A picture read and decoded off the message thread: the checked SVG document or the image. Drawables are
    components, so the message thread makes the drawable from it. */
struct GUI_PluginHeader::DecodedPicture
{
    /** Reads and decodes a picture of the cache: an SVG document by its name, any registered image format otherwise.
        Any thread. */
    static DecodedPicture read (const juce::File& file)
    {
        DecodedPicture decoded;
        if (file == juce::File() || ! file.existsAsFile())
            return decoded;

        if (file.getFileName().endsWithIgnoreCase (".svg"))
        {
            // The file came from the network: only a document within the SVG limits reaches JUCE's readers.
            if (file.getSize() <= (juce::int64) maxSvgBytes)
                decoded.svg = rebuildSvg (file.loadFileAsString(), file.getFileName());
        }
        else
        {
            decoded.image = Talvo::ImageFileFormats::loadFrom (file);
        }
        return decoded;
    }

    /** The drawable of the picture; none when there is no picture. Message thread. */
    std::unique_ptr<juce::Drawable> makeDrawable() const
    {
        JUCE_ASSERT_MESSAGE_THREAD
        if (svg != nullptr)
            return juce::Drawable::createFromSVG (*svg);
        if (! image.isValid())
            return {};
        auto drawable = std::make_unique<juce::DrawableImage>();
        drawable->setImage (image);
        return drawable;
    }

    std::unique_ptr<juce::XmlElement> svg;
    juce::Image image;
};

/** The thread that reads and decodes pictures for every header, at low priority: there for as long as a header is. */
struct GUI_PluginHeader::PicturePool
{
    Talvo::WorkerPool pool { 1, 0, juce::Thread::Priority::low };
};

/** Reads and decodes one picture, then hands it to the header on the message thread, if the header still exists. */
class GUI_PluginHeader::PictureJob : public juce::ThreadPoolJob
{
public:
    PictureJob (GUI_PluginHeader& h, PictureKind k, juce::uint64 d, juce::File f)
        : juce::ThreadPoolJob ("header picture"), owner (&h), header (&h), kind (k), decoding (d), file (std::move (f))
    {
    }

    JobStatus runJob() override
    {
        auto decoded = std::make_shared<DecodedPicture> (DecodedPicture::read (file));
        if (shouldExit()) // the header is gone or going: nobody takes the picture
            return jobHasFinished;

        juce::MessageManager::callAsync (
            [target = header, k = kind, d = decoding, decoded]
            {
                if (auto* h = target.get())
                    h->pictureDecoded (k, d, std::move (*decoded));
            });
        return jobHasFinished;
    }

    // Which header's job it is: only compared, never followed off the message thread.
    const GUI_PluginHeader* const owner;

private:
    const juce::WeakReference<GUI_PluginHeader> header;
    const PictureKind kind;
    const juce::uint64 decoding;
    const juce::File file;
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
        pictureOf (kind).reset();
        state.reference = reference;
        repaint();
    }

    ++state.wanted;
    // The name the fetcher caches the picture under; an empty File for a reference that names no plain file.
    const auto file = reference.empty() ? juce::File() : Metadata::getIconCacheFile (reference);
    state.pending = file != juce::File();
    if (state.pending)
        picturePool->pool.addJob (new PictureJob (*this, kind, state.wanted, file), true);
}

void GUI_PluginHeader::pictureDecoded (PictureKind kind, juce::uint64 decoding, DecodedPicture&& decoded)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto& state = pictures[kind];
    if (decoding != state.wanted) // a newer reference or file was asked for meanwhile
        return;

    state.pending = false;
    ++numPicturesDecoded;
    auto& picture = pictureOf (kind);
    picture = decoded.makeDrawable();
    if (kind == logoPicture && picture != nullptr)
        picture->replaceColour (juce::Colour (0xffe0e0e8), Palette::text);
    repaint();
}

std::unique_ptr<juce::Drawable> GUI_PluginHeader::loadHeaderImage (bool screenshot) const
{
    const auto& product = getProduct();
    const auto& reference = screenshot ? product.screenshot : product.appLogo;
    if (reference.empty())
        return {};
    return DecodedPicture::read (Metadata::getIconCacheFile (reference)).makeDrawable();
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
}

void GUI_PluginHeader::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto mx = menuButton.getX();

    g.setColour (Palette::headerPanel);
    g.fillRoundedRectangle (0.0f, 74.0f, w, 158.0f, 4.0f);

    // The free band left of the menu button, 10 px in from either side.
    auto x = (float) (juce::jmin (mx, 0) + 10);
    auto a = (float) juce::jmax (juce::jmax (mx, 0) - 20, 0);

    if (headerImage != nullptr)
    {
        const auto bounds = headerImage->getDrawableBounds();
        const auto iw =
            bounds.getHeight() > 0 ? juce::jmin (bounds.getWidth() * pictureHeight / bounds.getHeight(), a) : 0.0f;
        const juce::Rectangle<float> area (x, (float) pictureTop, iw, (float) pictureHeight);
        {
            juce::Graphics::ScopedSaveState state (g);
            juce::Path clip;
            clip.addRoundedRectangle (area, 4.0f);
            g.reduceClipRegion (clip);
            headerImage->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
        }
        const auto gap = juce::jmin (20.0f, a - iw);
        x += iw + gap;
        a -= iw + gap;
    }

    if (logo != nullptr)
    {
        const juce::Rectangle<float> logoArea (x, 114.0f, a, 30.0f);
        const auto bounds = logo->getDrawableBounds();
        const auto placement =
            juce::RectanglePlacement (juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid)
                .getTransformToFit (bounds, logoArea);
        logo->draw (g, 1.0f, placement);

        // A band with no room left for the logo has none for its badge either: it would cover the menu button.
        if (const auto badge = getBadgeText(); badge.isNotEmpty() && logoArea.getWidth() > 0)
        {
            const auto colour = juce::Colour (badgeColour);
            const auto font = Talvo::getFont (getLookAndFeel(), 400, 12.0f);
            const auto scale =
                std::sqrt (std::abs (placement.mat00 * placement.mat11 - placement.mat01 * placement.mat10));
            const juce::Rectangle<float> box (logoArea.getX() + 12.0f + bounds.getWidth() * scale, 117.5f,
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
        const auto area = logo != nullptr ? juce::Rectangle<float> (x, 154.0f, a, 68.0f)
                                          : juce::Rectangle<float> (x, (float) pictureTop, a, (float) pictureHeight);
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
