// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/CurlManager.h"
#include "Network/CurlCommon.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace Talvo
{
namespace
{
    struct Holder
    {
        std::atomic<int> spin { 0 };
        std::weak_ptr<CurlManager> current;
    };

    Holder& holder()
    {
        static Holder h;
        return h;
    }

    struct Trust
    {
        std::mutex lock;
        juce::File extraCaFile;
        bool systemStoreInFolder = false; // libcurl's default hashed folder holds the system store
        std::string bundle;               // otherwise the system store followed by the extra certificates
        bool prepared = false;
    };

    Trust& trust()
    {
        static Trust t;
        return t;
    }

    /** Where libcurl looks for the system store when told nothing: its bundle file, or its hashed folder. */
    juce::String systemCaLocation (CURLINFO which, const char* fallback)
    {
        if (auto* info = curl_version_info (CURLVERSION_NOW); info != nullptr && info->version_num >= 0x075400)
        {
            CurlCommon::Easy probe (curl_easy_init());
            char* path = nullptr;
            if (probe != nullptr && curl_easy_getinfo (probe.get(), which, &path) == CURLE_OK)
                return path != nullptr ? juce::String::fromUTF8 (path) : juce::String();
        }
        return fallback;
    }

    void prepareTrust (Trust& t)
    {
        t.systemStoreInFolder = false;
        t.bundle.clear();
        if (const auto folder = systemCaLocation (CURLINFO_CAPATH, "");
            folder.isNotEmpty() && juce::File (folder).isDirectory())
        {
            // The extra file alone in place of the bundle; libcurl's default hashed folder still holds the system
            // store, read one certificate at a time when a chain asks for it. A handshake then parses a single
            // certificate instead of the whole bundle (about 20 ms a connection, 100 ms in an instrumented build).
            t.systemStoreInFolder = true;
            return;
        }
        // CURLOPT_CAINFO alone would replace the system store; a blob of both keeps it.
        const juce::File bundle (systemCaLocation (CURLINFO_CAINFO, "/etc/ssl/certs/ca-certificates.crt"));
        t.bundle = (bundle.loadFileAsString() + "\n" + t.extraCaFile.loadFileAsString()).toStdString();
    }
} // namespace

CurlManager::CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_init (CURL_GLOBAL_ALL);
}

CurlManager::~CurlManager()
{
    const juce::ScopedLock sl (lock);
    curl_global_cleanup();
}

std::shared_ptr<CurlManager> CurlManager::getInstance()
{
    auto& h = holder();
    for (int attempt = 0;; ++attempt)
    {
        int expected = 0;
        if (h.spin.compare_exchange_weak (expected, 1, std::memory_order_acquire))
            break;
        if (attempt > 20)
            std::this_thread::yield();
    }

    auto instance = h.current.lock();
    if (instance == nullptr)
    {
        instance = std::shared_ptr<CurlManager> (new CurlManager());
        h.current = instance;
    }

    h.spin.store (0, std::memory_order_release);
    return instance;
}

void CurlManager::setExtraCaFile (const juce::File& pemFile)
{
    auto& t = trust();
    const std::lock_guard<std::mutex> guard (t.lock);
    t.extraCaFile = pemFile;
    t.prepared = false;
}

juce::File CurlManager::getExtraCaFile()
{
    auto& t = trust();
    const std::lock_guard<std::mutex> guard (t.lock);
    return t.extraCaFile;
}

juce::String getCurlVersionString()
{
    return "curl " + juce::String (curl_version_info (CURLVERSION_NOW)->version).replace ("-DEV", "");
}

namespace CurlCommon
{
    CURLcode applyTrust (CURL* easy)
    {
        // Addresses come from the service's replies: nothing but TLS may be reached through them, not even by a
        // redirect (no plain http, nor gopher:// or dict:// aimed at a local service).
        auto result = curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "https");
        if (result == CURLE_OK)
            result = curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        if (result == CURLE_OK)
            result = curl_easy_setopt (easy, CURLOPT_SSL_VERIFYPEER, 1L);
        if (result == CURLE_OK)
            result = curl_easy_setopt (easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (result != CURLE_OK)
            return result;

        auto& t = trust();
        const std::lock_guard<std::mutex> guard (t.lock);
        if (t.extraCaFile == juce::File())
            return CURLE_OK;

        if (! t.prepared)
        {
            prepareTrust (t);
            t.prepared = true;
        }

        if (t.systemStoreInFolder) // libcurl keeps its own copy of the text
            return curl_easy_setopt (easy, CURLOPT_CAINFO, t.extraCaFile.getFullPathName().toRawUTF8());

        curl_blob blob { t.bundle.data(), t.bundle.size(), CURL_BLOB_COPY };
        return curl_easy_setopt (easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    const char* defaultUserAgent()
    {
        static const std::string agent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
        return agent.c_str();
    }
} // namespace CurlCommon
} // namespace Talvo
