// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/PictureFailures.h"

#include "Core/AtomicFile.h"
#include "Core/DataUtilities.h"
#include "Core/FileStatus.h"
#include "Core/KnownFolders.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace
{
/** The file's key: its path within the data folder, so that a stored memory names no folder of its own. */
std::string keyOf (const juce::File& file)
{
    return file.getRelativePathFrom (Talvo::applicationDataFolder()).toStdString();
}

/** Our own small file, but read with the care of anything on disk: a body this large is not ours. */
constexpr juce::int64 maxStoreBytes = 256 * 1024;
} // namespace

juce::File PictureFailures::storeFile()
{
    return Talvo::applicationDataFolder().getChildFile ("cache/picture-failures.json");
}

bool PictureFailures::hasFailed (const juce::File& file)
{
    const auto status = Talvo::getFileStatus (file);
    if (! status.isFile)
        return false;

    const std::lock_guard<std::mutex> guard (lock);
    loadIfNeededLocked();
    const auto found = failures.find (keyOf (file));
    return found != failures.end() && found->second.modified == status.modified.toMilliseconds()
           && found->second.size == status.size;
}

void PictureFailures::remember (const juce::File& file)
{
    const auto status = Talvo::getFileStatus (file);
    if (! status.isFile)
        return;

    const std::lock_guard<std::mutex> guard (lock);
    loadIfNeededLocked();
    failures[keyOf (file)] = { status.modified.toMilliseconds(), status.size, ++lastOrder };
    while (failures.size() > maxKept)
    {
        auto oldest = failures.begin();
        for (auto it = failures.begin(); it != failures.end(); ++it)
            if (it->second.order < oldest->second.order)
                oldest = it;
        failures.erase (oldest);
    }
    saveLocked();
}

void PictureFailures::forget (const juce::File& file)
{
    const std::lock_guard<std::mutex> guard (lock);
    loadIfNeededLocked();
    if (failures.erase (keyOf (file)) > 0)
        saveLocked();
}

void PictureFailures::loadIfNeededLocked()
{
    const auto store = storeFile();
    if (store == loadedFrom)
        return;

    loadedFrom = store;
    failures.clear();
    lastOrder = 0;
    if (store.getSize() <= 0 || store.getSize() > maxStoreBytes)
        return;

    const auto text = store.loadFileAsString().toStdString();
    if (Talvo::isJsonNestedDeeperThan (text.data(), text.size()))
        return;
    const auto document = nlohmann::json::parse (text, nullptr, false);
    if (! document.is_object())
        return;

    // Whatever the file holds, a value of another kind is passed over: never asked for as what it is not.
    const auto integer = [] (const nlohmann::json& record, const char* name) -> std::optional<juce::int64>
    {
        const auto found = record.find (name);
        if (found == record.end() || ! found->is_number_integer())
            return std::nullopt;
        return found->get<juce::int64>();
    };
    for (const auto& [key, value] : document.items())
    {
        if (! value.is_object())
            continue;
        const auto modified = integer (value, "modified"), size = integer (value, "size");
        if (! modified || ! size)
            continue;
        const auto order = integer (value, "order").value_or (0);
        failures[key] = { *modified, *size, order };
        lastOrder = juce::jmax (lastOrder, order);
    }
}

void PictureFailures::saveLocked() const
{
    auto document = nlohmann::json::object();
    for (const auto& [key, failure] : failures)
        document[key] = { { "modified", failure.modified }, { "size", failure.size }, { "order", failure.order } };

    // Not being able to remember only costs the next start another try.
    if (loadedFrom.getParentDirectory().createDirectory())
        (void) Talvo::replaceFileAtomically (loadedFrom, juce::String::fromUTF8 (document.dump (1).c_str()));
}
