// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/WorkerPool.h"
#include "Gui/PictureRenderer.h"
#include "products/ProductInstance.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>

class Metadata;
class ProductManager;

/** Gives the product cards of one content page the six images they paint for a product. Asked for a product, it has
    the metadata fetcher make sure the icon is in the icon cache and the product's list is current (which brings the
    product's state up to date), renders the cached icon on its own low-priority thread at 216 x 216 pixels, derives
    the five effect images, and stores all six in the product's record on the message thread, then tells its
    listeners.

    Products are named by id everywhere: the icon reference is read on the message thread, the pool thread touches
    no product record (a catalogue reset may replace them at any time), and images arrive only for a product that is
    still in the catalogue with the same icon.

    Memory stays bounded whatever the catalogue's size. Cards mark their product as used whenever they are drawn, and
    the images of the most recently used products are kept across all loaders of the process (defaultImageBudgetBytes
    in all, a screenful of tiles); the others are dropped, the product marked as not requested, and the listeners told,
    so that a card showing it again asks again.

    No icon on screen waits behind costly pictures. Renders run on as many threads as there are picture renderers,
    most recently used product first (the icons of the cards on screen, then the newest requests), and each picture is
    first given firstBudgetMs of the renderer: ample for any real icon. One that runs past it is tried again later
    with the renderer's whole deadline, in a slow lane that holds one renderer at most and only takes a picture while
    no first try waits, so that the other renderer is always free for first tries. An ordinary icon on a screen of
    costly ones is drawn after at most the first tries of those before it (a fraction of a second each), whatever the
    cards were bound and drawn in. A render whose product is no longer among the recently used when its turn comes is
    not done. A product is rendered by one job at a time, an icon file that is missing or unreadable gives one set of
    transparent images shared by every product, and at most a couple of results wait for the message thread per
    loader.

    Every loader's listeners hear of icons stored and dropped by any loader: pages showing the same product stay in
    step. Made and destroyed on the message thread; the product manager and the fetcher must outlive it. */
class GUI_IconLoader : private juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The product's images were stored (they may be null: no icon to show). Message thread. */
        virtual void iconLoaded (int /*productId*/) {}
        /** The product's images were dropped to keep memory bounded, or its render was not done as nobody had used
            it lately: it is no longer requested, and a card that shows it asks again. Message thread. */
        virtual void iconReleased (int /*productId*/) {}
    };

    /** The six images of one icon, in the order of product::Instance::images. */
    struct IconImages
    {
        enum Index
        {
            plain,
            contrast,
            grey,
            greyBright,
            shadow,
            greyShadow
        };
        std::array<juce::Image, 6> images;
    };

    /** Side of the rendered icon, in pixels. */
    static constexpr int iconSize = 216;

    /** The bytes of the six images of one rendered icon: four of iconSize square and two shadows 120 pixels wider
        and higher, four bytes a pixel (about 1.6 MiB). */
    static constexpr size_t productImageBytes =
        4 * (size_t) iconSize * iconSize * 4 + 2 * (size_t) (iconSize + 120) * (iconSize + 120) * 4;

    /** The products whose images are kept: a screenful of tiles on a 2560 x 1440 screen. A full-screen page there
        is 2,378 pixels wide beside the sidebar, so tiles 137 wide at 172 spacing from x = 56 give 13 a row; its
        1,398 pixels of height meet at most 8 rows of tiles 197 high at 212 spacing. Fewer would let the cards on
        screen push each other's images out while the page scrolls. */
    static constexpr int keptProducts = 13 * 8;

    /** The images of keptProducts products (about 164 MiB): the memory that all loaders of the process together
        hold at most in images of their own (the transparent images of missing icons are shared and not counted). */
    static constexpr size_t defaultImageBudgetBytes = (size_t) keptProducts * productImageBytes;

    /** The results of a loader that may wait for the message thread at once; the render after them waits. */
    static constexpr int maxWaitingResults = 4;

    /** The renderer's time (counted as its deadline is) a picture gets at its first try. The largest icons of the
        common icon themes take a few milliseconds at this size; a screenful of costly pictures costs an icon behind
        them at most this much each, shared between the renderers. */
    static constexpr int firstBudgetMs = Talvo::PictureRenderer::deadlineMs / 25;

    /** How often the message thread takes the results waiting, while renders are under way. */
    static constexpr int resultsIntervalMs = 10;

    /** The budget holds for the images of all loaders together: while a loader made with a smaller one lives (a
        test's, say), the smaller one holds. */
    GUI_IconLoader (ProductManager& productManager, Metadata& metadata,
                    size_t imageBudgetBytes = defaultImageBudgetBytes);

    /** Interrupts the render under way (waiting only briefly), and no job or callback that outlives the loader
        touches anything. Message thread. */
    ~GUI_IconLoader();

    /** Requests the product's icon: has the fetcher refresh the icon file (a newer one is rendered again once it
        has arrived) and the product list (after which the product is reloaded and verified quickly), marks the
        product as requested and renders the icon now in the cache. An id outside the catalogue is ignored. A card
        calls it when it is bound to a product whose iconRequested flag is false. Message thread. */
    void loadIconAsync (int productId);

    /** Marks the product as recently used: its images are the last to be dropped and its render is worth doing. A
        card calls it whenever it is drawn (so whenever it is on screen); asking for an icon marks it too. Message
        thread. */
    void markIconUsed (int productId);

    /** Removes the queued renders and interrupts the one under way, waiting at most 10 ms for it: the owning page
        calls it first when it goes, before its cards. Message thread. */
    void stopJobs();

    /** Registers the listener once; removal is safe during a notification. Message thread. */
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Registers the listener for one product's news only, once; removal is safe during a notification. Message
        thread. */
    void addListener (Listener* listener, int productId);
    void removeListener (Listener* listener, int productId);

    /** The renders queued or under way; their images reach the products through the message loop afterwards. */
    int getNumQueuedRenders() const { return pool.getNumJobs(); }

    /** The results rendered for the message thread that it has not taken yet (at most maxWaitingResults). Any
        thread. */
    int getNumWaitingResults() const;

    /** True when no render is queued or under way and the message thread has taken every result and every render
        let go. Any thread. */
    bool isSettled() const;

    /** The bytes held by the images of their own that the loaders of the process keep. Message thread. */
    size_t getImageBytes() const;

    /** True when the product is among the keptProducts most recently used: a render for it is worth doing. Any
        thread. */
    static bool isRecentlyUsed (int productId);

    /** Renders the icon cached in the file and derives the other five images. The picture renderer draws it in its
        own process: an SVG file (by its name) gives the six shared transparent images when it is missing, too large
        or not drawn (or draws nothing); another file is decoded with the registered image formats (scaled down to fit
        iconSize when larger) and gives six null images when that fails. A file that fails is remembered as such
        (PictureFailures) and its contents are not drawn again by any loader, in this run or the next. The file is
        read here and nothing else is touched, so any thread but the message thread may call it (it waits for the
        renderer); a pool job that is asked to stop gets back what was made so far. */
    static IconImages renderIcon (const juce::File& cacheFile);

    /** As renderIcon(), with the picture given `budgetMs` of the renderer when that is shorter than its deadline: one
        that runs past it gives six null images, `isOutOfBudget` true, and is not remembered as failed. */
    static IconImages renderIconWithin (const juce::File& cacheFile, int budgetMs, bool& isOutOfBudget);

    /** The images of an icon made from its plain image: contrast, the tinted grey, the bright grey and the two
        shadows. A null image gives six null images. Any thread. */
    static IconImages makeImages (const juce::Image& plain);

    /** A new ARGB image 120 pixels wider and higher than the image, holding it at (60, 60) blurred with radius 60:
        the soft shadow a card draws under the icon. Any thread. */
    static juce::Image makeShadow (const juce::Image& image);

    /** The six fully transparent images of an icon that could not be read, shared by every such product: the two
        square ones 216 pixels wide, the two shadows 336. Any thread. */
    static const IconImages& transparentImages();

    /** The bytes an image's pixels take (0 for a null image). */
    static size_t imageBytes (const juce::Image& image);

private:
    class RenderJob;
    struct Shared;
    struct Delivery;

    enum class Reason
    {
        asked,      ///< a card asked: a render queued or under way already shows the current file
        fileArrived ///< a newer file was written: only a render that has not started yet reads it
    };

    void addRenderJob (int productId, const std::string& reference, Reason reason);
    void iconFileArrived (int productId, const std::string& reference);
    void renderDropped (int productId, const std::string& reference);
    void storeImages (int productId, const std::string& reference, IconImages&& images);
    void timerCallback() override;
    bool hasDeliveries() const;
    void keepWithinBudget (int keptId);
    void tellAllLoaders (int productId, bool loaded);
    size_t ownBytesOf (int productId) const;

    ProductManager& productManager;
    Metadata& metadata;
    const size_t imageBudgetBytes;
    const juce::SharedResourcePointer<Shared> shared; // the process-wide state, while any loader or job lives
    const std::shared_ptr<Delivery> delivery;         // results on their way to the message thread
    Talvo::WorkerPool pool { Talvo::PictureRenderer::rendererCount, 0, juce::Thread::Priority::low };
    juce::ListenerList<Listener> listeners;
    std::unordered_map<int, juce::Array<Listener*>> productListeners;
    std::unordered_map<int, juce::uint64> storedTokens; // per product, the render whose images are shown
    juce::WeakReference<GUI_IconLoader>::Master masterReference;
    friend class juce::WeakReference<GUI_IconLoader>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_IconLoader)
};
