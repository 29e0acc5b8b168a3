// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ProcessSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace Talvo
{
namespace
{
    // Turns SIGTERM, SIGINT, SIGUSR1 and SIGUSR2 into callbacks on an ordinary thread. The handler
    // writes the signal number as one byte to a pipe; the watcher's thread blocks in read and
    // calls the function that matches the byte. The constructor sets up the pipe, then the thread,
    // then the handlers, and the destructor undoes this in reverse.
    std::atomic<int> signalPipeInput { -1 };

    void forwardSignal (int number)
    {
        // The handler can interrupt code that is about to look at errno, and write may change it,
        // so the old value is put back.
        const int savedErrno = errno;
        const char byte = (char) number;
        const int fd = signalPipeInput.load();
        if (fd >= 0) [[maybe_unused]]
            auto written = ::write (fd, &byte, 1); // a full pipe already holds a request
        errno = savedErrno;
    }

    // No signal has the number 0, so this byte cannot be mistaken for a forwarded one.
    constexpr char stopByte = 0;
} // namespace

struct ProcessSignals::Watcher
{
    Watcher (std::function<void()> quit, std::function<void()> dump, std::function<void()> logWindow)
        : onQuit (std::move (quit)), onDump (std::move (dump)), onLogWindow (std::move (logWindow))
    {
        if (::pipe2 (pipe, O_CLOEXEC) != 0)
            return;
        ::fcntl (pipe[1], F_SETFL, O_NONBLOCK);
        signalPipeInput = pipe[1];

        thread = std::thread ([this] { run(); });

        struct sigaction action = {};
        action.sa_handler = forwardSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        // A signal without a callback keeps its present disposition, so run never calls an empty
        // function.
        if (onQuit)
        {
            ::sigaction (SIGTERM, &action, &previousTerm);
            ::sigaction (SIGINT, &action, &previousInt);
        }
        if (onDump)
            ::sigaction (SIGUSR1, &action, &previousUsr1);
        if (onLogWindow)
            ::sigaction (SIGUSR2, &action, &previousUsr2);
    }

    ~Watcher()
    {
        // Without a pipe no thread was started and no handler installed, so there is nothing to
        // undo.
        if (! thread.joinable())
            return;

        if (onQuit)
        {
            ::sigaction (SIGTERM, &previousTerm, nullptr);
            ::sigaction (SIGINT, &previousInt, nullptr);
        }
        if (onDump)
            ::sigaction (SIGUSR1, &previousUsr1, nullptr);
        if (onLogWindow)
            ::sigaction (SIGUSR2, &previousUsr2, nullptr);

        while (::write (pipe[1], &stopByte, 1) < 0 && errno == EINTR)
        {
        }
        thread.join();
        signalPipeInput = -1;
        ::close (pipe[0]);
        ::close (pipe[1]);
    }

    void run()
    {
        for (;;)
        {
            char byte = 0;
            const auto got = ::read (pipe[0], &byte, 1);
            if (got < 0 && errno == EINTR)
                continue;
            // End of file, a read error or the stop byte ends the thread. SIGTERM and SIGINT both
            // reach onQuit through the last branch below.
            if (got != 1 || byte == stopByte)
                return;

            if (byte == SIGUSR1)
                onDump();
            else if (byte == SIGUSR2)
                onLogWindow();
            else
                onQuit();
        }
    }

    std::function<void()> onQuit, onDump, onLogWindow;
    int pipe[2] { -1, -1 };
    struct sigaction previousTerm = {}, previousInt = {}, previousUsr1 = {}, previousUsr2 = {};
    std::thread thread;
};

ProcessSignals::ProcessSignals (std::function<void()> onQuitRequest, std::function<void()> onDumpRequest,
                                std::function<void()> onLogWindowRequest)
    : watcher (std::make_unique<Watcher> (std::move (onQuitRequest), std::move (onDumpRequest),
                                          std::move (onLogWindowRequest)))
{
}

ProcessSignals::~ProcessSignals() = default;
} // namespace Talvo
