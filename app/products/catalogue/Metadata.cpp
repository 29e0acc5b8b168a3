// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/catalogue/Metadata.h"
#include "products/ProductManager.h"

#include "Core/AtomicFile.h"
#include "Core/FileUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Network/JsonReply.h"
#include "Network/MultiplexedCurl.h"
#include "Network/ServerLogin.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

namespace
{
constexpr int streamsPerBatch = 30;

/** The name of an icon reference whose last part gives the cache name and the stamp: the last "/" part, and of a
    name that is no SVG only what follows its first "_" (the part before it is a size or an index). */
juce::String iconName (const std::string& reference)
{
    auto name = juce::String::fromUTF8 (reference.c_str()).fromLastOccurrenceOf ("/", false, false);
    if (! name.endsWithIgnoreCase (".svg"))
        name = name.fromFirstOccurrenceOf ("_", false, false);
    return name;
}

/** The text of the first quoted value after "last_modification", or "" when there is none. The file is not parsed:
    the stamp stands near its start, and a product list can be large. */
std::string cachedStamp (const juce::File& file)
{
    const juce::MemoryMappedFile mapped (file, juce::MemoryMappedFile::readOnly);
    const auto* begin = static_cast<const char*> (mapped.getData());
    if (begin == nullptr || mapped.getSize() <= 16)
        return {};

    const auto* end = begin + mapped.getSize();
    static constexpr char key[] = "last_modification";
    const auto* found = std::search (begin, end, key, key + std::strlen (key));
    if (std::distance (found, end) < (std::ptrdiff_t) sizeof (key)) // no key, or nothing after its closing quote
        return {};

    const auto* open = std::find (found + sizeof (key), end, '"'); // sizeof counts the key's closing quote
    if (open == end)
        return {};
    const auto* close = std::find (open + 1, end, '"');
    return close == end ? std::string() : std::string (open + 1, close);
}

/** Writes a cache file as one step: a file cut off part-way would otherwise look current by its time stamp. */
void writeCacheFile (const juce::File& file, const juce::MemoryBlock& data)
{
    if (! Talvo::createFolder (file.getParentDirectory())
        || ! Talvo::replaceFileAtomically (file, data.getData(), data.getSize()))
        Talvo::Logging::log ("Write failed: " + file.getFullPathName(), 4);
}
} // namespace

//==============================================================================
/** One batch on a thread of its own. The batch's transfers are aborted as soon as the thread is asked to stop, and
    finished transfers are handled only while the message thread is locked and the fetcher still lives. */
class Metadata::RequestThread : public juce::Thread, private juce::Thread::Listener
{
public:
    RequestThread (const juce::String& name, Metadata& owner, std::vector<Request> batch)
        : juce::Thread (name), requests (std::move (batch)), fetcher (&owner), productManager (&owner.productManager)
    {
        addListener (this);
    }

    ~RequestThread() override
    {
        jassert (! isThreadRunning()); // the fetcher stops us first
        removeListener (this);
    }

    /** Gives back the pending tasks of requests that never completed. Message thread, after the thread ended. */
    virtual void giveBackPendingTasks() {}

protected:
    /** Runs the batch on this thread to its end, or until the thread is asked to stop. */
    void runBatch (Talvo::MultiplexedCurl& curl)
    {
        curl.abortCallback = [this] { return threadShouldExit(); };
        {
            const std::lock_guard<std::mutex> guard (curlLock);
            runningBatch = &curl;
        }
        (void) curl.run();
        const std::lock_guard<std::mutex> guard (curlLock);
        runningBatch = nullptr;
    }

    /** Locks the message thread for a finished transfer. Gives up, leaving the lock not gained, when this thread is
        asked to stop while it waits, so that the fetcher's destructor never waits on a thread that waits on it. */
    struct MessageThreadLock
    {
        explicit MessageThreadLock (RequestThread& thread) : lock (&thread) {}

        /** The message thread is locked and the fetcher is not being destroyed. */
        bool isHeld (const RequestThread& thread) const
        {
            return lock.lockWasGained() && thread.fetcher.get() != nullptr;
        }

        const juce::MessageManagerLock lock;
    };

    /** Asks, with the message thread locked, whether the fetcher still lives; false also when this thread is asked
        to stop meanwhile. */
    bool fetcherLives()
    {
        const MessageThreadLock lock (*this);
        return lock.isHeld (*this);
    }

    const std::vector<Request> requests;
    const juce::WeakReference<Metadata> fetcher;
    const juce::WeakReference<ProductManager> productManager;

private:
    // Called by whichever thread asks us to stop: the wait of the transfer loop ends at once.
    void exitSignalSent() override
    {
        const std::lock_guard<std::mutex> guard (curlLock);
        if (runningBatch != nullptr)
            runningBatch->wakeUp();
    }

    std::mutex curlLock;
    Talvo::MultiplexedCurl* runningBatch = nullptr; // the batch this thread runs, while it runs
};

//==============================================================================
class Metadata::IconRequestThread final : public RequestThread
{
public:
    IconRequestThread (Metadata& owner, std::vector<Request> batch)
        : RequestThread ("IconRequestThread", owner, std::move (batch))
    {
    }

    ~IconRequestThread() override { stopThread (-1); }

    void run() override
    {
        Talvo::MultiplexedCurl curl (streamsPerBatch);
        curl.userAgent = Talvo::lumoraUserAgent;
        for (const auto& request : requests)
            if (! isCurrent (request))
                curl.addUrl (request.url,
                             [this, &request] (Talvo::MultiplexedCurl::Transfer& t)
                             {
                                 if (t.finished)
                                     finished (request, t);
                             });
        runBatch (curl);
    }

private:
    static bool isCurrent (const Request& request)
    {
        const auto& file = request.file;
        const auto cachedSeconds = file.existsAsFile() ? file.getLastModificationTime().toMilliseconds() / 1000 : 0;
        return cachedSeconds >= request.stamp;
    }

    void finished (const Request& request, const Talvo::MultiplexedCurl::Transfer& t)
    {
        // An empty reply would pass for a current icon until the next stamp: it is no icon.
        if (! t.ok || t.data.isEmpty())
        {
            const auto error = t.ok ? juce::String ("empty reply") : t.errorText;
            Talvo::Logging::log ("Failed to download: " + error + " " + request.url.toString (false), 4);
            return;
        }

        if (! fetcherLives())
            return;
        // Written between two locks of the message thread: the file is replaced in one step, so no reader needs
        // the lock, and its flush to the disk would otherwise hold the window still once per icon.
        writeCacheFile (request.file, t.data);

        const MessageThreadLock lock (*this);
        if (lock.isHeld (*this) && request.callback)
            request.callback();
    }
};

//==============================================================================
class Metadata::JsonRequestThread final : public RequestThread
{
public:
    JsonRequestThread (Metadata& owner, Talvo::ServerLogin& login, std::vector<Request> batch)
        : RequestThread ("JsonRequestThread", owner, std::move (batch)), serverLogin (login),
          taskHeld (requests.size(), true)
    {
    }

    ~JsonRequestThread() override { stopThread (-1); }

    void run() override
    {
        // Product lists keep libcurl's own user agent; only the application's own downloads (files, icons) name it.
        Talvo::MultiplexedCurl curl (streamsPerBatch);
        for (size_t i = 0; i < requests.size(); ++i)
            curl.addUrl (
                requests[i].url,
                [this, i] (Talvo::MultiplexedCurl::Transfer& t)
                {
                    if (t.finished)
                        finished (i, t);
                },
                serverLogin.getCookieHeader());
        runBatch (curl);

        // A batch whose wait failed ends its transfers without a last call: their tasks are over all the same.
        if (std::find (taskHeld.begin(), taskHeld.end(), true) == taskHeld.end())
            return;
        const MessageThreadLock lock (*this);
        if (lock.isHeld (*this))
            giveBackPendingTasks();
    }

    void giveBackPendingTasks() override
    {
        for (size_t i = 0; i < requests.size(); ++i)
            giveBackPendingTask (i);
    }

private:
    void giveBackPendingTask (size_t index)
    {
        if (! taskHeld[index])
            return;
        taskHeld[index] = false;
        if (auto* manager = productManager.get())
            manager->pendingTaskDone();
    }

    void finished (size_t index, const Talvo::MultiplexedCurl::Transfer& t)
    {
        const auto& request = requests[index];
        {
            const MessageThreadLock lock (*this);
            if (! lock.isHeld (*this))
                return; // the fetcher is being destroyed: it gives the task back once we have ended

            auto* manager = productManager.get();
            if (manager == nullptr || ! manager->hasProduct (request.id)) // it has left the catalogue meanwhile
            {
                giveBackPendingTask (index);
                return;
            }
            if (! t.ok || t.data.isEmpty())
            {
                Talvo::Logging::log ("Failed to download json for: " + manager->getProduct (request.id).displayName, 4);
                giveBackPendingTask (index);
                return;
            }
        }

        // Kept as it came and read again later: one nested too deeply must never reach the cache. Checked and
        // written between two locks of the message thread: the file is replaced in one step, so no reader needs the
        // lock, and its flush to the disk would otherwise hold the window still once per list.
        const auto usable = ! Talvo::isDeepJsonRefused (static_cast<const char*> (t.data.getData()), t.data.getSize(),
                                                        "the product list of " + request.name);
        if (usable)
            writeCacheFile (request.file, t.data);

        const MessageThreadLock lock (*this);
        if (! lock.isHeld (*this))
            return;
        auto* manager = productManager.get();
        if (usable && manager != nullptr && manager->hasProduct (request.id))
        {
            manager->loadCachedFileList (request.id);
            manager->verifyProduct (request.id, false, false);
        }
        giveBackPendingTask (index);
    }

    Talvo::ServerLogin& serverLogin;
    std::vector<bool> taskHeld; // per request: its pending task is still counted; touched with the message thread
};

//==============================================================================
Metadata::Metadata (ProductManager& manager, Talvo::ServerLogin& login, const juce::String& serviceRootToUse)
    : productManager (manager), productManagerReference (&manager), serverLogin (login), root (serviceRootToUse)
{
    // Made now, on the message thread, before any request thread copies a reference.
    (void) juce::WeakReference<Metadata> (this);
}

Metadata::~Metadata()
{
    JUCE_ASSERT_MESSAGE_THREAD
    masterReference.clear(); // completions that still get the lock now find the fetcher gone
    cancelPendingUpdate();

    // All at once, so that the batches end together; then each is waited for, the last made first.
    for (auto& thread : requestThreads)
        thread->signalThreadShouldExit();

    for (auto it = requestThreads.rbegin(); it != requestThreads.rend(); ++it)
    {
        (*it)->stopThread (-1); // every wait of the thread ends when it is asked to stop
        (*it)->giveBackPendingTasks();
        it->reset();
    }

    if (auto* manager = productManagerReference.get())
        for (size_t i = 0; i < productListRequests.size(); ++i)
            manager->pendingTaskDone();
}

//==============================================================================
juce::File Metadata::getIconCacheFile (const std::string& reference)
{
    const auto name = iconName (reference);
    const auto extension = name.fromLastOccurrenceOf (".", true, false);
    const auto cacheName = name.upToLastOccurrenceOf ("_", false, false) + extension;

    // The name comes from the service: it may only name a file straight in the cache folder.
    if (! PathPlaceholders::isSafeName (cacheName))
    {
        Talvo::Logging::log ("Icon name refused: " + juce::String::fromUTF8 (reference.c_str()).quoted(), 3);
        return {};
    }
    return Talvo::applicationDataFolder().getChildFile ("cache/images").getChildFile (cacheName);
}

juce::int64 Metadata::getIconStamp (const std::string& reference)
{
    return iconName (reference)
        .fromLastOccurrenceOf ("_", false, false)
        .upToLastOccurrenceOf (".", false, false)
        .getLargeIntValue();
}

juce::File Metadata::getProductListFile (int productId)
{
    return Talvo::applicationDataFolder().getChildFile ("cache/products/" + juce::String (productId) + ".json");
}

void Metadata::requestIcon (const std::string& reference, std::function<void()> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (reference.empty())
        return;

    const auto file = getIconCacheFile (reference);
    if (file == juce::File())
        return;

    const auto text = juce::String::fromUTF8 (reference.c_str());
    // Requested as it stands (parsed, a "+" or "=" in its query would be re-encoded), and only over TLS.
    auto url = juce::URL::createWithoutParsing (text.startsWithChar ('/') ? root + text : text);
    if (! url.getScheme().equalsIgnoreCase ("https"))
    {
        Talvo::Logging::log ("Icon address refused: " + text.quoted(), 3); // no plain http, local files or others
        return;
    }

    // Whether the cached file is current is asked on the fetcher's thread: the disk may be slow to answer.
    iconRequests.push_back ({ 0, std::move (url), file, std::move (callback), {}, getIconStamp (reference) });
    triggerAsyncUpdate();
}

bool Metadata::requestProductJson (product::Instance& product, std::function<void()> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto file = getProductListFile (product.id);
    const auto stamp = cachedStamp (file);
    if (! stamp.empty() && stamp == product.lastModification)
        return true;

    productManager.addPendingTask();
    juce::URL url (root + "/products/list/" + platformName() + "/" + juce::String (product.id) + ".json");
    productListRequests.push_back ({ product.id, std::move (url), file, std::move (callback), product.displayName });
    triggerAsyncUpdate();
    return false;
}

void Metadata::handleAsyncUpdate()
{
    const auto handOut = [this] (std::unique_ptr<RequestThread> thread)
    {
        thread->startThread (juce::Thread::Priority::low);
        requestThreads.push_back (std::move (thread));
    };

    if (! iconRequests.empty())
        handOut (std::make_unique<IconRequestThread> (*this, std::exchange (iconRequests, {})));

    if (! productListRequests.empty())
        handOut (std::make_unique<JsonRequestThread> (*this, serverLogin, std::exchange (productListRequests, {})));
}
