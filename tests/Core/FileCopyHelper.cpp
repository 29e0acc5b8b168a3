// SPDX-License-Identifier: GPL-3.0-or-later
// Runs one checked copy in a process of its own, for what a test must not do to its own process:
//     file_copy_helper copy SOURCE TARGET [MAX-FILE-BYTES]
//         copies with the size of any file it writes limited (a drive that fills up) and prints how it ended;
//     file_copy_helper hold SOURCE TARGET
//         prints "copying" once the first chunk is written, then waits for good, for the test to kill it mid-copy.
#include "Core/FileCopy.h"

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
const char* nameOf (Talvo::CopyResult result)
{
    switch (result)
    {
        case Talvo::CopyResult::copied: return "copied";
        case Talvo::CopyResult::sourceChanged: return "sourceChanged";
        case Talvo::CopyResult::stopped: return "stopped";
        case Talvo::CopyResult::failed: return "failed";
        case Talvo::CopyResult::notRegularFile: return "notRegularFile";
    }
    return "?";
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 4)
        return 64;

    const juce::String mode (argv[1]);
    const Talvo::Path source (argv[2]), target (argv[3]);

    if (mode == "copy")
    {
        if (argc > 4)
        {
            // Past the limit a write stores what fits and then fails with EFBIG, as on a full drive; ignored, the
            // signal the kernel sends would end the process instead.
            std::signal (SIGXFSZ, SIG_IGN);
            const rlim_t limit = (rlim_t) juce::String (argv[4]).getLargeIntValue();
            const struct rlimit fileSize = { limit, limit };
            if (::setrlimit (RLIMIT_FSIZE, &fileSize) != 0)
                return 65;
        }
        std::printf ("%s\n", nameOf (Talvo::copyFile (source, target, Talvo::ExistingTarget::keep)));
        return 0;
    }

    if (mode == "hold")
    {
        int asked = 0;
        const auto result = Talvo::copyFile (source, target, Talvo::ExistingTarget::keep,
                                             [&asked]
                                             {
                                                 if (++asked == 2)
                                                 {
                                                     std::printf ("copying\n");
                                                     std::fflush (stdout);
                                                     for (;;)
                                                         ::pause();
                                                 }
                                                 return false;
                                             });
        std::printf ("%s\n", nameOf (result));
        return 0;
    }
    return 64;
}
