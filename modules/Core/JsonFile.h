// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>

namespace Talvo
{
/** A JSON document bound to one file: read whole when the file is set, read and changed in memory by JSON-pointer
    keys (such as "/ui/selectedFamily"), and written back whole by save. A read never fails: it names a default,
    which it gives for a missing value, a value of another type, an invalid key or a document that is not an
    object. No lock of its own: one thread at a time. */
class JsonFile
{
public:
    explicit JsonFile (const juce::File& fileToUse);

    /** From an absolute path. */
    explicit JsonFile (const juce::String& absolutePath);

    /** Waits for the saves still running in the background. */
    virtual ~JsonFile();

    /** Binds the file and loads it. */
    virtual void setFile (const juce::File& newFile);

    /** Replaces the document with the file's content: {} when the file is missing or not valid JSON; any JSON
        value as it stands otherwise. Comments are allowed and dropped. Waits for the saves still running in the
        background first. */
    virtual void load();

    /** Writes the document, indented by 4 and without a final line feed, replacing the file as one step (its
        folder is made when missing): an interrupted save leaves the previous document. False when no file is
        bound, a string holds invalid UTF-8, or the file could not be written. */
    [[nodiscard]] virtual bool save();

    /** Saves as save does, on a thread of this file's own: the caller does not wait for the disk, and a failure is
        logged. The document is taken as it stands now. Of all saves asked of this object, in the background or not,
        the one asked last is what the file keeps: an earlier one still waiting is dropped, never written over it. */
    void saveInBackground();

    /** Makes the document null (saved as "null"); the file is not touched. */
    virtual void clear();

    juce::String get (const juce::String& key, const juce::String& defaultValue) const;
    std::string get (const char* key, const char* defaultValue) const;

    /** bool, int, juce::int64 and other numbers. A bool takes only a JSON boolean; a number takes any JSON number
        it can hold, a fraction cut toward zero. */
    template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
    Number get (const char* key, Number defaultValue) const;

    template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
    Number get (const juce::String& key, Number defaultValue) const
    {
        return get (key.toRawUTF8(), defaultValue);
    }

    /** Stores the value at the key in memory, making the objects and arrays on the way; the owner saves afterwards.
        An invalid key, or a path that runs through a string, number or boolean, leaves the document as it was. */
    void set (const juce::String& key, const juce::String& value);
    void set (const char* key, const std::string& value);

    template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
    void set (const char* key, Number value)
    {
        store (key, nlohmann::json (value));
    }

    template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number>, int> = 0>
    void set (const juce::String& key, Number value)
    {
        store (key.toStdString(), nlohmann::json (value));
    }

    const juce::File& getFile() const { return file; }

private:
    /** The value at the key when the document is an object holding it; null otherwise. */
    const nlohmann::json* find (const std::string& key) const;
    void store (const std::string& key, nlohmann::json value);

    struct Save;
    class Writer;
    /** The document as the file will hold it; empty when it cannot be saved (logged). */
    std::string text() const;
    std::uint64_t lastSave = 0; // numbers every save asked for, in order

    juce::File file;
    nlohmann::json document = nlohmann::json::object();
    std::unique_ptr<Writer> writer; // from the first save in the background

    JUCE_LEAK_DETECTOR (JsonFile)
};

template <typename Number, std::enable_if_t<std::is_arithmetic_v<Number>, int>>
Number JsonFile::get (const char* key, Number defaultValue) const
{
    const auto* found = find (key);
    if (found == nullptr)
        return defaultValue;

    if constexpr (std::is_same_v<Number, bool>)
    {
        return found->is_boolean() ? found->get<bool>() : defaultValue;
    }
    else
    {
        if (found->is_number_float())
        {
            // Cutting a fraction that the type cannot hold would be undefined.
            const auto value = found->get<double>();
            if (! (value > (double) std::numeric_limits<Number>::lowest() - 1.0
                   && value < (double) std::numeric_limits<Number>::max() + 1.0))
                return defaultValue;
        }
        return found->is_number() || found->is_boolean() ? found->get<Number>() : defaultValue;
    }
}
} // namespace Talvo
