// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FileStatus.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Talvo
{
namespace
{
    bool sameInode (const struct stat& a, const struct stat& b)
    {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    /** A file system in user space numbers what it is asked for by name: one folder or file reached under two
        spellings (a case-insensitive drive) may get two inode numbers. The kernel's own file systems never do. */
    bool mayNumberSpellingsApart (const Path& path)
    {
        struct statfs info;
        return ::statfs (path.c_str(), &info) == 0 && info.f_type == FUSE_SUPER_MAGIC;
    }

    /** An empty file of a name nobody uses, in the folder for as long as it lives: a name never looked up before is
        asked of the file system itself, never answered from what the kernel remembers of other names. */
    class Probe
    {
    public:
        explicit Probe (const Path& folderToMark) : folder (folderToMark)
        {
            name =
                ".lumora-probe-"
                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).toLowerCase().toStdString();
            const int fd = ::open ((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0)
            {
                ::close (fd);
                made = true;
            }
        }

        ~Probe()
        {
            if (made)
                ::unlink ((folder / name).c_str());
        }

        bool isMade() const { return made; }

        /** Whether the folder named so holds the probe, by this spelling of its name. */
        bool isIn (const Path& otherFolder, const std::string& spelling) const
        {
            struct stat info;
            return made && ::lstat ((otherFolder / spelling).c_str(), &info) == 0;
        }
        bool isIn (const Path& otherFolder) const { return isIn (otherFolder, name); }

        const std::string& getName() const { return name; }

    private:
        const Path folder;
        std::string name;
        bool made = false;
    };

    bool isFolder (const Path& path, struct stat& info)
    {
        return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    }
} // namespace

size_t nameLimitOf (const Path& folder)
{
    const auto limit = ::pathconf (folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? (size_t) limit : 255;
}

bool keepsCoarseTimes (const Path& path)
{
    // The kernel's names for these are not in every version of its headers.
    constexpr long exfat = 0x2011bab0, ntfs = 0x5346544e, cifs = (long) 0xff534d42, smb2 = (long) 0xfe534d42;
    struct statfs info;
    if (::statfs (path.c_str(), &info) != 0)
        return true;
    switch ((long) info.f_type)
    {
        case MSDOS_SUPER_MAGIC:
        case exfat:
        case ntfs:
        case FUSE_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case cifs:
        case smb2: return true;
        default: return false;
    }
}

FileStatus getFileStatus (const juce::File& file)
{
    FileStatus status;
    struct stat info;
    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode))
    {
        status.isFile = true;
        status.size = (juce::int64) info.st_size;
        status.modified = juce::Time ((juce::int64) info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000);
    }
    return status;
}

std::optional<FileStamp> stampOf (const Path& path)
{
    struct stat info;
    if (::lstat (path.c_str(), &info) != 0)
        return std::nullopt;
    return FileStamp { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino, (juce::int64) info.st_size,
                       (juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec };
}

bool isSameFolder (const Path& a, const Path& b)
{
    struct stat infoA, infoB;
    if (! isFolder (a, infoA) || ! isFolder (b, infoB))
        return false;
    if (sameInode (infoA, infoB))
        return true;
    if (infoA.st_dev != infoB.st_dev || ! mayNumberSpellingsApart (a))
        return false;

    // Whichever of the two can be written is marked.
    if (Probe probe (a); probe.isMade())
        return probe.isIn (b);
    const Probe probe (b);
    return probe.isIn (a);
}

bool isSameItem (const Path& a, const Path& b)
{
    struct stat infoA, infoB;
    if (::lstat (a.c_str(), &infoA) != 0 || ::lstat (b.c_str(), &infoB) != 0)
        return false;
    if (sameInode (infoA, infoB))
        return true;
    if (infoA.st_dev != infoB.st_dev || ! mayNumberSpellingsApart (a))
        return false;

    // Two spellings of one name in one folder name one entry where the folder ignores case.
    const auto nameA = textOf (a.filename()), nameB = textOf (b.filename());
    if (! nameA || ! nameB || ! nameA->equalsIgnoreCase (*nameB) || ! isSameFolder (a.parent_path(), b.parent_path()))
        return false;
    if (a.filename() == b.filename())
        return true;

    const Probe probe (a.parent_path());
    return probe.isIn (a.parent_path(), juce::String (probe.getName()).toUpperCase().toStdString());
}

bool isInsideFolder (const Path& folder, const Path& container)
{
    struct stat containerInfo, info;
    if (! isFolder (container, containerInfo) || ! isFolder (folder, info))
        return false;

    std::error_code error;
    const auto real = std::filesystem::canonical (folder, error);
    if (error)
        return false;

    // Marked only when a spelling of it could hide from its inode number.
    std::optional<Probe> probe;
    if (mayNumberSpellingsApart (container))
        probe.emplace (container);

    for (auto parent = real.parent_path(); ! parent.empty(); parent = parent.parent_path())
    {
        struct stat parentInfo;
        if (::stat (parent.c_str(), &parentInfo) == 0
            && (sameInode (parentInfo, containerInfo)
                || (probe && parentInfo.st_dev == containerInfo.st_dev && probe->isIn (parent))))
            return true;
        if (parent == parent.root_path())
            break;
    }
    return false;
}
} // namespace Talvo
