// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FolderWalk.h"

namespace Talvo
{
namespace
{
    // Both callers pass a symlink_status, which is why a link shows up here as a link and not as
    // its target.
    EntryType typeOf (const std::filesystem::file_status& status)
    {
        switch (status.type())
        {
            case std::filesystem::file_type::not_found:
            // A status query that fails also reports this type, so an entry that cannot be
            // examined counts as nothing there.
            case std::filesystem::file_type::none: return EntryType::none;
            case std::filesystem::file_type::regular: return EntryType::file;
            case std::filesystem::file_type::directory: return EntryType::folder;
            case std::filesystem::file_type::symlink: return EntryType::link;
            default: return EntryType::other;
        }
    }

    /** The length of the well-formed UTF-8 sequence at the text's start (no overlong form, no surrogate, nothing
        past U+10FFFF), or 0. */
    size_t sequenceLength (const unsigned char* text, size_t available)
    {
        // Read without a check, so callers must pass at least one available byte; both loops below
        // do, as they stop at the end.
        const auto lead = text[0];
        if (lead < 0x80)
            return 1;

        size_t length = 0;
        unsigned char low = 0x80, high = 0xbf; // the second byte's range
        // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
        if (lead >= 0xc2 && lead <= 0xdf)
            length = 2;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            length = 3;
            // After 0xe0 a second byte below 0xa0 would encode something under U+0800, which fits
            // in two bytes; after 0xed one above 0x9f would give a surrogate.
            low = lead == 0xe0 ? 0xa0 : 0x80;
            high = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            length = 4;
            low = lead == 0xf0 ? 0x90 : 0x80;
            high = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
            return 0;

        // The length is tested first, so a sequence cut short by the end of the text (e2 82 with
        // nothing after it) is refused without reading past it.
        if (available < length || text[1] < low || text[1] > high)
            return 0;
        for (size_t i = 2; i < length; ++i)
            if ((text[i] & 0xc0) != 0x80)
                return 0;
        return length;
    }
} // namespace

EntryType entryType (const Path& item)
{
    std::error_code error;
    return typeOf (std::filesystem::symlink_status (item, error));
}

std::vector<FolderEntry> listFolder (const Path& folder, bool* complete)
{
    std::vector<FolderEntry> entries;
    std::error_code error;
    std::filesystem::directory_iterator it (folder, std::filesystem::directory_options::none, error);
    // A failed open or a failed step sets the error and ends the loop; the entries gathered until
    // then are still returned.
    for (; ! error && it != std::filesystem::directory_iterator(); it.increment (error))
    {
        // The type the listing gave where the file system tells it, else one look at the entry.
        std::error_code typeError;
        // The separate error keeps one entry that cannot be examined from ending the listing or
        // marking it incomplete.
        entries.push_back ({ it->path(), typeOf (it->symlink_status (typeError)) });
    }
    if (complete != nullptr)
        *complete = ! error;
    return entries;
}

bool walkFolder (const Path& folder, const std::function<WalkStep (const FolderEntry&)>& visit)
{
    // The listing is complete before the first visit, so a visit may delete or rename entries
    // without disturbing the iteration, and no folder stays open during the descent.
    for (const auto& entry : listFolder (folder))
    {
        const auto step = visit (entry);
        if (step == WalkStep::stop)
            return false;
        // A false from any depth passes up through each level, so one stop ends the whole walk.
        if (step == WalkStep::carryOn && entry.type == EntryType::folder && ! walkFolder (entry.path, visit))
            return false;
    }
    return true;
}

juce::int64 countFiles (const Path& folder)
{
    juce::int64 count = 0;
    (void) walkFolder (folder,
                       [&count] (const FolderEntry& entry)
                       {
                           count += entry.type == EntryType::file ? 1 : 0;
                           return WalkStep::carryOn;
                       });
    return count;
}

juce::int64 sizeOfFiles (const Path& folder)
{
    juce::int64 total = 0;
    (void) walkFolder (folder,
                       [&total] (const FolderEntry& entry)
                       {
                           std::error_code error;
                           // The type test comes first because file_size follows links; a file
                           // that has vanished since the listing adds nothing.
                           if (entry.type == EntryType::file)
                               if (const auto size = std::filesystem::file_size (entry.path, error); ! error)
                                   total += (juce::int64) size;
                           return WalkStep::carryOn;
                       });
    return total;
}

bool removeItem (const Path& item)
{
    // remove_all looks at the item itself first and never descends through a link.
    std::error_code error;
    (void) std::filesystem::remove_all (item, error);
    // A fresh look decides, not the result of remove_all, so an item that was never there also
    // gives true.
    return entryType (item) == EntryType::none;
}

bool removeEmptyFolder (const Path& folder)
{
    std::error_code error;
    // The type is checked first because remove would also delete a file or a link; it refuses a
    // folder that still holds something.
    return entryType (folder) == EntryType::folder && std::filesystem::remove (folder, error);
}

Path pathOf (const juce::File& file)
{
    return Path (file.getFullPathName().toStdString());
}

std::optional<juce::String> textOf (const Path& path)
{
    const auto& bytes = path.native();
    for (size_t i = 0; i < bytes.size();)
    {
        const auto length = sequenceLength ((const unsigned char*) bytes.data() + i, bytes.size() - i);
        if (length == 0)
            return std::nullopt;
        i += length;
    }
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

std::optional<juce::File> fileAt (const Path& path)
{
    // A relative path gives none even when its text is valid, since juce::File needs an absolute
    // one.
    if (const auto text = textOf (path); text && path.is_absolute())
        return juce::File (*text);
    return std::nullopt;
}

juce::String displayPath (const Path& path)
{
    const auto& bytes = path.native();
    std::string text;
    text.reserve (bytes.size());
    for (size_t i = 0; i < bytes.size();)
    {
        if (const auto length = sequenceLength ((const unsigned char*) bytes.data() + i, bytes.size() - i); length > 0)
        {
            text.append (bytes, i, length);
            i += length;
        }
        else
        {
            text += "\xef\xbf\xbd"; // U+FFFD
            // Moving on by one byte lets a valid character right after the bad one survive: e2 82
            // 41 becomes two U+FFFD and then "A".
            ++i;
        }
    }
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

Path relativePathBelow (const Path& item, const Path& folder)
{
    // Comparing whole parts rather than characters keeps "/a/bc" from counting as below "/a/b".
    auto i = item.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++i)
    {
        if (f->empty()) // the empty last part of a folder written with a closing "/"
            break;
        if (i == item.end() || *i != *f)
            return {};
    }
    Path relative;
    // What is left after the shared parts is the answer: "/a/b/c/d" below "/a/b/" gives "c/d", and
    // an item equal to the folder gives an empty path. Empty parts are skipped because appending
    // one would add a closing "/".
    for (; i != item.end(); ++i)
        if (! i->empty())
            relative /= *i;
    return relative;
}
} // namespace Talvo
