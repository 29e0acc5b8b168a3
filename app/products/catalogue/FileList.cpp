// SPDX-License-Identifier: GPL-3.0-or-later
// Product file lists: reading a list, applying it to its product on the message thread, its cached copy and the
// job that applies the cached copy.
#include "products/Jobs.h"

#include "Core/Logging.h"
#include "Network/JsonReply.h"

#include <optional>

/** A file list as read from its document, ready to replace a product's. */
struct ProductManager::FileList
{
    std::vector<product::Filesystem::File> files;
    std::unordered_map<int, std::string> urls;
    std::optional<juce::int64> totalLength;          // kept as it was when the document has none
    FileListsInFlight::InstalledChecksums installed; // the kept checksums of the content on disk
};

/** Applies the product's cached file list, when the product still exists and is idle by then. */
class ProductManager::UpdateFileListJob : public ProductJob
{
public:
    UpdateFileListJob (ProductManager& owner, int product, const juce::File& file)
        : ProductJob ("UpdateFileListJob", owner, JobKind::other, product), cachedCopy (file)
    {
    }

    JobStatus runJob() override
    {
        if (manager->hasProduct (productId))
            (void) manager->updateFileList (productId, cachedCopy.loadFileAsString(), FileListSource::cachedCopy);
        return jobHasFinished;
    }

private:
    const juce::File cachedCopy;
};

namespace
{
using Json = nlohmann::json;

/** A JSON number as a whole number; nothing for any other type (JSON's booleans included). */
std::optional<juce::int64> readWholeNumber (const Json& value)
{
    if (value.is_number_unsigned())
        return (juce::int64) value.get<juce::uint64>();
    if (value.is_number_integer())
        return value.get<juce::int64>();
    if (value.is_number_float())
        return (juce::int64) juce::jlimit (-9.0e18, 9.0e18, value.get<double>());
    return std::nullopt;
}

/** A "urls" key as the service writes checksums, unsigned or signed decimal: leading blanks, an optional sign,
    digits up to the first other character; "-" negates modulo 2^32, a value beyond 32 bits is 2^32-1 and a text
    without digits is 0. The key is that value's 32-bit pattern, so it equals the file's crc32c. */
int readUrlKey (const std::string& key)
{
    size_t i = 0;
    while (i < key.size() && juce::CharacterFunctions::isWhitespace (key[i]))
        ++i;

    auto negative = false;
    if (i < key.size() && (key[i] == '+' || key[i] == '-'))
        negative = key[i++] == '-';

    juce::uint64 value = 0;
    for (; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i)
    {
        value = value * 10 + (juce::uint64) (key[i] - '0');
        if (value > 0xffffffffu)
            return -1; // 2^32-1
    }

    const auto pattern = (juce::uint32) value;
    return (int) (negative ? 0u - pattern : pattern);
}

/** Gives each file of the new list what is known of the content at its name: from the list it replaces, else
    from the kept checksums. A file a check found wrong stays so until it is fetched, whatever the new list says. */
void carryKnownContent (const std::vector<product::Filesystem::File>& previous,
                        std::vector<product::Filesystem::File>& files,
                        const FileListsInFlight::InstalledChecksums& installed)
{
    std::unordered_map<std::string, const product::Filesystem::File*> byName;
    for (const auto& f : previous)
        byName.emplace (f.name, &f);

    for (auto& f : files)
    {
        if (const auto kept = installed.find (f.name); kept != installed.end())
            f.installedCrc32c = kept->second;

        const auto old = byName.find (f.name);
        if (old == byName.end())
            continue;
        if (const auto crc = old->second->installedCrc32c.load(); crc != product::Filesystem::File::unknownCrc)
            f.installedCrc32c = crc;
        f.foundWrong = old->second->foundWrong.load();
    }
}

/** Files the program never lists: native-instrument presets and their system files. */
bool isHidden (const std::string& name)
{
    return juce::String::fromUTF8 (name.c_str()).endsWithIgnoreCase (".nksf")
           || name.find ("$nks_system$") != std::string::npos;
}
} // namespace

//==============================================================================
std::optional<ProductManager::FileList> ProductManager::readFileList (const nlohmann::json& document,
                                                                      juce::String& fault)
{
    const auto refuse = [&fault] (const juce::String& reason)
    {
        fault = reason;
        return std::optional<FileList>();
    };

    FileList list;

    if (const auto urls = document.find ("urls"); urls != document.end() && ! urls->is_null())
    {
        if (! urls->is_object())
            return refuse ("\"urls\" is not an object");

        for (const auto& [key, address] : urls->items())
        {
            if (! address.is_string())
                return refuse ("the address of " + juce::String (key).quoted() + " is not a text");
            list.urls[readUrlKey (key)] = address.get<std::string>();
        }
    }

    if (const auto files = document.find ("files"); files != document.end() && ! files->is_null())
    {
        if (! files->is_array())
            return refuse ("\"files\" is not an array");

        for (const auto& element : *files)
        {
            if (! element.is_object())
                return refuse ("a file is not an object");

            const auto name = element.find ("NAME");
            if (name == element.end() || ! name->is_string())
                return refuse ("a file has no \"NAME\" text");

            auto fileName = name->get<std::string>();
            const auto quotedName = juce::String::fromUTF8 (fileName.c_str()).quoted();

            const auto mtime = element.find ("MTIME");
            if (mtime != element.end() && ! mtime->is_string())
                return refuse ("\"MTIME\" of " + quotedName + " is not a text");

            const auto size = element.contains ("SIZE") ? readWholeNumber (element["SIZE"]) : std::nullopt;
            const auto crc = element.contains ("CRC32C") ? readWholeNumber (element["CRC32C"]) : std::nullopt;
            if (! size || ! crc)
                return refuse ("\"SIZE\" or \"CRC32C\" of " + quotedName + " is not a number");

            if (isHidden (fileName))
                continue;

            product::Filesystem::File file;
            file.name = std::move (fileName);
            file.size = *size;
            file.crc32c = (int) (juce::uint32) *crc; // the low 32 bits: checksums above 2^31-1 come out negative
            if (mtime != element.end())
                file.modified = juce::Time::fromISO8601 (juce::String::fromUTF8 (mtime->get<std::string>().c_str()));
            list.files.push_back (std::move (file));
        }
    }

    if (const auto total = document.find ("total_length"); total != document.end())
    {
        list.totalLength = readWholeNumber (*total);
        if (! list.totalLength)
            return refuse ("\"total_length\" is not a number");
    }

    return list;
}

bool ProductManager::updateFileList (int productId, const juce::String& text, FileListSource source)
{
    if (text.isEmpty() || ! hasProduct (productId))
        return false;

    const auto what = juce::String (source == FileListSource::cachedCopy ? "the cached file list" : "the file list")
                      + " of product " + juce::String (productId);
    const auto document = Talvo::parseJsonReply (text, what);
    if (! document.is_object())
        return false;

    juce::String fault;
    auto list = readFileList (document, fault);
    if (! list)
    {
        Talvo::Logging::log ("File list of product " + juce::String (productId) + " refused: " + fault, 4);
        return false;
    }

    list->installed = FileListsInFlight::readInstalled (productId);

    auto& product = getProduct (productId);
    const auto generation = fileLists.getGeneration();
    fileLists.enter (productId, product);

    // The record may only change on the message thread, where views and notifications read it.
    auto shared = std::make_shared<FileList> (std::move (*list));
    const auto posted = juce::MessageManager::callAsync (
        [self = juce::WeakReference<ProductManager> (this), generation, productId, source, shared]
        {
            if (auto* manager = self.get())
                manager->applyFileList (generation, productId, source, *shared);
        });

    if (! posted) // the message loop has gone: nothing would ever apply it
    {
        fileLists.leave (productId, &product);
        return false;
    }
    return true;
}

void ProductManager::applyFileList (int generation, int productId, FileListSource source, FileList& list)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Read for a catalogue that a reset has replaced since: its record and its count are gone.
    if (generation != fileLists.getGeneration())
        return;

    const auto exists = hasProduct (productId);
    if (exists)
    {
        auto& product = getProduct (productId);

        // A cached list must not replace the one a running job of the product works with.
        if (source == FileListSource::productJob || product.isIdle())
        {
            carryKnownContent (product.files, list.files, list.installed);
            {
                const auto hold = fileLists.holdLists();
                product.files = std::move (list.files);
            }
            product.fileListFetched = source == FileListSource::productJob; // a cached copy may be out of date
            product.urls = std::move (list.urls);
            if (list.totalLength)
                product.totalLength = *list.totalLength;
            sendFileListUpdated (productId);
        }
    }

    fileLists.leave (productId, exists ? &getProduct (productId) : nullptr);
}

void ProductManager::forgetFileListsInFlight()
{
    fileLists.forgetAll();
}

bool ProductManager::waitForFileList (int productId)
{
    return fileLists.waitUntilApplied (getProduct (productId));
}

//==============================================================================
void ProductManager::loadCachedFileList (int productId)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED
    if (! hasProduct (productId))
        return;

    const auto file = getCachedFileListFile (productId);
    if (file.existsAsFile())
        generalPool.addJob (new Registered<UpdateFileListJob> (*this, productId, file), true);
}

juce::File ProductManager::getCachedFileListFile (int productId)
{
    return FileListsInFlight::getCacheFile (productId);
}

void ProductManager::writeCachedFileList (int productId, const juce::String& reply)
{
    FileListsInFlight::writeCache (productId, reply);
}
