// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/JsonFile.h"

#include "Core/AtomicFile.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"

namespace Talvo
{
JsonFile::JsonFile (const juce::File& fileToUse)
{
    setFile (fileToUse);
}

JsonFile::JsonFile (const juce::String& absolutePath) : JsonFile (juce::File (absolutePath)) {}

void JsonFile::setFile (const juce::File& newFile)
{
    file = newFile;
    load();
}

void JsonFile::load()
{
    document = nlohmann::json::object();
    if (! file.existsAsFile())
        return;

    try
    {
        document = nlohmann::json::parse (file.loadFileAsString().toStdString(), nullptr, true, true);
    }
    catch (const nlohmann::json::exception& e)
    {
        Logging::log ("Settings file " + file.getFullPathName() + " is not valid JSON, using defaults: " + e.what(), 3);
    }
}

bool JsonFile::save()
{
    if (file == juce::File())
        return false;

    std::string text;
    try
    {
        text = document.dump (4, ' ', false, nlohmann::json::error_handler_t::strict);
    }
    catch (const nlohmann::json::exception& e)
    {
        Logging::log ("Not saving " + file.getFullPathName() + ": " + e.what(), 4);
        return false;
    }

    (void) createFolder (file.getParentDirectory()); // a failure shows in the write below
    return replaceFileAtomically (file, text.data(), text.size());
}

void JsonFile::clear()
{
    document = nullptr;
}

const nlohmann::json* JsonFile::find (const std::string& key) const
{
    try
    {
        const nlohmann::json::json_pointer pointer (key);
        if (document.is_object() && document.contains (pointer))
            return &document.at (pointer);
    }
    catch (const nlohmann::json::exception&)
    {
        // Not a JSON pointer, or an array index that is not a number: nothing is there.
    }
    return nullptr;
}

void JsonFile::store (const std::string& key, nlohmann::json value)
{
    try
    {
        // Built on a copy: a walk that fails half-way (a primitive on the path, an index that is not a number) may
        // already have made objects or arrays, and the document must stay as it was.
        auto changed = document;
        changed[nlohmann::json::json_pointer (key)] = std::move (value);
        document = std::move (changed);
    }
    catch (const nlohmann::json::exception&)
    {
    }
}

juce::String JsonFile::get (const juce::String& key, const juce::String& defaultValue) const
{
    const auto* found = find (key.toStdString());
    if (found == nullptr || ! found->is_string())
        return defaultValue;

    const auto& text = found->get_ref<const std::string&>();
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

std::string JsonFile::get (const char* key, const char* defaultValue) const
{
    const auto* found = find (key);
    if (found != nullptr && found->is_string())
        return found->get<std::string>();
    return defaultValue != nullptr ? defaultValue : "";
}

void JsonFile::set (const juce::String& key, const juce::String& value)
{
    store (key.toStdString(), value.toStdString());
}

void JsonFile::set (const char* key, const std::string& value)
{
    store (key, value);
}
} // namespace Talvo
