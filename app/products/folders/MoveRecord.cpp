// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/MoveRecord.h"

#include "Core/AtomicFile.h"
#include "Core/FileCopy.h"
#include "Core/FileUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"

#include <algorithm>

namespace
{
// Keeps each folder move on disk as a JSON file that outlives the program, and lends a content
// migration its staging folders under such a record. write() and readAll() are the two ends of one
// format, so the property names and the kind texts must agree between them. MigrationStaging
// rewrites its record as it meets new file systems, and its destructor removes the folders first
// and the record after them.
const char* const kindNames[] = { "user content", "library", "vst2", "migration" };

juce::var stringsOf (const juce::StringArray& strings)
{
    juce::Array<juce::var> list;
    for (const auto& s : strings)
        list.add (s);
    return list;
}

// Anything but an array, such as a missing property, gives an empty list.
juce::StringArray stringsIn (const juce::var& list)
{
    juce::StringArray strings;
    if (const auto* array = list.getArray())
        for (const auto& s : *array)
            strings.add (s.toString());
    return strings;
}
} // namespace

juce::File MoveRecord::folder()
{
    return Talvo::applicationDataFolder().getChildFile ("moves");
}

bool MoveRecord::write()
{
    // The name is chosen once and kept, so that later writes replace the same record.
    if (file == juce::File())
    {
        if (! Talvo::createFolder (folder()))
            return false;
        // Named by the time it began, so that the oldest is finished first; a number keeps two apart.
        file = folder().getNonexistentChildFile (juce::String (juce::Time::currentTimeMillis()), ".json", false);
    }

    auto* object = new juce::DynamicObject();
    // The var shares ownership of the object, so the raw pointer stays valid while properties are
    // added below.
    juce::var record (object);
    // The enum value is the index: library is 1 and gives "library". Kind and kindNames must keep
    // the same order.
    object->setProperty ("kind", kindNames[(int) kind]);
    object->setProperty ("from", from);
    object->setProperty ("to", to);
    juce::Array<juce::var> list;
    for (const auto& f : folders)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("key", f.key);
        entry->setProperty ("family", f.family);
        entry->setProperty ("from", f.from);
        entry->setProperty ("to", f.to);
        list.add (juce::var (entry));
    }
    object->setProperty ("folders", list);
    object->setProperty ("names", stringsOf (names));
    object->setProperty ("staging", stringsOf (staging));

    // Replaced as one step, its folder synced: a power cut leaves this version or the one before.
    if (Talvo::replaceFileAtomically (file, juce::JSON::toString (record), 0600))
        return true;
    Talvo::Logging::log ("Could not write the record of a folder move: " + file.getFullPathName(), 4);
    return false;
}

void MoveRecord::remove()
{
    if (file != juce::File() && ! file.deleteFile())
        Talvo::Logging::log ("Could not remove the record of a folder move: " + file.getFullPathName(), 3);
    // A second remove() then does nothing, and a later write() picks a new name.
    file = juce::File();
}

std::vector<MoveRecord> MoveRecord::readAll()
{
    std::vector<MoveRecord> records;
    std::vector<juce::File> files;
    for (const auto& entry : Talvo::listFolder (Talvo::pathOf (folder())))
        if (const auto f = Talvo::fileAt (entry.path);
            f && entry.type == Talvo::EntryType::file && f->hasFileExtension ("json"))
            files.push_back (*f);
    // Compared as numbers, not text. "1700000000000_2" reads as 1700000000000, since parsing stops
    // at the underscore, so two records of one millisecond compare equal.
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b) {
                   return a.getFileNameWithoutExtension().getLargeIntValue()
                          < b.getFileNameWithoutExtension().getLargeIntValue();
               });

    for (const auto& f : files)
    {
        const auto parsed = juce::JSON::parse (f.loadFileAsString());
        // Text that is not valid JSON parses to a void var; indexing it gives an empty kind, which
        // matches no name.
        const auto kindName = parsed["kind"].toString();
        const auto found = std::find_if (std::begin (kindNames), std::end (kindNames),
                                         [&kindName] (const char* name) { return kindName == name; });
        if (! parsed.isObject() || found == std::end (kindNames))
        {
            Talvo::Logging::log ("Unreadable record of a folder move, left alone: " + f.getFullPathName(), 4);
            continue;
        }

        // The index turns back into the enum: "migration" is found at 3, which is Kind::migration.
        MoveRecord record ((Kind) std::distance (std::begin (kindNames), found));
        // Ties the record to its file, so that write() replaces it and remove() deletes it.
        record.file = f;
        record.from = parsed["from"].toString();
        record.to = parsed["to"].toString();
        // The initialiser follows the member order of Folders; all four are strings, so a swap
        // would still compile.
        if (const auto* list = parsed["folders"].getArray())
            for (const auto& entry : *list)
                record.folders.push_back ({ entry["key"].toString(), entry["family"].toString(),
                                            entry["from"].toString(), entry["to"].toString() });
        record.names = stringsIn (parsed["names"]);
        record.staging = stringsIn (parsed["staging"]);
        records.push_back (std::move (record));
    }
    return records;
}

//==============================================================================
MigrationStaging::~MigrationStaging()
{
    // Folders go before the record: a kill partway still leaves a record that names them.
    for (const auto& [device, folder] : folders)
        if (! Talvo::removeItem (folder))
            Talvo::Logging::log ("Could not remove the staging folder " + Talvo::displayPath (folder), 3);
    if (! folders.empty())
        record.remove();
}

Talvo::Path MigrationStaging::folderFor (const Talvo::Path& target)
{
    const auto parent = target.parent_path();
    const auto stamp = Talvo::stampOf (parent);
    if (! stamp)
        return {};
    // Targets on one device share the folder made beside the first of them, since a rename works
    // only within one file system.
    for (const auto& [device, folder] : folders)
        if (device == stamp->device)
            return folder;

    // Recorded before the first copy's temporary goes in.
    const auto folder = Talvo::makeUniqueFolder (parent, ".lumora-move-");
    if (folder.empty())
        return {};
    // Added before the write so that the saved record names it. If the write fails, entry and
    // folder are both undone, and the next call for this device tries again.
    record.staging.add (juce::String (folder.native()));
    if (! record.write())
    {
        record.staging.removeString (juce::String (folder.native()));
        (void) Talvo::removeItem (folder);
        return {};
    }
    // Only a recorded folder is reused and later removed by the destructor.
    folders.push_back ({ stamp->device, folder });
    return folder;
}
