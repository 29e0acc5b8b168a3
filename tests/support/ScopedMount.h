// SPDX-License-Identifier: GPL-3.0-or-later
// File systems a test mounts in its sandbox for its own life: another drive (tmpfs), a second name for a folder (a bind
// mount, read-only if asked) and a case-insensitive drive (exFAT in a loop image, through FUSE, as most USB and sample
// drives are read on Linux). Only root may mount; a case that needs one skips, saying why, where it cannot: as root,
// only for what the machine lacks (a loop device, FUSE), which its reason names as "needs: ..." (TestSupport.h).
#pragma once

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <unistd.h>

namespace TestSupport
{
class ScopedMount
{
public:
    /** A tmpfs of the size ("1m", "64m") at the mount point, which is made. */
    static ScopedMount tmpfs (const juce::File& mountPoint, const juce::String& size)
    {
        ScopedMount mount (mountPoint);
        mount.mountWith ({ "mount", "-t", "tmpfs", "-o", "size=" + size, "lumora-test", mountPoint.getFullPathName() });
        return mount;
    }

    /** The folder once more at the mount point, read-only if asked. */
    static ScopedMount bind (const juce::File& folder, const juce::File& mountPoint, bool readOnly = false)
    {
        ScopedMount mount (mountPoint);
        if (mount.mountWith ({ "mount", "--bind", folder.getFullPathName(), mountPoint.getFullPathName() }) && readOnly
            && runProcess ({ "mount", "-o", "remount,ro,bind", mountPoint.getFullPathName() }) != 0)
            mount.reason = "could not make the bind mount read-only";
        return mount;
    }

    /** A fresh exFAT drive of 32 MiB in an image file beside the mount point, through a loop device and exfat-fuse.
        The tools are found wherever they live (runProcess); what the machine may lack as root is a loop device or
        FUSE, and only then does the reason begin with "needs: ". */
    static ScopedMount exfat (const juce::File& mountPoint)
    {
        ScopedMount mount (mountPoint);
        if (! mount.reason.isEmpty())
            return mount;
        const auto image = mountPoint.getSiblingFile (mountPoint.getFileName() + ".img");
        juce::String output, device;
        if (! image.create() || runProcess ({ "truncate", "-s", "32M", image.getFullPathName() }, &output) != 0
            || runProcess ({ "mkfs.exfat", image.getFullPathName() }, &output) != 0)
        {
            mount.reason = "could not make an exFAT image: " + output.trim();
            return mount;
        }
        if (runProcess ({ "losetup", "--find", "--show", image.getFullPathName() }, &device) != 0)
        {
            mount.reason = juce::File ("/dev/loop-control").exists() ? "losetup failed: " + device.trim()
                                                                     : "needs: loop devices (/dev/loop-control)";
            return mount;
        }
        mount.loopDevice = device.trim();
        if (! juce::File ("/dev/fuse").exists())
            mount.reason = "needs: FUSE (/dev/fuse)";
        mount.mountWith ({ "mount.exfat-fuse", mount.loopDevice, mountPoint.getFullPathName() });
        return mount;
    }

    ScopedMount (ScopedMount&& other) noexcept
        : folder (std::exchange (other.folder, {})), reason (other.reason),
          loopDevice (std::exchange (other.loopDevice, {}))
    {
    }

    ~ScopedMount()
    {
        // Lazily when busy: a sandbox removed past a live mount would empty what is mounted.
        if (folder != juce::File() && runProcess ({ "umount", folder.getFullPathName() }) != 0)
        {
            EXPECT_EQ (runProcess ({ "umount", "-l", folder.getFullPathName() }), 0);
        }
        if (loopDevice.isNotEmpty())
            (void) runProcess ({ "losetup", "-d", loopDevice });
    }

    /** The mounted folder; none when it could not be mounted (reason says why). */
    juce::File folder;
    juce::String reason;

private:
    explicit ScopedMount (const juce::File& mountPoint)
    {
        if (::geteuid() != 0)
            reason = "mounting needs root";
        else if (! mountPoint.createDirectory())
            reason = "could not make " + mountPoint.getFullPathName();
    }

    bool mountWith (const juce::StringArray& command)
    {
        if (reason.isNotEmpty())
            return false;
        juce::String output;
        if (runProcess (command, &output) != 0)
        {
            reason = command[0] + " failed: " + output.trim();
            return false;
        }
        folder = juce::File (command[command.size() - 1]);
        return true;
    }

    juce::String loopDevice;
    JUCE_DECLARE_NON_COPYABLE (ScopedMount)
};
} // namespace TestSupport

/** Skips the case, saying why, when the mount is not there. */
#define SKIP_UNLESS_MOUNTED(mount)      \
    if ((mount).folder == juce::File()) \
    GTEST_SKIP() << (mount).reason.toStdString()
