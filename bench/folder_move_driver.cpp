// SPDX-License-Identifier: GPL-3.0-or-later
// The folder mover's rule for one item, timed, for bench/folder_move.sh:
//
//     folder_move_driver move <source folder> <target>     moves the folder (the target must not exist)
//     folder_move_driver recheck <folder>                   reads every file below the folder for its checksum
//
// A move across drives copies each file whole, syncs the copies' folders and deletes each source once it is found
// unchanged: by its stamp, and where the source's drive keeps coarse times by its bytes too, read again. The recheck
// is that reading alone. The last line is "ms=<milliseconds> files=<files>"; exit code 0 when the move left nothing
// behind.
#include "products/folders/ItemMove.h"

#include "Core/FileCopy.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc < 3 || (std::strcmp (argv[1], "move") == 0 && argc < 4))
    {
        std::fprintf (stderr, "usage: %s move <source folder> <target> | recheck <folder>\n", argv[0]);
        return 2;
    }
    const Talvo::Path folder (argv[2]);
    const auto files = Talvo::countFiles (folder);
    const auto started = std::chrono::steady_clock::now();
    bool whole = true;
    if (std::strcmp (argv[1], "move") == 0)
    {
        ItemReport report;
        whole = moveItem (folder, Talvo::Path (argv[3]), Collision::freeName, report) == ItemOutcome::moved
                && report.stayed.empty();
    }
    else
    {
        (void) Talvo::walkFolder (folder,
                                  [&whole] (const Talvo::FolderEntry& entry)
                                  {
                                      if (entry.type == Talvo::EntryType::file)
                                          whole = Talvo::checksumOfFile (entry.path).has_value() && whole;
                                      return Talvo::WalkStep::carryOn;
                                  });
    }
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - started).count();
    std::printf ("ms=%.1f files=%lld\n", ms, (long long) files);
    return whole ? 0 : 1;
}
