// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/FolderWalk.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

/** What a folder move under way would need to be finished or undone by the next start, should the program end in the
    middle of it (a crash, a kill, a power cut): written whole and synced to the disk before the move's first file,
    rewritten as the move learns more, and removed only once the move has ended whole. Its staging folder holds the
    move's own temporaries and what it has brought but not yet placed, and is the only place the program ever sweeps.
    Any thread, one at a time. */
class MoveRecord
{
public:
    enum class Kind
    {
        userContent, // folders: each family's user folder; from and to: the user-content roots
        library,     // one family's library folder (folders holds it, from and to too)
        vst2,        // the plug-in files named in `names`, from one VST2 folder to another
        migration    // a content migration's walk: only its staging folders need sweeping
    };

    /** One folder the move carries. */
    struct Folders
    {
        juce::String key; // the staging folder's sub-folder for it (the family in lower case)
        juce::String family;
        juce::String from, to;
    };

    explicit MoveRecord (Kind kindOfMove) : kind (kindOfMove) {}

    /** Writes the record in the folder of records, replacing its earlier version as one step, synced. False when it
        could not be written: the move must not begin. */
    [[nodiscard]] bool write();

    /** Removes the record: the move has ended whole. */
    void remove();

    /** The records that moves left behind, oldest first; unreadable ones are logged and left. */
    static std::vector<MoveRecord> readAll();

    /** Where the records lie: in the application's data folder. */
    static juce::File folder();

    Kind kind;
    juce::String from, to;
    std::vector<Folders> folders;
    juce::StringArray names;
    juce::StringArray staging; // the staging folders, on the file systems the move writes to

private:
    juce::File file; // none until the first write
};

/** The staging folders of a content migration's copies, one per file system it copies onto: each is recorded before
    it is made, and they go with the record when the migration's walk ends, so that what a kill leaves in them is
    swept at the next start and nothing of the program's is ever left among the user's files. A job's thread. */
class MigrationStaging
{
public:
    MigrationStaging() = default;
    ~MigrationStaging();

    /** A staging folder on the file system of the target's folder, which exists: made in that folder the first time
        the file system is met. Empty when none can be made (a copy's temporary then lies beside its target). */
    Talvo::Path folderFor (const Talvo::Path& target);

private:
    MoveRecord record { MoveRecord::Kind::migration };
    std::vector<std::pair<std::uint64_t, Talvo::Path>> folders; // by device
    JUCE_DECLARE_NON_COPYABLE (MigrationStaging)
};
