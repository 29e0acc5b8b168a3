// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/JsonFile.h"
#include "Core/KnownFolders.h"
#include "Network/ServerLogin.h"
#include "products/ProductManager.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <memory>

namespace FuzzSupport
{
/** Points HOME and the XDG folders at a fresh private folder, so that nothing a reader writes reaches the real
    home, and makes the calling thread the JUCE message thread. Once per process. */
inline void setUpProcess()
{
    static const bool done = []
    {
        char pattern[] = "/tmp/lumora-fuzz-XXXXXX";
        const juce::String root (::mkdtemp (pattern));
        for (const char* name : { "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR" })
        {
            const auto folder = root + "/" + name;
            juce::File (folder).createDirectory();
            ::setenv (name, folder.toRawUTF8(), 1);
        }
        ::setenv ("HOME", root.toRawUTF8(), 1);
        juce::MessageManager::getInstance();
        return true;
    }();
    (void) done;
}

/** Runs the messages posted so far. */
inline void dispatchMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
}

/** A sign-in state and a product manager kept across inputs: building them reads and writes the data folder. */
struct Manager
{
    Manager()
    {
        setUpProcess();
        login = std::make_unique<Talvo::ServerLogin> (Talvo::applicationDataFolder(), "lumora", "http://127.0.0.1:9");
        settings = std::make_unique<Talvo::JsonFile> (Talvo::applicationDataFolder().getChildFile ("settings.json"));
        manager = std::make_unique<ProductManager> (*login, *settings, "http://127.0.0.1:9");
    }

    /** Replaces the catalogue with the reply body given. */
    void loadCatalogue (const void* data, size_t size)
    {
        manager->reset();
        Talvo::DownloadManager::DownloadResult reply;
        reply.ok = true;
        reply.httpCode = 200;
        reply.data.append (data, size);
        manager->loadCatalogue (std::move (reply));
        dispatchMessages();
    }

    std::unique_ptr<Talvo::ServerLogin> login;
    std::unique_ptr<Talvo::JsonFile> settings;
    std::unique_ptr<ProductManager> manager;
};
} // namespace FuzzSupport
