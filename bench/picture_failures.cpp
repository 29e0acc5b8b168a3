// SPDX-License-Identifier: GPL-3.0-or-later
// What does asking the failure memory cost once it holds as many failures as it keeps? Every icon, header picture and
// avatar is looked up before it is drawn. The memory of the process (PictureFailures::shared(), read from its file
// once) is asked held_us per look-up, next to a memory made for each look-up (fresh_us), which reads and parses the
// whole file every time, as a reader that held none would.
#include "BenchSupport.h"

#include "views/PictureFailures.h"

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int lookUps = 2000, freshLookUps = 50;

std::string digestOf (int number)
{
    const auto text = "<svh number=\"" + juce::String (number) + "\"/>";
    return PictureFailures::digestOf (text.toRawUTF8(), text.getNumBytesAsUTF8());
}
} // namespace

int main()
{
    const auto folder = juce::File::createTempFile ("lumora-failures-bench");
    folder.createDirectory();
    ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    const juce::ScopeGuard removed { [&folder] { folder.deleteRecursively(); } };

    // The memory at its cap, on disk as a long run leaves it: twice the lines it needs before it is written anew.
    const auto kept = (int) PictureFailures::maxKept;
    {
        PictureFailures filler;
        for (int i = 0; i < 2 * kept - 1; ++i)
            filler.remember (digestOf (i));
    }
    const auto fileKiB = (double) PictureFailures::storeFile().getSize() / 1024.0;

    // Asked for failures it knows and pictures it does not, in turn.
    int known = 0;
    auto& shared = PictureFailures::shared();
    (void) shared.hasFailed (digestOf (0)); // read once, as at the first picture of a run
    const auto heldMs = BenchSupport::millisecondsFor (
        [&]
        {
            for (int i = 0; i < lookUps; ++i)
                known += shared.hasFailed (digestOf (i % 2 == 0 ? 2 * kept - 2 - i : 3 * kept + i)) ? 1 : 0;
        });
    const auto freshMs = BenchSupport::millisecondsFor (
        [&]
        {
            for (int i = 0; i < freshLookUps; ++i)
                known += PictureFailures().hasFailed (digestOf (i % 2 == 0 ? 2 * kept - 2 - i : 3 * kept + i)) ? 1 : 0;
        });
    if (known != lookUps / 2 + freshLookUps / 2)
    {
        std::printf ("picture_failures: the memory knew %d of the %d failures asked for\n", known,
                     lookUps / 2 + freshLookUps / 2);
        return 1;
    }

    const auto heldUs = heldMs * 1000.0 / lookUps, freshUs = freshMs * 1000.0 / freshLookUps;
    std::printf ("picture_failures: a look-up among %d failures (a file of %.0f KiB) takes %.1f us in the memory of "
                 "the process, %.0f us in a memory made for it\n",
                 kept, fileKiB, heldUs, freshUs);
    std::printf ("RESULT name=picture_failures held_us=%.2f fresh_us=%.0f vs_fresh=%.5f file_kib=%.0f\n", heldUs,
                 freshUs, heldUs / freshUs, fileKiB);
    return 0;
}
