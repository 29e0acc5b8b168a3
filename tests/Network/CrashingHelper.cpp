// SPDX-License-Identifier: GPL-3.0-or-later
// Sets up the crash reporter as the application does, in the data folder of the environment it is given, and then
// crashes the way its first argument names:
//   CrashingHelper segv|abort|thread|overflow|none|later [version, default 3.0.22] [text]
// "thread" makes the bad write on a second thread, which first copies the text into its thread-local storage;
// "overflow" recurses until the stack runs out; "none" exits 0; "later" makes a "ready" file in the crash folder once
// set up, then writes through null when a "go" file appears.
#include "Core/KnownFolders.h"
#include "Network/CrashReporter.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/resource.h>

// Outside the anonymous namespace, so that the compiler cannot drop a store that nothing in this file reads.
thread_local char threadText[256];

namespace
{
// Read through a volatile, the compiler cannot tell the pointer is null and drop the write or trap on its own.
volatile int* volatile nowhere = nullptr;

void writeThroughNull()
{
    *nowhere = 1;
}

volatile int deepest = 1 << 30; // never reached: the stack runs out long before

[[gnu::noinline]] int recurse (int depth)
{
    if (depth == deepest)
        return 0;
    volatile char frame[4096];
    frame[0] = (char) depth;
    return recurse (depth + 1) + frame[0]; // not a tail call: every frame stays
}
} // namespace

int main (int argc, char** argv)
{
    // The dying child is the point of the test: no core file anywhere.
    const rlimit noCore { 0, 0 };
    ::setrlimit (RLIMIT_CORE, &noCore);

    const char* mode = argc > 1 ? argv[1] : "";
    const char* version = argc > 2 ? argv[2] : "3.0.22";
    const char* text = argc > 3 ? argv[3] : "";

    Talvo::CrashReporter reporter;
    reporter.init ("lumora", "Talvo Lumora", version, Talvo::applicationDataFolder().getChildFile ("crashes"), 999999,
                   {});

    if (std::strcmp (mode, "segv") == 0)
        writeThroughNull();
    else if (std::strcmp (mode, "abort") == 0)
        std::abort();
    else if (std::strcmp (mode, "thread") == 0)
        std::thread (
            [text]
            {
                std::strncpy (threadText, text, sizeof (threadText) - 1);
                writeThroughNull();
            })
            .join();
    else if (std::strcmp (mode, "overflow") == 0)
        return recurse (0);
    else if (std::strcmp (mode, "none") == 0)
        return 0;
    else if (std::strcmp (mode, "later") == 0)
    {
        const auto folder = Talvo::applicationDataFolder().getChildFile ("crashes");
        if (! folder.getChildFile ("ready").create())
            return 3;
        while (! folder.getChildFile ("go").exists())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        writeThroughNull();
    }
    return 2;
}
