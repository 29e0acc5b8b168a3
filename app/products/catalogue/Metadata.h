// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ApplicationServices.h"
#include "products/ProductInstance.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ProductManager;

namespace Talvo
{
class MultiplexedCurl;
class ServerLogin;
} // namespace Talvo

/** Keeps two caches of the data folder up to date: product icons ("cache/images/", SVG as received) and product
    lists ("cache/products/" + id + ".json", the reply as received). Each request looks at the cached file first;
    only a missing or outdated one is fetched. Requests collect on the message thread and go out in batches, each
    batch on a request thread of its own that downloads it over multiplexed HTTP/2 and handles every finished file
    while it holds the message-manager lock, so the cache files, the product manager and the callbacks are touched
    as if on the message thread.

    A fetched product list makes the product manager load it as the product's file list and verify the product
    quickly: that is how a product on a fresh machine gets its first status. One nested deeper than
    maximumJsonDepth is refused (logged) as it arrives and never cached.

    Every product-list request counts one pending task in the product manager (they hold back the automatic
    updates), and each is given back exactly once: when its download ends, also when its product has left the
    catalogue meanwhile, and at the latest when the fetcher is destroyed.

    Made on the message thread after the product manager and destroyed there before it; the account session must
    outlive it too. Destruction stops the request threads cooperatively and returns promptly. */
class Metadata : private juce::AsyncUpdater
{
public:
    /** One file to fetch. */
    struct Request
    {
        int id = 0;                     // the product of a product-list request; 0 for an icon
        juce::URL url;                  // what to fetch
        juce::File file;                // the cache file to write
        std::function<void()> callback; // may be empty
        juce::String name;              // of the product, for the log
        juce::int64 stamp = 0;          // of an icon: a cache file modified at or after it (seconds) is current
    };

    /** Icons whose reference begins with "/" and all product lists are fetched below the service root (the
        application's own unless another is given). Message thread. */
    Metadata (ProductManager& productManager, Talvo::ServerLogin& serverLogin,
              const juce::String& serviceRootToUse = serviceRoot());

    /** Stops every request thread (their transfers are aborted) and waits for them; requests still queued are
        dropped without their callbacks. Message thread. */
    ~Metadata() override;

    /** Queues a download of the icon the reference names when its cache file is missing or older than the stamp in
        the reference (getIconCacheFile). The callback runs once the file has been written (also after a failed
        write), on the request thread while it holds the message-manager lock; it is never called when nothing was
        queued (an empty or refused reference, a fresh cache file) or the download failed. Message thread. */
    void requestIcon (const std::string& reference, std::function<void()> callback);

    /** True when the product's cached product list carries the product's "LAST_MODIFICATION" stamp: nothing is
        queued and the caller loads and verifies the cached list itself. Otherwise counts a pending task, queues the
        download and returns false; once the list has arrived it is cached, loaded as the product's file list and
        the product verified quickly. The callback is kept with the request and never called. Message thread. */
    bool requestProductJson (product::Instance& product, std::function<void()> callback);

    /** The cache file of an icon reference: "cache/images/" + its cache name in the data folder, or an empty File
        (logged) when the reference gives no plain file name. The name is the reference's last "/" part (when that
        does not end with ".svg", only what follows its first "_"), cut before its last "_", followed by its
        extension: ".../plugin_logo_123.svg" is cached as "plugin_logo.svg". Any thread. */
    static juce::File getIconCacheFile (const std::string& reference);

    /** The stamp of an icon reference, seconds since 1970: the number between the last "_" and the last "." of
        the name above; 0 when there is none. */
    static juce::int64 getIconStamp (const std::string& reference);

    /** "cache/products/" + id + ".json" in the data folder. Any thread. */
    static juce::File getProductListFile (int productId);

private:
    class RequestThread;
    class IconRequestThread;
    class JsonRequestThread;

    void handleAsyncUpdate() override;

    ProductManager& productManager;
    const juce::WeakReference<ProductManager> productManagerReference; // for the tasks given back at the end
    Talvo::ServerLogin& serverLogin;
    const juce::String root; // of the account service
    std::vector<Request> iconRequests;
    std::vector<Request> productListRequests;
    std::vector<std::unique_ptr<RequestThread>> requestThreads; // every batch so far, in the order made

    JUCE_DECLARE_WEAK_REFERENCEABLE (Metadata)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Metadata)
};
