// SPDX-License-Identifier: GPL-3.0-or-later
// Registry values kept as one JSON file per hive: an object from key path ("Software\Talvo\Pellar") to an object
// of named string values. Writers take a file lock and replace the file atomically, so concurrent writers in
// different processes never lose each other's values and readers never see a torn file.
#include "Core/SystemQueries.h"

#include "Core/AtomicFile.h"
#include "Core/FileUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace Talvo
{
namespace
{
    const char* const storeFolder = "Talvo/registry";

    juce::File userStore()
    {
        return KnownFolders::userApplicationData().getChildFile (storeFolder).getChildFile ("HKEY_CURRENT_USER.json");
    }

    /** The machine's values: LUMORA_REGISTRY_HKLM, else the first system configuration folder that holds them. */
    juce::File machineStore()
    {
        const char* file = std::getenv ("LUMORA_REGISTRY_HKLM");
        if (file != nullptr && *file != 0)
            return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (file));

        const char* dirs = std::getenv ("XDG_CONFIG_DIRS");
        const auto folders = juce::StringArray::fromTokens (dirs != nullptr && *dirs != 0 ? dirs : "/etc/xdg", ":", "");
        for (const auto& folder : folders)
        {
            if (! juce::File::isAbsolutePath (folder))
                continue;
            const auto candidate =
                juce::File (folder).getChildFile (storeFolder).getChildFile ("HKEY_LOCAL_MACHINE.json");
            if (candidate.existsAsFile())
                return candidate;
        }
        return {};
    }

    std::string keyPathOf (const std::string& company, const std::string& product)
    {
        return "Software\\" + company + "\\" + product;
    }

    /** Key paths and value names compare ignoring case, as Windows does. */
    bool sameName (const std::string& a, const std::string& b)
    {
        return juce::String::fromUTF8 (a.c_str()).equalsIgnoreCase (juce::String::fromUTF8 (b.c_str()));
    }

    template <typename Json>
    Json* findIgnoringCase (Json& object, const std::string& name)
    {
        if (! object.is_object())
            return nullptr;
        for (auto it = object.begin(); it != object.end(); ++it)
            if (sameName (it.key(), name))
                return &it.value();
        return nullptr;
    }

    nlohmann::json& findOrAdd (nlohmann::json& object, const std::string& name)
    {
        auto* found = findIgnoringCase (object, name);
        return found != nullptr ? *found : object[name];
    }

    /** The store's document; nothing when the file exists but does not hold a JSON object. */
    std::optional<nlohmann::json> load (const juce::File& store)
    {
        if (! store.existsAsFile())
            return nlohmann::json::object();
        try
        {
            auto document = nlohmann::json::parse (store.loadFileAsString().toStdString());
            if (document.is_object())
                return document;
        }
        catch (const nlohmann::json::exception&)
        {
        }
        return std::nullopt;
    }

    std::optional<std::string> readValue (const juce::File& store, const std::string& keyPath, const std::string& name)
    {
        if (store == juce::File())
            return {};
        const auto document = load (store);
        if (! document)
            return {};

        const auto* key = findIgnoringCase (*document, keyPath);
        const auto* value = key != nullptr ? findIgnoringCase (*key, name) : nullptr;
        if (value == nullptr || ! value->is_string())
            return {};
        const auto text = value->get<std::string>();
        return text.substr (0, text.find ('\0')); // a string value ends at its first NUL
    }

    /** An exclusive lock on a file beside the store, held while the object lives. The store itself cannot carry
        the lock: replacing it makes a new file. */
    class StoreLock
    {
    public:
        explicit StoreLock (const juce::File& store)
        {
            const auto path = store.getSiblingFile (store.getFileName() + ".lock").getFullPathName();
            fd = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            while (fd >= 0 && ::flock (fd, LOCK_EX) != 0)
            {
                if (errno != EINTR)
                {
                    ::close (fd);
                    fd = -1;
                }
            }
        }

        ~StoreLock()
        {
            if (fd >= 0)
                ::close (fd);
        }

        bool isHeld() const { return fd >= 0; }

    private:
        int fd = -1;
        JUCE_DECLARE_NON_COPYABLE (StoreLock)
    };
} // namespace

bool writeRegistryString (const std::string& company, const std::string& product, const std::string& valueName,
                          const std::string& value)
{
    const auto store = userStore();
    if (! createFolder (store.getParentDirectory()))
    {
        Logging::log ("Cannot create the registry folder " + store.getParentDirectory().getFullPathName(), 4);
        return false;
    }

    const StoreLock lock (store);
    if (! lock.isHeld())
    {
        Logging::log ("Cannot lock the registry store " + store.getFullPathName(), 4);
        return false;
    }

    auto document = load (store);
    if (! document)
    {
        // Kept aside rather than overwritten, so that someone can still recover what it held.
        const auto damaged = store.getSiblingFile (store.getFileName() + ".damaged");
        Logging::log ("Registry store " + store.getFullPathName() + " is damaged; moved to " + damaged.getFileName(),
                      4);
        if (! store.moveFileTo (damaged))
            return false;
        document = nlohmann::json::object();
    }

    auto& key = findOrAdd (*document, keyPathOf (company, product));
    if (! key.is_object())
        key = nlohmann::json::object();
    findOrAdd (key, valueName) = value;

    // Text that is not valid UTF-8 is stored with replacement characters, as the system's conversion would.
    const auto text = document->dump (4, ' ', false, nlohmann::json::error_handler_t::replace);
    if (! replaceFileAtomically (store, text.data(), text.size()))
    {
        Logging::log ("Cannot write the registry store " + store.getFullPathName(), 4);
        return false;
    }
    return true;
}

std::string readRegistryString (const std::string& company, const std::string& product, const std::string& valueName,
                                const std::string& defaultValue)
{
    return readValue (userStore(), keyPathOf (company, product), valueName).value_or (defaultValue);
}

juce::String readRegistryValue (const juce::String& valuePath, const juce::String& defaultValue)
{
    const auto hive = valuePath.upToFirstOccurrenceOf ("\\", false, false);
    const auto rest = valuePath.fromFirstOccurrenceOf ("\\", false, false);

    juce::File store;
    if (hive.equalsIgnoreCase ("HKEY_CURRENT_USER") || hive.equalsIgnoreCase ("HKCU"))
        store = userStore();
    else if (hive.equalsIgnoreCase ("HKEY_LOCAL_MACHINE") || hive.equalsIgnoreCase ("HKLM"))
        store = machineStore();

    const auto keyPath = rest.upToLastOccurrenceOf ("\\", false, false);
    const auto name = rest.fromLastOccurrenceOf ("\\", false, false);
    const auto value = readValue (store, keyPath.toStdString(), name.toStdString());
    return value ? juce::String::fromUTF8 (value->c_str()) : defaultValue;
}
} // namespace Talvo
