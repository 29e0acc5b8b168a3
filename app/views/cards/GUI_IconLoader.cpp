// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/cards/GUI_IconLoader.h"

#include "Gui/BlendModes.h"
#include "Gui/ImageEffects.h"
#include "Gui/PictureRenderer.h"
#include "products/catalogue/Metadata.h"
#include "products/ProductManager.h"
#include "views/Palette.h"
#include "views/PictureFailures.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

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

/** What the contrast, grey and bright grey images make of each pixel of an ARGB icon, as whole pixels in the
    machine's order. Every effect works on each pixel alone: contrast maps each colour byte through one table, and the
    grey images' colour depends on the pixel's grey value alone (tintAndFade and the brightness-contrast effect see
    three bytes made from it) and their alpha on its alpha alone. The tables are the effects themselves applied to
    every value, so the images come out exactly as the effects applied in turn make them. */
struct VariantTables
{
    juce::uint32 contrastRed[256], contrastGreen[256], contrastBlue[256]; // each byte in its place, the rest zero
    juce::uint32 grey[256], bright[256];                                  // colour by grey value, alpha zero
    juce::uint32 fadedAlpha[256];                                         // the grey images' alpha, colour zero

    /** The tables, or nullptr when the tint is not opaque and the grey colour depends on the alpha too. */
    static const VariantTables* get()
    {
        static const auto tables = []
        {
            auto made = std::make_unique<VariantTables>();
            juce::Image ramp (juce::Image::ARGB, 256, 1, false); // pixel v holds v in each byte
            {
                const juce::Image::BitmapData data (ramp, juce::Image::BitmapData::writeOnly);
                for (int v = 0; v < 256; ++v)
                    std::memset (data.getPixelPointer (v, 0), v, 4);
            }
            auto contrast = ramp.createCopy();
            gin::applyContrast (contrast, 20.0f);
            auto grey = ramp.createCopy();
            tintAndFade (grey);
            auto bright = grey.createCopy();
            gin::applyBrightnessContrast (bright, 10.0f, 20.0f);

            using Pixel = juce::PixelARGB;
            const juce::Image::BitmapData contrastData (contrast, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData greyData (grey, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData brightData (bright, juce::Image::BitmapData::readOnly);
            const auto only = [] (const juce::uint8* pixel, int index)
            {
                juce::uint8 bytes[4] = {};
                bytes[index] = pixel[index];
                juce::uint32 word;
                std::memcpy (&word, bytes, 4);
                return word;
            };
            for (int v = 0; v < 256; ++v)
            {
                const auto* c = contrastData.getPixelPointer (v, 0);
                made->contrastRed[v] = only (c, Pixel::indexR);
                made->contrastGreen[v] = only (c, Pixel::indexG);
                made->contrastBlue[v] = only (c, Pixel::indexB);
                const auto* g = greyData.getPixelPointer (v, 0);
                const auto* b = brightData.getPixelPointer (v, 0);
                made->grey[v] = only (g, Pixel::indexR) | only (g, Pixel::indexG) | only (g, Pixel::indexB);
                made->bright[v] = only (b, Pixel::indexR) | only (b, Pixel::indexG) | only (b, Pixel::indexB);
                made->fadedAlpha[v] = only (g, Pixel::indexA);
            }
            return made;
        }();
        return Palette::text.isOpaque() ? tables.get() : nullptr;
    }
};

/** How far a shadow reaches past its image, and the radius of its blur. */
constexpr int shadowMargin = 60;

/** True when the image, made ahead for an icon's results, is an ARGB image of the size with its pixels four bytes
    apart. */
bool fitsAsCanvas (const juce::Image& image, int width, int height)
{
    return image.isValid() && image.getFormat() == juce::Image::ARGB && image.getWidth() == width
           && image.getHeight() == height
           && juce::Image::BitmapData (image, juce::Image::BitmapData::readOnly).pixelStride == 4;
}

/** The images an icon of the size gives besides its plain one, made before its pixels are there, all transparent:
    made while the renderer draws the icon, they take the time of that wait rather than time after it, the shadows
    need no clearing then and every page of them has been written once already. */
GUI_IconLoader::IconImages makeCanvases (int width, int height)
{
    using Images = GUI_IconLoader::IconImages;
    Images made;
    const auto clear = [] (int w, int h)
    {
        juce::Image image (juce::Image::ARGB, w, h, false);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < data.height; ++y)
            std::memset (data.getLinePointer (y), 0, (size_t) data.width * (size_t) data.pixelStride);
        return image;
    };
    for (const auto index : { Images::contrast, Images::grey, Images::greyBright })
        made.images[index] = clear (width, height);
    for (const auto index : { Images::shadow, Images::greyShadow })
        made.images[index] = clear (width + 2 * shadowMargin, height + 2 * shadowMargin);
    return made;
}

/** True when the ARGB image's pixels are four bytes apart, as JUCE's own images hold them. */
bool isPackedArgb (const juce::Image& image)
{
    return juce::Image::BitmapData (image, juce::Image::BitmapData::readOnly).pixelStride == 4;
}

/** The contrast, grey and bright grey images of an ARGB icon, made in one pass over its pixels with the tables. */
void makeVariants (const juce::Image& plain, const VariantTables& tables, juce::Image& contrast, juce::Image& grey,
                   juce::Image& bright)
{
    const auto width = plain.getWidth(), height = plain.getHeight();
    for (auto* image : { &contrast, &grey, &bright })
        if (! fitsAsCanvas (*image, width, height))
            *image = juce::Image (juce::Image::ARGB, width, height, false);

    using Pixel = juce::PixelARGB;
    const juce::Image::BitmapData from (plain, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData toContrast (contrast, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData toGrey (grey, juce::Image::BitmapData::writeOnly);
    const juce::Image::BitmapData toBright (bright, juce::Image::BitmapData::writeOnly);
    const auto& shares = gin::greyShares;
    const auto alphaShift = 8 * Pixel::indexA, redShift = 8 * Pixel::indexR, greenShift = 8 * Pixel::indexG,
               blueShift = 8 * Pixel::indexB;
    const auto alphaMask = (juce::uint32) 0xff << alphaShift;
    for (int y = 0; y < height; ++y)
    {
        const auto* p = from.getLinePointer (y);
        auto* c = toContrast.getLinePointer (y);
        auto* g = toGrey.getLinePointer (y);
        auto* b = toBright.getLinePointer (y);
        for (int x = 0; x < width; ++x, p += 4, c += 4, g += 4, b += 4)
        {
            juce::uint32 pixel;
            std::memcpy (&pixel, p, 4);
            const auto red = (juce::uint8) (pixel >> redShift), green = (juce::uint8) (pixel >> greenShift),
                       blue = (juce::uint8) (pixel >> blueShift), alpha = (juce::uint8) (pixel >> alphaShift);

            const auto contrasted =
                (pixel & alphaMask) | tables.contrastRed[red] | tables.contrastGreen[green] | tables.contrastBlue[blue];
            const auto level = shares.greyOf (red, green, blue);
            const auto faded = tables.fadedAlpha[alpha];
            const auto greyPixel = tables.grey[level] | faded, brightPixel = tables.bright[level] | faded;
            std::memcpy (c, &contrasted, 4);
            std::memcpy (g, &greyPixel, 4);
            std::memcpy (b, &brightPixel, 4);
        }
    }
}

/** True when no pixel of the ARGB image shows anything: a broken icon, or one that draws nothing. */
bool isFullyTransparent (const juce::Image& image)
{
    if (image.getFormat() != juce::Image::ARGB)
        return false;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
    {
        const auto* line = data.getLinePointer (y);
        for (int x = 0; x < data.width; ++x)
            if (line[x * data.pixelStride + juce::PixelARGB::indexA] != 0)
                return false;
    }
    return true;
}

/** The icon drawn from the file's bytes by the picture renderer, or a null image when it shows nothing: a file that
    is not drawn, or an SVG that draws nothing. A raster icon larger than iconSize is scaled down to fit: the card
    draws every image fitted into a tile smaller than the rendered icon, and more pixels would only hold memory.
    `isVerdict` is false when the renderer gave no verdict on the file (it was stopped, could not start, or ran past
    the budget; see PictureRenderer::render). */
juce::Image drawPlainImage (const juce::MemoryBlock& bytes, bool isSvg, int budgetMs, bool& isVerdict,
                            bool& isOutOfBudget, const std::function<void()>& whileDrawing)
{
    const auto side = GUI_IconLoader::iconSize;
    const auto result = Talvo::PictureRenderer::render (
        bytes, isSvg, side, side, jobShouldExit, Talvo::PictureRenderer::Fit::shrinkToFit, whileDrawing, budgetMs);
    isVerdict = Talvo::PictureRenderer::isVerdict (result.outcome);
    isOutOfBudget = result.outcome == Talvo::PictureRenderer::Outcome::outOfBudget;
    if (result.outcome != Talvo::PictureRenderer::Outcome::drawn || (isSvg && isFullyTransparent (result.image)))
        return {};
    return result.image;
}

/** The icon drawn from the file, or a null image when it shows nothing: a file that is missing or oversized, or one
    whose contents could not be drawn before and are not drawn again (PictureFailures): a hostile picture costs the
    reader its budget once, not at every start. `isOutOfBudget` tells that the picture ran past `budgetMs` (when
    shorter than the renderer's deadline): nothing is known of it yet. */
juce::Image loadPlainImage (const juce::File& file, int budgetMs, bool& isOutOfBudget,
                            const std::function<void()>& whileDrawing)
{
    isOutOfBudget = false;
    const auto isSvg = file.getFileName().endsWithIgnoreCase (".svg");
    const auto size = file.getSize();
    const auto limit =
        isSvg ? juce::jmin ((juce::int64) Talvo::PictureRenderer::maxSvgBytes, maxIconFileBytes) : maxIconFileBytes;
    juce::MemoryBlock bytes;
    if (size <= 0 || size > limit || ! file.loadFileAsData (bytes))
        return {};

    auto& failures = PictureFailures::shared();
    const auto digest = PictureFailures::digestOf (bytes);
    if (failures.hasFailed (digest))
        return {};

    bool isVerdict = true;
    auto image = drawPlainImage (bytes, isSvg, budgetMs, isVerdict, isOutOfBudget, whileDrawing);
    // A render asked to stop, or without a renderer, gets the transparent picture without having tried: that is no
    // verdict on the file.
    if (! isVerdict || jobShouldExit())
        return image;
    if (image.isNull())
        failures.remember (digest);
    else
        failures.forget (digest);
    return image;
}

/** The shadow of the image, in the canvas when it is a transparent image made for it by makeCanvases. */
juce::Image makeShadowOn (const juce::Image& image, juce::Image canvas)
{
    constexpr int margin = shadowMargin;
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
    // of a new image is cleared here. Every byte is written before the blur reads it, so that each page of the new
    // image is mapped once, for writing, rather than first as shared zeros and then again.
    const auto isCleared = fitsAsCanvas (canvas, width, height);
    auto shadow = isCleared ? std::move (canvas) : juce::Image (juce::Image::ARGB, width, height, false);
    {
        const juce::Image::BitmapData from (image, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (shadow, juce::Image::BitmapData::writeOnly);
        const auto rowBytes = (size_t) to.width * (size_t) to.pixelStride;
        const auto marginBytes = (size_t) margin * (size_t) to.pixelStride;
        const auto imageBytes = (size_t) from.width * (size_t) from.pixelStride;
        for (int y = 0; y < to.height; ++y)
        {
            auto* line = to.getLinePointer (y);
            const auto isImageRow = y >= margin && y < margin + from.height;
            if (isImageRow)
                std::memcpy (line + marginBytes, from.getLinePointer (y - margin), imageBytes);
            if (isCleared)
                continue;
            if (! isImageRow)
            {
                std::memset (line, 0, rowBytes);
                continue;
            }
            std::memset (line, 0, marginBytes);
            std::memset (line + marginBytes + imageBytes, 0, rowBytes - marginBytes - imageBytes);
        }
    }
    gin::stackBlurImage (shadow, margin);
    return shadow;
}

/** The six images of the plain one, those besides it made in the canvases made for them by makeCanvases where they
    fit. */
GUI_IconLoader::IconImages makeImagesOn (const juce::Image& plain, GUI_IconLoader::IconImages canvases)
{
    using Images = GUI_IconLoader::IconImages;
    Images result;
    if (! plain.isValid())
        return result;

    auto& images = result.images;
    images[Images::plain] = plain;

    const auto* tables = VariantTables::get();
    if (tables != nullptr && plain.getFormat() == juce::Image::ARGB && isPackedArgb (plain))
    {
        for (const auto index : { Images::contrast, Images::grey, Images::greyBright })
            images[index] = std::move (canvases.images[index]);
        makeVariants (plain, *tables, images[Images::contrast], images[Images::grey], images[Images::greyBright]);
    }
    else
    {
        images[Images::contrast] = plain.createCopy();
        gin::applyContrast (images[Images::contrast], 20.0f);

        images[Images::grey] = plain.createCopy();
        gin::applyGreyScale (images[Images::grey]);
        tintAndFade (images[Images::grey]);

        images[Images::greyBright] = images[Images::grey].createCopy();
        gin::applyBrightnessContrast (images[Images::greyBright], 10.0f, 20.0f);
    }

    if (jobShouldExit())
        return result;
    images[Images::shadow] = makeShadowOn (plain, std::move (canvases.images[Images::shadow]));
    if (jobShouldExit())
        return result;
    images[Images::greyShadow] = makeShadowOn (images[Images::grey], std::move (canvases.images[Images::greyShadow]));
    return result;
}
} // namespace

//==============================================================================
/** What the loaders of the process share: which products were used lately, which renders are queued or under way,
    which products hold images of their own, and the loaders themselves. The first two are read by the pool threads
    and guarded by the lock; the rest belongs to the message thread. */
struct GUI_IconLoader::Shared
{
    /** A render queued or under way for a product; a newer one for the same product supersedes it. */
    struct Render
    {
        std::string reference;
        juce::uint64 token = 0;
        bool started = false;
    };

    /** Whether the product is among the first keptProducts of the recently used. Call with the lock held. */
    bool isRecentLocked (int productId) const
    {
        int position = 0;
        for (auto it = recent.begin(); it != recent.end() && position < keptProducts; ++it, ++position)
            if (*it == productId)
                return true;
        return false;
    }

    void markUsed (int productId)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (const auto found = positions.find (productId); found != positions.end())
        {
            recent.splice (recent.begin(), recent, found->second);
            return;
        }
        recent.push_front (productId);
        positions[productId] = recent.begin();

        // Only the front of the list and the products holding images need their order: forget the oldest others.
        for (auto it = recent.end(); recent.size() > maxRemembered && it != recent.begin();)
        {
            --it;
            if (held.count (*it) == 0)
            {
                positions.erase (*it);
                it = recent.erase (it);
            }
        }
    }

    /** Forgets the render when it is still the product's latest. */
    void finishRender (int productId, juce::uint64 token)
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (const auto found = renders.find (productId); found != renders.end() && found->second.token == token)
            renders.erase (found);
    }

    static constexpr size_t maxRemembered = 16384;

    /** Ends every wait for the slow lane: a job that waits there looks at the queue again. */
    void wakeWaiting()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            ++wakeUps;
        }
        laneChanged.notify_all();
    }

    std::mutex lock;
    std::condition_variable laneChanged; // a render queued, the slow lane let go, or a job asked to stop
    juce::uint64 wakeUps = 0;            // under the lock: counts the signals, so that none is missed
    bool isSlowLaneBusy = false;         // under the lock: a picture has its whole deadline in some renderer
    std::list<int> recent;               // most recent first
    std::unordered_map<int, std::list<int>::iterator> positions; // into recent
    std::unordered_map<int, Render> renders;                     // by product
    juce::uint64 lastToken = 0;

    // Message thread only (read by markUsed under the lock, written on the message thread under it too).
    std::unordered_set<int> held; // products holding images of their own
    juce::Array<GUI_IconLoader*> loaders;
};

/** Results of one loader on their way to the message thread: the pool thread waits while too many are. Renders let
    go unrendered travel the same way, and do not count among those waiting. */
struct GUI_IconLoader::Delivery
{
    struct Result
    {
        int productId = 0;
        std::string reference;
        juce::uint64 token = 0;
        IconImages images;
    };

    struct Drop
    {
        int productId = 0;
        std::string reference;
    };

    /** A render asked of this loader that no job has taken yet. */
    struct Queued
    {
        std::string reference;
        juce::File cacheFile;
        juce::uint64 token = 0;
        bool isRetry = false; // ran past its first budget: waits for the slow lane
    };

    /** Results that no loader took any more (it went while they waited), and renders no job took, finish their
        renders here. */
    ~Delivery()
    {
        for (const auto& result : results)
            shared->finishRender (result.productId, result.token);
        dropQueued();
    }

    /** Finishes the renders no job has taken. */
    void dropQueued()
    {
        decltype (queued) left;
        {
            const std::lock_guard<std::mutex> guard (shared->lock);
            left.swap (queued);
        }
        for (const auto& [productId, render] : left)
            shared->finishRender (productId, render.token);
    }

    std::atomic<int> waiting { 0 };
    juce::WaitableEvent delivered; // signalled when a result was delivered, or the render is asked to stop
    std::mutex lock;
    std::vector<Result> results;            // under the lock; taken by the loader's timer
    std::vector<Drop> drops;                // under the lock; taken by the loader's timer
    std::unordered_map<int, Queued> queued; // by product, under the shared lock; each has a job in the pool
    const juce::SharedResourcePointer<Shared> shared;
};

//==============================================================================
/** Renders an icon on a pool thread: the one of the loader's queued renders whose product was used most lately,
    when the job gets its turn. The cards on screen mark their products as used whenever they are drawn, and asking
    for an icon marks it too: their icons go before those asked for earlier, however many costly pictures were asked
    for before them. A first try gets firstBudgetMs; one that runs past it is queued again for the slow lane, and the
    job runs again for whichever render is next. Each queued render has a job, which takes the best one when it runs,
    not necessarily its own. The job holds the cache file that the message thread derived from the product's icon
    reference, never the product record, and hands the images back by value. */
class GUI_IconLoader::RenderJob : public juce::ThreadPoolJob, private juce::Thread::Listener
{
public:
    explicit RenderJob (GUI_IconLoader& owner) : juce::ThreadPoolJob ("icon"), delivery (owner.delivery)
    {
        addListener (this);
    }

    ~RenderJob() override
    {
        removeListener (this);
        if (token != 0 && ! handedOver) // stopped or superseded: the product may be asked for again
            shared->finishRender (productId, token);
    }

    JobStatus runJob() override
    {
        juce::File cacheFile;
        bool isRetry = false;
        {
            std::unique_lock<std::mutex> guard (shared->lock);
            auto next = delivery->queued.end();
            for (;;)
            {
                bool isWaiting = false;
                next = takeNextLocked (isWaiting);
                if (! isWaiting || shouldExit())
                    break;
                // Only retries are left, and the slow lane is taken: a first try queued meanwhile goes first.
                const auto seen = shared->wakeUps;
                shared->laneChanged.wait (guard, [this, seen] { return shared->wakeUps != seen || shouldExit(); });
            }
            if (next == delivery->queued.end())
                return jobHasFinished;
            productId = next->first;
            reference = next->second.reference;
            cacheFile = next->second.cacheFile;
            token = next->second.token;
            isRetry = next->second.isRetry;
            delivery->queued.erase (next);

            const auto found = shared->renders.find (productId);
            if (! shared->isRecentLocked (productId))
            {
                // Nobody used the product lately (its card was bound long ago, or scrolled away): the message thread
                // marks it as not requested, and a card that shows it again asks again. A page binding thousands of
                // cards lets most of their renders go in a row: they reach the message thread together, with the
                // results.
                shared->renders.erase (found);
                handedOver = true;
                const std::lock_guard<std::mutex> deliveryGuard (delivery->lock);
                delivery->drops.push_back ({ productId, reference });
                return jobHasFinished;
            }
            found->second.started = true;
            if (isRetry)
                shared->isSlowLaneBusy = true;
        }

        bool isOutOfBudget = false;
        auto images = renderIconWithin (cacheFile, isRetry ? 0 : firstBudgetMs, isOutOfBudget);
        if (isRetry)
        {
            {
                const std::lock_guard<std::mutex> guard (shared->lock);
                shared->isSlowLaneBusy = false;
            }
            shared->wakeWaiting();
        }
        // Tried again in the slow lane, unless the loader is stopping or a newer render replaced this one.
        if (isOutOfBudget)
            return ! shouldExit() && queueRetry (cacheFile) ? jobNeedsRunningAgain : jobHasFinished;

        // The message thread may be busy (the page being built, a long frame): the images wait here rather than in
        // its queue. A place among those waiting is taken in one step: the pool's threads finish renders together.
        for (auto waiting = delivery->waiting.load();;)
        {
            if (shouldExit()) // the loader is stopping: nobody takes the images
                return jobHasFinished;
            if (waiting < maxWaitingResults)
            {
                if (delivery->waiting.compare_exchange_weak (waiting, waiting + 1))
                    break;
                continue;
            }
            delivery->delivered.wait (-1);
            waiting = delivery->waiting.load();
        }

        // Taken by the loader's timer, not posted one by one: a steady stream of posted results would keep the
        // message loop from ever emptying its queue, and the window's input would wait behind them. Checked on the
        // message thread: the product may have left the catalogue or have been replaced by a record with another
        // icon.
        handedOver = true;
        const std::lock_guard<std::mutex> guard (delivery->lock);
        delivery->results.push_back ({ productId, reference, token, std::move (images) });
        return jobHasFinished;
    }

private:
    void exitSignalSent() override
    {
        delivery->delivered.signal();
        shared->wakeWaiting();
    }

    /** Queues the render taken again, for the slow lane, unless a newer one superseded it meanwhile; true when it
        was. */
    bool queueRetry (const juce::File& cacheFile)
    {
        {
            const std::lock_guard<std::mutex> guard (shared->lock);
            const auto found = shared->renders.find (productId);
            if (found == shared->renders.end() || found->second.token != token
                || delivery->queued.count (productId) != 0)
                return false;
            found->second.started = false;
            delivery->queued[productId] = { reference, cacheFile, token, true };
            token = 0; // queued again: no longer this job's to finish
        }
        shared->wakeWaiting();
        return true;
    }

    /** The queued render to do next: the first try of the product used most lately; else a render of a product not
        used lately (it is let go unrendered); else the retry of the product used most lately, when the slow lane is
        free. `isWaiting` tells that only retries are left and the slow lane is taken. Renders a later one superseded
        are let go on the way. Call with the shared lock held. */
    std::unordered_map<int, Delivery::Queued>::iterator takeNextLocked (bool& isWaiting)
    {
        isWaiting = false;
        auto& queued = delivery->queued;
        for (auto it = queued.begin(); it != queued.end();)
        {
            const auto found = shared->renders.find (it->first);
            if (found == shared->renders.end() || found->second.token != it->second.token)
                it = queued.erase (it);
            else
                ++it;
        }
        if (queued.empty())
            return queued.end();

        std::unordered_set<int> recent;
        auto retry = queued.end();
        int position = 0;
        for (auto it = shared->recent.begin(); it != shared->recent.end() && position < keptProducts; ++it, ++position)
        {
            recent.insert (*it);
            if (const auto found = queued.find (*it); found != queued.end())
            {
                if (! found->second.isRetry)
                    return found;
                if (retry == queued.end())
                    retry = found;
            }
        }
        for (auto it = queued.begin(); it != queued.end(); ++it)
            if (recent.count (it->first) == 0)
                return it;
        if (shared->isSlowLaneBusy)
        {
            isWaiting = true;
            return queued.end();
        }
        return retry;
    }

    const juce::SharedResourcePointer<Shared> shared;
    const std::shared_ptr<Delivery> delivery;
    int productId = 0;
    std::string reference;
    juce::uint64 token = 0;  // of the render taken, 0 before
    bool handedOver = false; // the render's entry is finished by the message thread
};

//==============================================================================
GUI_IconLoader::GUI_IconLoader (ProductManager& manager, Metadata& fetcher, size_t budget)
    : productManager (manager), metadata (fetcher), imageBudgetBytes (budget), delivery (std::make_shared<Delivery>())
{
    JUCE_ASSERT_MESSAGE_THREAD
    shared->loaders.add (this);
}

GUI_IconLoader::~GUI_IconLoader()
{
    shared->loaders.removeAllInstancesOf (this);
    stopTimer();
    stopJobs();
    // Every render still running and every call already posted now finds the loader gone, and the results left
    // waiting finish their renders when the last job lets the delivery go. The pool's own destruction waits for the
    // render under way, which stops at its next step.
    masterReference.clear();
}

void GUI_IconLoader::stopJobs()
{
    JUCE_ASSERT_MESSAGE_THREAD
    pool.removeAllJobs (true, 10);
    delivery->dropQueued();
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
    addRenderJob (productId, reference, Reason::asked);
}

void GUI_IconLoader::markIconUsed (int productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    shared->markUsed (productId);
}

bool GUI_IconLoader::isRecentlyUsed (int productId)
{
    const juce::SharedResourcePointer<Shared> state;
    const std::lock_guard<std::mutex> guard (state->lock);
    return state->isRecentLocked (productId);
}

void GUI_IconLoader::addRenderJob (int productId, const std::string& reference, Reason reason)
{
    auto cacheFile = Metadata::getIconCacheFile (reference);
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        auto& render = shared->renders[productId];
        // A render of the same file that has not started yet, or one under way for a card's request, shows what a
        // new one would: one render per product at a time.
        if (render.token != 0 && render.reference == reference && (! render.started || reason == Reason::asked))
            return;
        render = { reference, ++shared->lastToken, false };
        delivery->queued[productId] = { reference, std::move (cacheFile), render.token };
    }
    shared->wakeWaiting(); // a job waiting for the slow lane takes a first try instead
    pool.addJob (new RenderJob (*this), true);
    if (! isTimerRunning())
        startTimer (resultsIntervalMs);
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
    addRenderJob (productId, reference, Reason::fileArrived);
}

void GUI_IconLoader::renderDropped (int productId, const std::string& reference)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! productManager.hasProduct (productId))
        return;
    auto& product = productManager.getProduct (productId);
    if (product.logo != reference)
        return;

    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        if (shared->renders.count (productId) != 0) // asked for again meanwhile
            return;
    }

    // Shown again since the render was let go: it is worth doing after all.
    if (isRecentlyUsed (productId))
    {
        addRenderJob (productId, reference, Reason::asked);
        return;
    }

    product.iconRequested = false;
    tellAllLoaders (productId, false);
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

    // Stored, a product is not used anew: the products rendered first on a page's binding would otherwise take the
    // place of those shown since. It only needs a place in the order, for its images to be dropped in turn.
    if (ownBytesOf (productId) > 0)
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        shared->held.insert (productId);
        if (shared->positions.count (productId) == 0)
        {
            shared->recent.push_back (productId);
            shared->positions[productId] = std::prev (shared->recent.end());
        }
    }
    keepWithinBudget (productId);

    tellAllLoaders (productId, true);
}

size_t GUI_IconLoader::ownBytesOf (int productId) const
{
    if (! productManager.hasProduct (productId))
        return 0;
    const auto& none = transparentImages().images;
    const auto& images = productManager.getProduct (productId).images;
    size_t bytes = 0;
    for (size_t i = 0; i < images.size(); ++i)
        if (images[i] != none[i])
            bytes += imageBytes (images[i]);
    return bytes;
}

void GUI_IconLoader::keepWithinBudget (int keptId)
{
    juce::Array<int> released;
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        auto& held = shared->held;

        // Products that left the catalogue, were replaced, or hold no pixels of their own need no place.
        size_t total = 0;
        for (auto it = held.begin(); it != held.end();)
        {
            const auto bytes = ownBytesOf (*it);
            if (bytes == 0 && *it != keptId)
            {
                it = held.erase (it);
                continue;
            }
            total += bytes;
            ++it;
        }

        auto budget = imageBudgetBytes;
        for (const auto* loader : shared->loaders)
            budget = juce::jmin (budget, loader->imageBudgetBytes);

        // The least recently used go first; every held product was marked used when its images were stored.
        for (auto it = shared->recent.end(); total > budget && it != shared->recent.begin();)
        {
            const auto id = *--it;
            if (id == keptId || held.count (id) == 0)
                continue;
            total -= ownBytesOf (id);
            held.erase (id);

            auto& product = productManager.getProduct (id);
            product.images = {};
            product.iconLoaded = false;
            product.iconRequested = false;
            released.add (id);
        }
    }

    for (const auto id : released)
        tellAllLoaders (id, false);
}

void GUI_IconLoader::addListener (Listener* listener, int productId)
{
    productListeners[productId].addIfNotAlreadyThere (listener);
}

void GUI_IconLoader::removeListener (Listener* listener, int productId)
{
    if (const auto found = productListeners.find (productId); found != productListeners.end())
    {
        found->second.removeFirstMatchingValue (listener);
        if (found->second.isEmpty())
            productListeners.erase (found);
    }
}

void GUI_IconLoader::tellAllLoaders (int productId, bool loaded)
{
    const auto tell = [productId, loaded] (Listener& l)
    {
        if (loaded)
            l.iconLoaded (productId);
        else
            l.iconReleased (productId);
    };

    // A listener may destroy a loader (a page going), or remove itself or another: each is looked for again before
    // it is called.
    const auto loaders = shared->loaders;
    for (auto* loader : loaders)
    {
        if (! shared->loaders.contains (loader))
            continue;
        loader->listeners.call (tell);

        if (! shared->loaders.contains (loader))
            continue;
        const auto found = loader->productListeners.find (productId);
        if (found == loader->productListeners.end())
            continue;
        for (auto* listener : juce::Array<Listener*> (found->second))
        {
            if (! shared->loaders.contains (loader))
                break;
            const auto current = loader->productListeners.find (productId);
            if (current != loader->productListeners.end() && current->second.contains (listener))
                tell (*listener);
        }
    }
}

void GUI_IconLoader::timerCallback()
{
    std::vector<Delivery::Result> arrived;
    std::vector<Delivery::Drop> dropped;
    {
        const std::lock_guard<std::mutex> guard (delivery->lock);
        arrived.swap (delivery->results);
        dropped.swap (delivery->drops);
    }
    for (const auto& result : arrived)
    {
        --delivery->waiting;
        delivery->delivered.signal();
        shared->finishRender (result.productId, result.token);
    }

    const juce::WeakReference<GUI_IconLoader> self (this);
    for (auto& result : arrived)
    {
        if (self == nullptr) // a listener may have ended the page, and this loader with it
            break;
        // Two threads render: a render of the file as it was can end after the render of a newer file, and must
        // not replace what that one drew. Tokens only grow.
        auto& newest = storedTokens[result.productId];
        if (result.token < newest)
            continue;
        newest = result.token;
        storeImages (result.productId, result.reference, std::move (result.images));
    }
    for (const auto& drop : dropped)
        if (self != nullptr)
            renderDropped (drop.productId, drop.reference);

    if (self != nullptr && isSettled()) // nothing more arrives until a new render starts the timer again
        stopTimer();
}

bool GUI_IconLoader::hasDeliveries() const
{
    const std::lock_guard<std::mutex> guard (delivery->lock);
    return ! delivery->results.empty() || ! delivery->drops.empty();
}

int GUI_IconLoader::getNumWaitingResults() const
{
    return delivery->waiting.load();
}

bool GUI_IconLoader::isSettled() const
{
    // Jobs first: once none is left, none can hand anything over after the delivery was looked at.
    return pool.getNumJobs() == 0 && ! hasDeliveries();
}

size_t GUI_IconLoader::getImageBytes() const
{
    JUCE_ASSERT_MESSAGE_THREAD
    size_t total = 0;
    for (const auto id : shared->held)
        total += ownBytesOf (id);
    return total;
}

const GUI_IconLoader::IconImages& GUI_IconLoader::transparentImages()
{
    static const IconImages none = []
    {
        const juce::Image square (juce::Image::ARGB, iconSize, iconSize, true);
        const juce::Image shadow (juce::Image::ARGB, iconSize + 120, iconSize + 120, true);
        return IconImages { { square, square, square, square, shadow, shadow } };
    }();
    return none;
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
    bool isOutOfBudget = false;
    return renderIconWithin (cacheFile, 0, isOutOfBudget);
}

GUI_IconLoader::IconImages GUI_IconLoader::renderIconWithin (const juce::File& cacheFile, int budgetMs,
                                                             bool& isOutOfBudget)
{
    IconImages canvases;
    const auto plain = loadPlainImage (cacheFile, budgetMs, isOutOfBudget,
                                       [&canvases] { canvases = makeCanvases (iconSize, iconSize); });
    if (isOutOfBudget)
        return {};
    // An SVG icon that shows nothing gives the transparent images every such product shares: its effects and
    // shadows would be transparent too, and 1.6 MiB of them a product.
    if (plain.isNull() && cacheFile.getFileName().endsWithIgnoreCase (".svg"))
        return transparentImages();
    if (jobShouldExit())
        return {};
    return makeImagesOn (plain, std::move (canvases));
}

GUI_IconLoader::IconImages GUI_IconLoader::makeImages (const juce::Image& plain)
{
    return makeImagesOn (plain, {});
}

juce::Image GUI_IconLoader::makeShadow (const juce::Image& image)
{
    return makeShadowOn (image, {});
}
