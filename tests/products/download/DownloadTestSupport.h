// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductTestSupport.h"

#include "products/ProductManager.h"

namespace DownloadTests
{
constexpr int tapeMemories = 300104; // files with a time, with a date alone and without MTIME
constexpr int essentials = 300101;   // a second Pellar product, queued behind Tape Memories

inline juce::String environment (const char* name)
{
    const char* value = std::getenv (name);
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

/** Verifies the product from its cached list, as a run does whose product lists were all current; true once the
    verification has told its result (the recorder listens to the manager). */
inline bool verifyFromCachedList (ProductManager& manager, ProductTests::Recorder& recorder, int id)
{
    manager.loadCachedFileList (id);
    if (! TestSupport::waitUntil ([&manager, id] { return ! manager.getProduct (id).files.empty(); }, 30000))
        return false;

    const auto stateEvent = "state:" + juce::String (id);
    const auto before = recorder.count (stateEvent);
    manager.verifyProduct (id, false, false);
    return TestSupport::waitUntil (
        [&, id] { return recorder.count (stateEvent) > before && manager.getProduct (id).isIdle(); }, 30000);
}
} // namespace DownloadTests
