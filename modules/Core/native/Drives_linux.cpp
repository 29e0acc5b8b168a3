// SPDX-License-Identifier: GPL-3.0-or-later
// Windows drives are Wine's drive letters: C: is the prefix's drive_c, the others the links in its dosdevices
// folder. What each one is comes from the mount table, sysfs and statvfs.
#include "Core/FileUtilities.h"
#include "Core/SystemQueries.h"

#include "Core/KnownFolders.h"
#include "Core/Logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace Talvo
{
namespace
{
    // Finds the drives, describes each one, and tells which file system or drive a path lies on.
    // getDriveInfos builds its list anew on each call, from the file named by LUMORA_DRIVES or
    // else from the Wine prefix. For the prefix, wineDrives reads the mount table once and passes
    // it to describe for each root; findMount returns pointers into that vector, so it must
    // outlive them. isOnPresentDrive builds on the drive list, while getFileSystemId and
    // isMountPoint ask the system about a single path.
    struct Mount
    {
        juce::String mountPoint, fileSystem;
        unsigned int major = 0, minor = 0;
    };

    bool isOctal (char c)
    {
        return c >= '0' && c <= '7';
    }

    /** Undoes the octal escapes (\040 for a blank) of the mount table and the \xHH escapes of udev's link names. */
    juce::String unescape (const juce::String& text)
    {
        const auto in = text.toStdString();
        std::string out;
        for (size_t i = 0; i < in.size(); ++i)
        {
            // Both escapes are four characters long, backslash included. A backslash closer to the
            // end is copied as it stands, which keeps the look-ahead inside the text.
            const bool escape = in[i] == '\\' && in.size() - i >= 4;
            if (escape && in[i + 1] == 'x' && std::isxdigit ((unsigned char) in[i + 2])
                && std::isxdigit ((unsigned char) in[i + 3]))
            {
                out += (char) std::stoi (in.substr (i + 2, 2), nullptr, 16);
                i += 3;
            }
            else if (escape && isOctal (in[i + 1]) && isOctal (in[i + 2]) && isOctal (in[i + 3]))
            {
                // For \040 the digits 040 read in base 8 give 32, a blank. Skipping three
                // characters here and one in the loop header passes the whole escape.
                out += (char) std::stoi (in.substr (i + 1, 3), nullptr, 8);
                i += 3;
            }
            else
            {
                out += in[i];
            }
        }
        // The result is decoded only when complete, because the bytes of one UTF-8 character may
        // each be written as a separate escape.
        return juce::String::fromUTF8 (out.c_str());
    }

    std::vector<Mount> readMounts()
    {
        std::vector<Mount> mounts;
        juce::StringArray lines;
        juce::File ("/proc/self/mountinfo").readLines (lines);

        for (const auto& line : lines)
        {
            // id parent major:minor root mount-point options [optional fields] - type source super-options
            const auto fields = juce::StringArray::fromTokens (line, " ", "");
            const int separator = fields.indexOf ("-");
            // Six fields precede the optional ones, so the separator cannot come before index 6.
            // In "25 1 8:2 / /data rw - ext4 /dev/sda2 rw" it is at 6, the type at 7, and the
            // device is 8:2.
            if (separator < 6 || separator + 1 >= fields.size())
                continue;

            Mount mount;
            mount.major = (unsigned int) fields[2].upToFirstOccurrenceOf (":", false, false).getIntValue();
            mount.minor = (unsigned int) fields[2].fromFirstOccurrenceOf (":", false, false).getIntValue();
            mount.mountPoint = unescape (fields[4]);
            mount.fileSystem = fields[separator + 1];
            mounts.push_back (mount);
        }
        return mounts;
    }

    /** The mount that holds the (resolved) path: the deepest mount point above it, the last one mounted there. */
    const Mount* findMount (const std::vector<Mount>& mounts, const juce::String& path)
    {
        const Mount* found = nullptr;
        for (const auto& mount : mounts)
        {
            const auto& point = mount.mountPoint;
            // The added slash keeps /mnt/data from holding /mnt/data2. The root needs its own
            // test, since "/" plus a slash would match no ordinary path.
            const bool holds = point == "/" || path == point || path.startsWith (point + "/");
            // On equal length the later entry wins, because a later mount on the same point covers
            // the earlier one.
            if (holds && (found == nullptr || point.length() >= found->mountPoint.length()))
                found = &mount;
        }
        return found;
    }

    // The absolute path with links followed, or an empty text when it cannot be resolved, for
    // example because it does not exist. Mount points are listed in resolved form, so paths
    // compared with them need this.
    juce::String realPath (const juce::File& file)
    {
        char resolved[PATH_MAX];
        if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
            return {};
        return juce::String::fromUTF8 (resolved);
    }

    /** The block device's folder in sysfs; for a partition, its disk's (which carries "removable"). */
    juce::File sysfsDisk (const Mount& mount)
    {
        const auto device =
            realPath (juce::File ("/sys/dev/block/" + juce::String (mount.major) + ":" + juce::String (mount.minor)));
        if (device.isEmpty())
            return {};
        const juce::File folder (device);
        // For 8:1 the link may lead to .../sda/sda1, which contains a file named "partition", so
        // the parent sda is returned. A whole disk has no such file and is returned itself.
        return folder.getChildFile ("partition").existsAsFile() ? folder.getParentDirectory() : folder;
    }

    DriveKind kindOf (const Mount* mount)
    {
        if (mount == nullptr)
            return DriveKind::unknown;

        // Matched exactly, case included. FUSE types carry the name of their implementation after
        // the dot, so each one needs its own entry; one that is not listed goes on to the tests
        // below.
        static const juce::StringArray network { "nfs",        "nfs4",        "cifs",      "smb3",
                                                 "smbfs",      "ncpfs",       "afs",       "9p",
                                                 "ceph",       "glusterfs",   "lustre",    "davfs",
                                                 "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.glusterfs" };
        const auto& type = mount->fileSystem;
        if (network.contains (type))
            return DriveKind::network;
        // The file system decides here, not the hardware, so a mounted disc image counts as
        // optical too.
        if (type == "iso9660" || type == "udf")
            return DriveKind::optical;
        if (type == "tmpfs" || type == "ramfs")
            return DriveKind::ram;

        const auto disk = sysfsDisk (*mount);
        // A memory-backed block device can carry an ordinary file system such as ext4, which the
        // type test above does not catch; the device name does.
        if (disk.getFileName().startsWith ("zram") || disk.getFileName().startsWith ("ram"))
            return DriveKind::ram;
        if (disk.getChildFile ("removable").loadFileAsString().trim() == "1")
            return DriveKind::removable;
        // The fallback also takes file systems that have no block device of their own and match
        // none of the types above.
        return DriveKind::fixed;
    }

    /** The label: a ".windows-label" file at the root (where Wine keeps one), else the file system's own. */
    juce::String labelOf (const juce::File& root, const Mount* mount)
    {
        const auto windowsLabel = root.getChildFile (".windows-label").loadFileAsString().trim();
        // Device major 0 belongs to file systems without a block device of their own, so no link
        // under by-label could match. The label returned is then empty unless the file gave one.
        if (windowsLabel.isNotEmpty() || mount == nullptr || mount->major == 0)
            return windowsLabel;

        for (const auto& link : juce::File ("/dev/disk/by-label").findChildFiles (juce::File::findFiles, false))
        {
            struct stat device = {};
            // stat follows the link to the device node. The number to compare is st_rdev, the
            // device the node stands for; st_dev would be that of the file system holding the
            // node.
            if (::stat (link.getFullPathName().toRawUTF8(), &device) == 0 && S_ISBLK (device.st_mode)
                && ::major (device.st_rdev) == mount->major && ::minor (device.st_rdev) == mount->minor)
                return unescape (link.getFileName());
        }
        return {};
    }

    // Fills in sizes and id from the system. A call that fails leaves its fields as they were, so
    // a missing root still yields an entry.
    void readVolume (DriveInfo& drive)
    {
        const auto path = drive.root.getFullPathName();
        struct statvfs volume = {};
        if (::statvfs (path.toRawUTF8(), &volume) == 0)
        {
            drive.totalBytes = (juce::int64) volume.f_blocks * (juce::int64) volume.f_frsize;
            // f_bavail leaves out the blocks reserved for the superuser, so free space is what an
            // ordinary user can fill. Both counts are in units of f_frsize: 1000 blocks of 4096
            // bytes make 4096000.
            drive.freeBytes = (juce::int64) volume.f_bavail * (juce::int64) volume.f_frsize;
        }
        struct stat info = {};
        if (::stat (path.toRawUTF8(), &info) == 0)
            drive.volumeId = (juce::int64) info.st_dev;
    }

    DriveInfo describe (const juce::File& root, const std::vector<Mount>& mounts)
    {
        DriveInfo drive;
        drive.root = root;
        readVolume (drive);
        // The drive keeps the root as it was given, but the mount is looked up by the resolved
        // path, since a root reached through a link may lie on another mount.
        const auto* mount = findMount (mounts, realPath (root));
        drive.kind = kindOf (mount);
        drive.label = labelOf (root, mount);
        return drive;
    }

    /** The prefix's further drive letters, in letter order: links named "x:" whose target is a folder the user may
        create folders in. Wine's other entries ("d::" raw devices, serial ports) are not drives. */
    juce::Array<juce::File> furtherDriveRoots (const juce::String& systemDrive)
    {
        std::vector<std::pair<char, juce::File>> letters;
        const auto dosdevices = KnownFolders::winePrefix().getChildFile ("dosdevices");
        if (auto* dir = ::opendir (dosdevices.getFullPathName().toRawUTF8()))
        {
            while (const auto* entry = ::readdir (dir))
            {
                const char letter = (char) std::tolower ((unsigned char) entry->d_name[0]);
                // The tests run from left to right and stop at the first mismatch, so a short name
                // is not read past its terminating zero. C is left out because wineDrives adds it
                // itself.
                if (letter < 'a' || letter > 'z' || entry->d_name[1] != ':' || entry->d_name[2] != 0 || letter == 'c')
                    continue;

                const auto target = realPath (dosdevices.getChildFile (entry->d_name));
                // A letter that leads back to the system drive would list it twice. Creating an
                // entry in a folder takes both write and search permission, checked for the
                // effective user; Wine's usual Z: link to / therefore drops out for ordinary
                // users.
                if (target.isEmpty() || target == systemDrive || ! juce::File (target).isDirectory()
                    || ::faccessat (AT_FDCWD, target.toRawUTF8(), W_OK | X_OK, AT_EACCESS) != 0)
                    continue;
                letters.emplace_back (letter, juce::File (target));
            }
            ::closedir (dir);
        }

        // readdir gives entries in no particular order, so the letters are kept beside the folders
        // until they are sorted.
        std::sort (letters.begin(), letters.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
        juce::Array<juce::File> roots;
        for (const auto& [letter, root] : letters)
            roots.add (root);
        return roots;
    }

    // The system drive comes first, ahead of even A: and B:, and the other letters follow in
    // order.
    juce::Array<DriveInfo> wineDrives()
    {
        const auto systemDrive = KnownFolders::systemDrive();
        (void) createFolder (systemDrive); // a prefix that Wine has not set up yet

        const auto mounts = readMounts();
        juce::Array<DriveInfo> drives;
        drives.add (describe (systemDrive, mounts));
        // The link targets are resolved paths, so the system drive is resolved too before they are
        // compared. That works only once its folder exists, which is why it is created first.
        for (const auto& root : furtherDriveRoots (realPath (systemDrive)))
            drives.add (describe (root, mounts));
        return drives;
    }

    // Names are matched exactly, and any other name gives unknown. An entry without a kind does
    // not get here empty: the caller passes "fixed" for it.
    DriveKind kindNamed (const std::string& name)
    {
        static const std::pair<const char*, DriveKind> kinds[] = {
            { "fixed", DriveKind::fixed },     { "removable", DriveKind::removable },
            { "network", DriveKind::network }, { "optical", DriveKind::optical },
            { "ram", DriveKind::ram },         { "unknown", DriveKind::unknown },
        };
        for (const auto& [text, kind] : kinds)
            if (name == text)
                return kind;
        return DriveKind::unknown;
    }

    /** The fixed list of drives that tests and the demo give in a JSON file. */
    juce::Array<DriveInfo> drivesFromFile (const juce::File& file)
    {
        juce::Array<DriveInfo> drives;
        try
        {
            // A missing or empty file gives an empty text, which the parser rejects with an
            // exception; the handler below then logs it and the list is empty.
            const auto list = nlohmann::json::parse (file.loadFileAsString().toStdString());
            if (! list.is_array())
            {
                Logging::log ("Drive list " + file.getFullPathName() + " is not an array", 4);
                return {};
            }
            for (const auto& item : list)
            {
                // A missing root or one that is not a string throws, and that drops the whole
                // list. A relative root costs only its own entry.
                const auto root = juce::String::fromUTF8 (item.at ("root").get<std::string>().c_str());
                if (! juce::File::isAbsolutePath (root))
                {
                    Logging::log ("Drive root is not an absolute path: " + root, 3);
                    continue;
                }

                DriveInfo drive;
                drive.root = juce::File (root);
                // Must come before the values from the list, which use the measured ones as their
                // defaults. An entry with only "size": 1000 reports 1000 bytes in total but the
                // real free space and id.
                readVolume (drive);
                drive.label = juce::String::fromUTF8 (item.value ("label", std::string()).c_str());
                drive.totalBytes = item.value ("size", drive.totalBytes);
                drive.freeBytes = item.value ("free", drive.freeBytes);
                drive.volumeId = item.value ("id", drive.volumeId);
                drive.kind = kindNamed (item.value ("kind", std::string ("fixed")));
                drives.add (drive);
            }
        }
        catch (const nlohmann::json::exception& e)
        {
            Logging::log ("Drive list " + file.getFullPathName() + " unreadable: " + e.what(), 4);
            // Entries read before the error are dropped too, so a caller does not get half a list.
            drives.clear();
        }
        return drives;
    }
} // namespace

// The device number of the path or, if it does not exist, of its nearest existing ancestor. With
// only /mnt/data present, /mnt/data/new/sub gives the number of /mnt/data. A path that is not
// absolute gives 0.
juce::int64 getFileSystemId (const juce::File& path)
{
    if (! juce::File::isAbsolutePath (path.getFullPathName()))
        return 0;

    for (auto folder = path;; folder = folder.getParentDirectory())
    {
        struct stat info = {};
        if (::stat (folder.getFullPathName().toRawUTF8(), &info) == 0)
            return (juce::int64) info.st_dev;
        // The topmost folder is its own parent, which ends the climb.
        if (folder.getParentDirectory() == folder)
            return 0;
    }
}

bool isMountPoint (const juce::File& folder)
{
    const auto path = folder.getFullPathName();
    if (! juce::File::isAbsolutePath (path))
        return false;

    struct statx info = {};
    // Links are not followed, so a link to a mount point is not a directory here and gives false.
    if (::statx (AT_FDCWD, path.toRawUTF8(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &info) != 0 || ! S_ISDIR (info.stx_mode))
        return false;
    // The mask tells whether the attribute is reported at all. Without this test, a clear bit from
    // a kernel that does not report it would pass for "not a mount point".
    if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;

    // A kernel that does not tell: the mount table does, by the folder's path with its links followed.
    const auto real = juce::File (path).getLinkedTarget().getFullPathName();
    const auto mounts = readMounts();
    return std::any_of (mounts.begin(), mounts.end(), [&real] (const Mount& m) { return m.mountPoint == real; });
}

bool isOnPresentDrive (const juce::File& path)
{
    if (path == juce::File())
        return false;

    const auto drives = getDriveInfos();
    const DriveInfo* holding = nullptr; // the deepest root that holds the path
    for (const auto& drive : drives)
        if ((path == drive.root || path.isAChildOf (drive.root))
            && (holding == nullptr || drive.root.isAChildOf (holding->root)))
            holding = &drive;

    // On a drive only the root has to exist; the path itself may still be missing.
    if (holding != nullptr)
        return holding->root.isDirectory();
    if (path.exists())
        return true;

    // A missing folder elsewhere counts only when the folder that would hold it exists and lies on the file
    // system of a drive: that parent may be the empty mount point of a drive that is not mounted, on the file
    // system beneath.
    struct stat held = {};
    if (::stat (path.getParentDirectory().getFullPathName().toRawUTF8(), &held) != 0 || ! S_ISDIR (held.st_mode))
        return false;

    for (const auto& drive : drives)
    {
        struct stat root = {};
        // Equal device numbers mean the same file system. A drive whose root is missing or not a
        // folder is passed over.
        if (::stat (drive.root.getFullPathName().toRawUTF8(), &root) == 0 && S_ISDIR (root.st_mode)
            && root.st_dev == held.st_dev)
            return true;
    }
    return false;
}

juce::Array<DriveInfo> getDriveInfos()
{
    // Read on each call; an empty value counts as unset. A relative name starts from the working
    // directory. The list replaces the Wine drives entirely, so an unreadable file means no
    // drives, not a fallback to the prefix.
    const char* listFile = std::getenv ("LUMORA_DRIVES");
    if (listFile != nullptr && *listFile != 0)
        return drivesFromFile (
            juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (listFile)));
    return wineDrives();
}
} // namespace Talvo
