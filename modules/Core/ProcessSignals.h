// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <memory>

namespace Talvo
{
/** Turns the termination signals (SIGTERM, SIGINT) and the test build's requests (SIGUSR1 for the component dump,
    SIGUSR2 to show the log window) into calls on a thread of its own, so that the program can quit in order instead
    of being cut off mid-write. The handlers only write a byte to a pipe; nothing else runs in signal context. The
    signal mask is left alone, so programs the application starts receive these signals as usual. One object at a
    time. */
class ProcessSignals
{
public:
    /** Installs the handlers and starts the watcher thread; the functions are called on that thread. An empty
        function leaves its signal as it was (a build without the test requests keeps SIGUSR1's and SIGUSR2's
        defaults). */
    ProcessSignals (std::function<void()> onQuitRequest, std::function<void()> onDumpRequest,
                    std::function<void()> onLogWindowRequest = {});

    /** Puts the previous handlers back, stops and joins the watcher: no function is called after this returns. */
    ~ProcessSignals();

private:
    struct Watcher;
    std::unique_ptr<Watcher> watcher;
};
} // namespace Talvo
