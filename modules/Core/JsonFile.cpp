// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/JsonFile.h"

#include "Core/AtomicFile.h"
#include "Core/FileUtilities.h"
#include "Core/Logging.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace Talvo
{
struct JsonFile::Save
{
    juce::File file;
    std::string text;
    std::uint64_t number = 0;
};

/** Writes one file's saves in the order they were asked for. Only the newest save waiting is kept, and a save is
    skipped when a later one has already been written. */
class JsonFile::Writer
{
public:
    Writer() : thread ([this] { run(); }) {}

    /** Ends when every waiting save has been written. */
    ~Writer()
    {
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }

    void post (Save save)
    {
        {
            const std::lock_guard<std::mutex> guard (queueLock);
            waiting = std::move (save);
        }
        wake.notify_one();
    }

    /** Any thread. True also for a save dropped because a later one was written first. */
    bool write (const Save& save)
    {
        const std::lock_guard<std::mutex> guard (writeLock);
        return writeUnlessOutdated (save, written);
    }

    static bool writeUnlessOutdated (const Save& save, std::uint64_t& newestWritten)
    {
        if (save.number <= newestWritten)
            return true;
        newestWritten = save.number; // also after a failure: an earlier save must not land after a later one
        (void) createFolder (save.file.getParentDirectory()); // a failure shows in the write below
        return replaceFileAtomically (save.file, save.text.data(), save.text.size());
    }

private:
    void run()
    {
        for (;;)
        {
            std::optional<Save> next;
            {
                std::unique_lock<std::mutex> lock (queueLock);
                wake.wait (lock, [this] { return waiting.has_value() || stopping; });
                if (! waiting.has_value())
                    return;
                next = std::exchange (waiting, std::nullopt);
            }
            if (! write (*next))
                Logging::log ("Could not save " + next->file.getFullPathName(), 3);
        }
    }

    std::mutex writeLock;
    std::uint64_t written = 0; // the number of the newest save written; under writeLock

    std::mutex queueLock;
    std::condition_variable wake;
    std::optional<Save> waiting;
    bool stopping = false;

    std::thread thread; // last: it starts once the rest is made
};

JsonFile::JsonFile (const juce::File& fileToUse)
{
    setFile (fileToUse);
}

JsonFile::~JsonFile() = default;

JsonFile::JsonFile (const juce::String& absolutePath) : JsonFile (juce::File (absolutePath)) {}

void JsonFile::setFile (const juce::File& newFile)
{
    file = newFile;
    load();
}

void JsonFile::load()
{
    writer.reset(); // what was saved in the background is on the disk first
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

std::string JsonFile::text() const
{
    try
    {
        return document.dump (4, ' ', false, nlohmann::json::error_handler_t::strict);
    }
    catch (const nlohmann::json::exception& e)
    {
        Logging::log ("Not saving " + file.getFullPathName() + ": " + e.what(), 4);
        return {};
    }
}

bool JsonFile::save()
{
    if (file == juce::File())
        return false;

    Save save { file, text(), ++lastSave };
    if (save.text.empty())
        return false;

    if (writer != nullptr)
        return writer->write (save);

    std::uint64_t written = 0;
    return Writer::writeUnlessOutdated (save, written);
}

void JsonFile::saveInBackground()
{
    if (file == juce::File())
        return;

    Save save { file, text(), ++lastSave };
    if (save.text.empty())
        return;

    if (writer == nullptr)
        writer = std::make_unique<Writer>();
    writer->post (std::move (save));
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
