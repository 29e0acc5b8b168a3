// SPDX-License-Identifier: GPL-3.0-or-later
// Times program starts from exec to the first painted frame: each program prints "<who>: first frame <ns>" on the
// monotonic clock when its window first paints; ours also prints "lumora: catalogue frame <ns>" at the first frame
// that shows the catalogue of its signed-in profile, which is timed as well. The two programs start in turns, each
// then asked to end with SIGTERM; the medians count. The last line is the RESULT line.
//
//     startup_driver <runs per program> <ours> <bare>
#include "BenchSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using BenchSupport::median;

struct Launch
{
    double milliseconds = -1;          // to the first frame
    double catalogueMilliseconds = -1; // to the catalogue's first frame, when asked for
    long peakKiB = 0;
};

/** The time after "<marker> <ns>" in the text, in ms since started; negative while the line is not complete. */
double timeOf (const std::string& text, const char* marker, long long started)
{
    const auto at = text.find (marker);
    if (at == std::string::npos || text.find ('\n', at) == std::string::npos)
        return -1;
    return (double) (std::atoll (text.c_str() + at + std::strlen (marker)) - started) / 1.0e6;
}

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Launch launch (const char* program, bool toCatalogue)
{
    int out[2];
    if (::pipe (out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    posix_spawn_file_actions_addclose (&actions, out[0]);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0); // its log lines would fill the report

    char* argv[] = { const_cast<char*> (program), nullptr };
    pid_t pid = -1;
    const auto started = nowNs();
    const bool spawned = posix_spawn (&pid, program, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (out[1]);

    Launch result;
    std::string text;
    while (spawned)
    {
        pollfd p { out[0], POLLIN, 0 };
        if (::poll (&p, 1, 30000) <= 0)
            break;
        char buffer[256];
        const auto got = ::read (out[0], buffer, sizeof (buffer));
        if (got <= 0)
            break;
        text.append (buffer, (size_t) got);
        result.milliseconds = timeOf (text, "first frame ", started);
        result.catalogueMilliseconds = timeOf (text, "catalogue frame ", started);
        if (result.milliseconds >= 0 && (! toCatalogue || result.catalogueMilliseconds >= 0))
            break;
    }
    ::close (out[0]);
    if (spawned)
    {
        ::kill (pid, SIGTERM);
        int status = 0;
        rusage usage {};
        ::wait4 (pid, &status, 0, &usage);
        result.peakKiB = usage.ru_maxrss;
    }
    return result;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: startup_driver <runs per program> <ours> <bare>\n");
        return 2;
    }
    const int runs = std::atoi (argv[1]);
    std::vector<double> ours, bare, catalogue;
    long peakKiB = 0;

    for (int i = 0; i < runs; ++i)
    {
        const auto a = launch (argv[2], true);
        const auto b = launch (argv[3], false);
        if (a.milliseconds < 0 || a.catalogueMilliseconds < 0 || b.milliseconds < 0)
        {
            std::fprintf (stderr, "startup_driver: a program showed no first frame, or ours no catalogue\n");
            return 1;
        }
        ours.push_back (a.milliseconds);
        catalogue.push_back (a.catalogueMilliseconds);
        bare.push_back (b.milliseconds);
        peakKiB = std::max (peakKiB, a.peakKiB);
        std::printf ("run %2d: ours %7.1f ms, catalogue %7.1f ms (%ld KiB), bare %7.1f ms (%ld KiB)\n", i + 1,
                     a.milliseconds, a.catalogueMilliseconds, a.peakKiB, b.milliseconds, b.peakKiB);
    }

    const double oursMs = median (ours), bareMs = median (bare);
    std::printf ("RESULT name=startup ratio=%.3f to_catalogue_ms=%.1f ours_ms=%.1f bare_ms=%.1f peak_rss_mib=%.1f\n",
                 oursMs / bareMs, median (catalogue), oursMs, bareMs, (double) peakKiB / 1024.0);
    return 0;
}
