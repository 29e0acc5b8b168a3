// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/GUI_IconLoader.h"

#include <Gui/BlendModes.h>
#include <Gui/ImageEffects.h>
#include <Gui/SvgRasterizer.h>
#include <products/Metadata.h>
#include <products/ProductManager.h>
#include <shell/Palette.h>

#include <cstring>

namespace
{
/** The largest icon file that is read at all; a product icon is a few kilobytes. */
constexpr juce::int64 maxIconFileBytes = 4 * 1024 * 1024;

/** True when the pool job running this call has been asked to stop: nobody will take its result. */
bool jobShouldExit()
{
    const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    return job != nullptr && job->shouldExit();
}

/** Tints the grey image with the text colour (the multiply blend) and lowers its alpha to 66 %; colour is
    premultiplied, so the whole pixel scales with its alpha. For an ARGB image both happen in one pass: with an
    opaque colour the blend gives every pixel the mode's channel result whatever its alpha, and lowering the alpha
    scales each byte on its own, so each byte's new value depends on its old value alone. */
void tintAndFade (juce::Image& grey)
{
    if (grey.getFormat() != juce::Image::ARGB || ! Palette::text.isOpaque())
    {
        gin::applyBlend (grey, gin::BlendMode::multiply, Palette::text);
        if (grey.hasAlphaChannel())
            grey.multiplyAllAlphas (0.66f);
        return;
    }

    // The framework scales a byte v by the factor's 255ths, plus one: to (v × 169) >> 8 for 66 %.
    const auto factor = (juce::uint32) (int) (0.66f * 255.0f) + 1;
    juce::uint8 red[256], green[256], blue[256], alpha[256];
    for (int v = 0; v < 256; ++v)
    {
        const auto fade = [factor] (juce::uint8 byte) { return (juce::uint8) ((byte * factor) >> 8); };
        red[v] = fade (gin::channelBlendMultiply (Palette::text.getRed(), v));
        green[v] = fade (gin::channelBlendMultiply (Palette::text.getGreen(), v));
        blue[v] = fade (gin::channelBlendMultiply (Palette::text.getBlue(), v));
        alpha[v] = fade ((juce::uint8) v);
    }

    using Pixel = juce::PixelARGB;
    const juce::Image::BitmapData data (grey, juce::Image::BitmapData::readWrite);
    const auto width = data.width, height = data.height, stride = data.pixelStride; // kept out of the bytes' way
    for (int y = 0; y < height; ++y)
    {
        auto* p = data.getLinePointer (y);
        for (int x = 0; x < width; ++x, p += stride)
        {
            const juce::uint8 r = p[Pixel::indexR], g = p[Pixel::indexG], b = p[Pixel::indexB], a = p[Pixel::indexA];
            p[Pixel::indexR] = red[r];
            p[Pixel::indexG] = green[g];
            p[Pixel::indexB] = blue[b];
            p[Pixel::indexA] = alpha[a];
        }
    }
}

juce::Image loadPlainImage (const juce::File& file)
{
    const auto isSvg = file.getFileName().endsWithIgnoreCase (".svg");
    const auto size = file.getSize();
    if (isSvg)
    {
        // A missing, oversized or unreadable SVG gives the transparent icon, like text rasterizeSvg refuses.
        const auto tooLarge = size > juce::jmin ((juce::int64) maxSvgBytes, maxIconFileBytes);
        return rasterizeSvg (tooLarge ? juce::String() : file.loadFileAsString(), GUI_IconLoader::iconSize,
                             GUI_IconLoader::iconSize);
    }

    if (size <= 0 || size > maxIconFileBytes)
        return {};
    auto image = juce::ImageFileFormat::loadFrom (file);

    // The card draws every image fitted into a tile smaller than the rendered icon: more pixels would only hold
    // memory.
    const auto side = GUI_IconLoader::iconSize;
    if (image.isValid() && (image.getWidth() > side || image.getHeight() > side))
    {
        const auto scale = juce::jmin ((double) side / image.getWidth(), (double) side / image.getHeight());
        image = image.rescaled (juce::jmax (1, juce::roundToInt (image.getWidth() * scale)),
                                juce::jmax (1, juce::roundToInt (image.getHeight() * scale)),
                                juce::Graphics::highResamplingQuality);
    }
    return image;
}
} // namespace

//==============================================================================
/** Renders one product's icon on the pool thread. It holds the cache file that the message thread derived from the
    product's icon reference, never the product record, and hands the images back by value. */
class GUI_IconLoader::RenderJob : public juce::ThreadPoolJob
{
public:
    RenderJob (juce::WeakReference<GUI_IconLoader> loaderToUse, int id, std::string iconReference, juce::File file)
        : juce::ThreadPoolJob ("icon " + juce::String (id)),
          loader (std::move (loaderToUse)),
          productId (id),
          reference (std::move (iconReference)),
          cacheFile (std::move (file))
    {
    }

    JobStatus runJob() override
    {
        auto images = renderIcon (cacheFile);
        if (shouldExit()) // the loader is stopping: nobody takes the images
            return jobHasFinished;

        // Checked on the message thread: the loader may be gone, the product may have left the catalogue or have
        // been replaced by a record with another icon.
        juce::MessageManager::callAsync (
            [weak = loader, id = productId, ref = reference, result = std::move (images)]() mutable
            {
                if (auto* self = weak.get())
                    self->storeImages (id, ref, std::move (result));
            });
        return jobHasFinished;
    }

private:
    const juce::WeakReference<GUI_IconLoader> loader; // only copied here; read on the message thread
    const int productId;
    const std::string reference;
    const juce::File cacheFile;
};

//==============================================================================
GUI_IconLoader::GUI_IconLoader (ProductManager& manager, Metadata& fetcher, size_t budget)
    : productManager (manager), metadata (fetcher), imageBudgetBytes (budget)
{
}

GUI_IconLoader::~GUI_IconLoader()
{
    stopJobs();
    // Every render still running and every call already posted now finds the loader gone. The pool's own
    // destruction waits for the render under way, which stops at its next step.
    masterReference.clear();
}

void GUI_IconLoader::stopJobs()
{
    JUCE_ASSERT_MESSAGE_THREAD
    pool.removeAllJobs (true, 10);
}

void GUI_IconLoader::loadIconAsync (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // getProduct would hand back the shared empty record: nothing is stored for a product that is not there.
    if (! productManager.hasProduct (productId))
        return;

    const auto reference = productManager.getProduct (productId).logo;
    const juce::WeakReference<GUI_IconLoader> self (this);

    // Called only once a newer icon file has been written, on the fetcher's thread with the message thread locked.
    metadata.requestIcon (reference,
                          [self, productId, reference]
                          {
                              if (auto* loader = self.get())
                                  loader->iconFileArrived (productId, reference);
                          });

    // A current cached list is loaded and verified here; a fetched one is by the fetcher once it arrives.
    if (metadata.requestProductJson (productManager.getProduct (productId), {}))
    {
        productManager.loadCachedFileList (productId);
        productManager.verifyProduct (productId, false, false);
    }

    if (! productManager.hasProduct (productId))
        return;
    productManager.getProduct (productId).iconRequested = true;
    markIconUsed (productId);

    // The icon now in the cache is shown at once, and replaced when a newer one arrives.
    addRenderJob (productId, reference);
}

void GUI_IconLoader::markIconUsed (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto found = std::find (recentlyUsed.begin(), recentlyUsed.end(), productId);
    if (found != recentlyUsed.end())
        recentlyUsed.splice (recentlyUsed.begin(), recentlyUsed, found);
}

void GUI_IconLoader::addRenderJob (int productId, const std::string& reference)
{
    pool.addJob (new RenderJob (this, productId, reference, Metadata::getIconCacheFile (reference)), true);
}

void GUI_IconLoader::iconFileArrived (int productId, const std::string& reference)
{
    // The record of the request may have been replaced by a catalogue load meanwhile: look it up again.
    if (! productManager.hasProduct (productId))
        return;
    auto& product = productManager.getProduct (productId);
    if (product.logo != reference)
        return;

    product.iconRequested = false; // the next card bound to it asks again
    addRenderJob (productId, reference);
}

void GUI_IconLoader::storeImages (int productId, const std::string& reference, IconImages&& made)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! productManager.hasProduct (productId))
        return;
    auto& product = productManager.getProduct (productId);
    if (product.logo != reference) // a new catalogue gave the product another icon, requested on its own
        return;

    product.images = std::move (made.images);
    product.iconLoaded = true;

    recentlyUsed.remove (productId);
    recentlyUsed.push_front (productId);
    keepWithinBudget (productId);

    listeners.call ([productId] (Listener& l) { l.iconLoaded (productId); });
}

void GUI_IconLoader::keepWithinBudget (int keptId)
{
    const auto bytesOf = [this] (int id)
    {
        size_t bytes = 0;
        if (productManager.hasProduct (id))
            for (const auto& image : productManager.getProduct (id).images)
                bytes += imageBytes (image);
        return bytes;
    };

    // Products that left the catalogue, were replaced, or hold no pixels need no place in the list.
    size_t total = 0;
    for (auto it = recentlyUsed.begin(); it != recentlyUsed.end();)
    {
        const auto bytes = bytesOf (*it);
        if (bytes == 0 && *it != keptId)
        {
            it = recentlyUsed.erase (it);
            continue;
        }
        total += bytes;
        ++it;
    }

    juce::Array<int> released;
    while (total > imageBudgetBytes && recentlyUsed.size() > 1 && recentlyUsed.back() != keptId)
    {
        const auto id = recentlyUsed.back();
        recentlyUsed.pop_back();
        total -= bytesOf (id);

        auto& product = productManager.getProduct (id);
        product.images = {};
        product.iconLoaded = false;
        product.iconRequested = false;
        released.add (id);
    }

    for (const auto id : released)
        listeners.call ([id] (Listener& l) { l.iconReleased (id); });
}

size_t GUI_IconLoader::getImageBytes() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    size_t total = 0;
    for (const auto id : recentlyUsed)
        if (productManager.hasProduct (id))
            for (const auto& image : productManager.getProduct (id).images)
                total += imageBytes (image);
    return total;
}

size_t GUI_IconLoader::imageBytes (const juce::Image& image)
{
    if (! image.isValid())
        return 0;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    return (size_t) data.lineStride * (size_t) data.height;
}

//==============================================================================
GUI_IconLoader::IconImages GUI_IconLoader::renderIcon (const juce::File& cacheFile)
{
    const auto plain = loadPlainImage (cacheFile);
    if (jobShouldExit())
        return {};
    return makeImages (plain);
}

GUI_IconLoader::IconImages GUI_IconLoader::makeImages (const juce::Image& plain)
{
    IconImages result;
    if (! plain.isValid())
        return result;

    auto& images = result.images;
    images[IconImages::plain] = plain;

    images[IconImages::contrast] = plain.createCopy();
    gin::applyContrast (images[IconImages::contrast], 20.0f);

    auto grey = plain.createCopy();
    gin::applyGreyScale (grey);
    tintAndFade (grey);
    images[IconImages::grey] = grey;

    images[IconImages::greyBright] = grey.createCopy();
    gin::applyBrightnessContrast (images[IconImages::greyBright], 10.0f, 20.0f);

    if (jobShouldExit())
        return result;
    images[IconImages::shadow] = makeShadow (plain);
    if (jobShouldExit())
        return result;
    images[IconImages::greyShadow] = makeShadow (grey);
    return result;
}

juce::Image GUI_IconLoader::makeShadow (const juce::Image& image)
{
    constexpr int margin = 60;
    const auto width = image.getWidth() + 2 * margin, height = image.getHeight() + 2 * margin;
    if (image.getFormat() != juce::Image::ARGB)
    {
        juce::Image shadow (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (shadow);
            g.drawImageAt (image, margin, margin);
        }
        gin::stackBlurImage (shadow, margin);
        return shadow;
    }

    // Drawn onto transparent pixels, an ARGB pixel comes out as it is: its rows are copied instead, and the margin
    // is cleared here. Every byte is written before the blur reads it, so that each page of the new image is
    // mapped once, for writing, rather than first as shared zeros and then again.
    juce::Image shadow (juce::Image::ARGB, width, height, false);
    {
        const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (shadow, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) to.width * (size_t) to.pixelStride;
        const auto marginBytes = (size_t) margin * (size_t) to.pixelStride;
        const auto imageBytes = (size_t) from.width * (size_t) from.pixelStride;
        for (int y = 0; y < to.height; ++y)
        {
            auto* line = to.getLinePointer (y);
            if (y < margin || y >= margin + from.height)
            {
                std::memset (line, 0, rowBytes);
                continue;
            }
            std::memset (line, 0, marginBytes);
            std::memcpy (line + marginBytes, from.getLinePointer (y - margin), imageBytes);
            std::memset (line + marginBytes + imageBytes, 0, rowBytes - marginBytes - imageBytes);
        }
    }
    gin::stackBlurImage (shadow, margin);
    return shadow;
}
