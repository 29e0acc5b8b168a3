// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <products/ProductInstance.h>

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <list>
#include <string>

class Metadata;
class ProductManager;

/** Gives the product cards of one content page the six images they paint for a product. Asked for a product, it has
    the metadata fetcher make sure the icon is in the icon cache and the product's list is current (which brings the
    product's state up to date), renders the cached icon on its own low-priority thread at 216 x 216 pixels, derives
    the five effect images, and stores all six in the product's record on the message thread, then tells its
    listeners.

    Products are named by id everywhere: the icon reference is read on the message thread, the pool thread touches
    no product record (a catalogue reset may replace them at any time), and images arrive only for a product that is
    still in the catalogue with the same icon. Memory stays bounded: only the images of the most recently used
    products are kept (imageBudgetBytes in all); the others are dropped, the product marked as not requested, and
    the listeners told, so that a card bound to it again asks again.

    Made and destroyed on the message thread; the product manager and the fetcher must outlive it. */
class GUI_IconLoader
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** The product's images were stored (they may be null: no icon to show). Message thread. */
        virtual void iconLoaded (int /*productId*/) {}
        /** The product's images were dropped to keep memory bounded; binding a card to it asks again. Message
            thread. */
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

    /** What the images of about forty products take: enough for a page of cards on a large screen. */
    static constexpr size_t defaultImageBudgetBytes = 64 * 1024 * 1024;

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

    /** Marks the product's images as recently used, so that they are the last to be dropped. A card calls it
        whenever it is bound to a product. Message thread. */
    void markIconUsed (int productId);

    /** Removes the queued renders and interrupts the one under way, waiting at most 10 ms for it: the owning page
        calls it first when it goes, before its cards. Message thread. */
    void stopJobs();

    /** Registers the listener once; removal is safe during a notification. Message thread. */
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** The renders queued or under way; their images reach the products through the message loop afterwards. */
    int getNumQueuedRenders() const { return pool.getNumJobs(); }

    /** The bytes held by the stored images of the products this loader keeps. Message thread. */
    size_t getImageBytes() const;

    /** Renders the icon cached in the file and derives the other five images: an SVG file (by its name) gives six
        transparent images when it is missing, too large or unreadable; another file is decoded with the registered
        image formats (scaled down to fit iconSize when larger) and gives six null images when that fails. The file
        is read here and nothing else is touched, so any thread may call it; a pool job that is asked to stop gets
        back what was made so far. */
    static IconImages renderIcon (const juce::File& cacheFile);

    /** The images of an icon made from its plain image: contrast, the tinted grey, the bright grey and the two
        shadows. A null image gives six null images. Any thread. */
    static IconImages makeImages (const juce::Image& plain);

    /** A new ARGB image 120 pixels wider and higher than the image, holding it at (60, 60) blurred with radius 60:
        the soft shadow a card draws under the icon. Any thread. */
    static juce::Image makeShadow (const juce::Image& image);

    /** The bytes an image's pixels take (0 for a null image). */
    static size_t imageBytes (const juce::Image& image);

private:
    class RenderJob;

    void addRenderJob (int productId, const std::string& reference);
    void iconFileArrived (int productId, const std::string& reference);
    void storeImages (int productId, const std::string& reference, IconImages&& images);
    void keepWithinBudget (int keptId);

    ProductManager& productManager;
    Metadata& metadata;
    const size_t imageBudgetBytes;
    std::list<int> recentlyUsed; // products whose images this loader stored, most recent first
    juce::ThreadPool pool { 1, 0, juce::Thread::Priority::low };
    juce::ListenerList<Listener> listeners;
    juce::WeakReference<GUI_IconLoader>::Master masterReference;
    friend class juce::WeakReference<GUI_IconLoader>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_IconLoader)
};
