// SPDX-License-Identifier: GPL-3.0-or-later
// The picture renderer's confinement, seen from the process that started it: a program confined exactly as the
// renderer is (confined_call) makes the calls a renderer that a picture took over might make, and this process,
// its parent, reads how each one ended and what the calls did to it.
#include "Gui/PictureProtocol.h"
#include "Renderer/RendererSide.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
/** How confined_call ended: its exit status (0 the call succeeded, 1 it failed), or -signal when a signal ended it. */
int runConfined (const std::vector<std::string>& call)
{
    // Its standard input and output one socket, as the renderer's are.
    int ends[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 100;
    std::vector<std::string> strings {
        TestSupport::binaryFolder().getChildFile ("confined_call").getFullPathName().toStdString(), "--parent",
        std::to_string (::getpid())
    };
    strings.insert (strings.end(), call.begin(), call.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back (s.data());
    argv.push_back (nullptr);
    auto environment = Talvo::PictureProtocol::rendererEnvironment(); // the renderer's own
    std::vector<char*> envp;
    for (auto& s : environment)
        envp.push_back (s.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init (&actions);
    ::posix_spawn_file_actions_adddup2 (&actions, ends[1], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2 (&actions, ends[1], STDOUT_FILENO);
    pid_t pid = 0;
    const auto error = ::posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy (&actions);
    ::close (ends[1]);
    int status = 0;
    const auto waited = error == 0 && ::waitpid (pid, &status, 0) == pid;
    ::close (ends[0]);
    if (! waited)
        return 101;
    return WIFSIGNALED (status) ? -WTERMSIG (status) : WEXITSTATUS (status);
}

juce::String ownLimits()
{
    return juce::File ("/proc/self/limits").loadFileAsString();
}

struct CallCase
{
    const char* name;
    const char* call;
    bool isAllowed; // else the filter ends the process
};

class ConfinedCalls : public ::testing::TestWithParam<CallCase>
{
};
} // namespace

TEST_P (ConfinedCalls, AreMadeOrEndTheProcess)
{
    const auto& c = GetParam();
    const auto limits = ownLimits();
    EXPECT_EQ (c.isAllowed ? 0 : -SIGSYS, runConfined ({ c.call }));
    EXPECT_EQ (limits, ownLimits()) << "the parent's limits changed";
}

const CallCase callCases[] = {
    { "reads_its_own_limits", "read-own-limit", true },
    { "sets_its_own_limits", "set-own-limit", false },
    { "reads_its_parents_limits", "read-parent-limit", false },
    { "sets_an_owner_on_its_socket", "set-socket-owner", false },
    { "sets_a_signal_on_its_socket", "set-socket-signal", false },
    { "makes_its_socket_asynchronous", "set-socket-async", false },
    { "makes_its_socket_nonblocking", "set-socket-nonblocking", true },
    { "signals_its_parent", "signal-parent", false },
    { "signals_a_thread_of_its_parent", "signal-parent-thread", false },
    { "signals_its_process_group", "signal-group", false },
    { "signals_itself", "signal-itself", true },
};

INSTANTIATE_TEST_SUITE_P (Table, ConfinedCalls, ::testing::ValuesIn (callCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// The parent's limits, asked to change by its child: the call ends the child, and the parent keeps them.
TEST (RendererConfinement, ItsParentsLimitsCannotBeChanged)
{
    rlimit files {};
    ASSERT_EQ (0, ::getrlimit (RLIMIT_NOFILE, &files));
    const auto limits = ownLimits();
    EXPECT_EQ (-SIGSYS, runConfined ({ "set-parent-file-limit", std::to_string (files.rlim_cur - 1),
                                       std::to_string (files.rlim_max) }));
    EXPECT_EQ (limits, ownLimits());
    ::setrlimit (RLIMIT_NOFILE, &files); // put back, should a renderer ever have changed it
}

// Where the kernel has Landlock, the renderer reads its font files and nothing else: not the user's files, nor the
// system's, nor its own process's through /proc.
TEST (RendererConfinement, ItOpensNoFileOutsideItsFonts)
{
    if (! Talvo::ConfinedRenderer::canRestrictFiles())
        GTEST_SKIP()
            << "needs: a kernel with Landlock: without it the renderer's filter of references alone keeps files out";

    const TestSupport::Sandbox sandbox;
    const auto userFile = sandbox.home().getChildFile ("private.png");
    ASSERT_TRUE (userFile.replaceWithText ("a user's picture"));
    for (const auto& path : { userFile.getFullPathName(), juce::String ("/etc/passwd"),
                              juce::String ("/proc/self/status"), juce::String ("/proc/self/cwd/etc/passwd") })
    {
        SCOPED_TRACE (path);
        ASSERT_TRUE (juce::File (path).existsAsFile() || path.startsWith ("/proc"));
        EXPECT_EQ (1, runConfined ({ "open", path.toStdString() }));
    }

    // Its fonts, a file and a link to one, are read.
    juce::File fontFile, fontLink;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/usr/share/fonts"), true, "*.ttf"))
        (entry.getFile().isSymbolicLink() ? fontLink : fontFile) = entry.getFile();
    ASSERT_TRUE (fontFile.existsAsFile());
    for (const auto& font : { fontFile, fontLink })
        if (font.existsAsFile())
        {
            SCOPED_TRACE (font.getFullPathName());
            EXPECT_EQ (0, runConfined ({ "open", font.getFullPathName().toStdString() }));
        }
}

namespace
{
struct ReachCase
{
    const char* name;
    const char* file; // in the window's /proc folder
    bool isOpened;
};

class RendererReach : public ::testing::TestWithParam<ReachCase>
{
};
} // namespace

// On a kernel without Landlock, a renderer that a picture took over may open any file for reading: the window it
// was started by, running as the same user, still keeps its memory and environment from it. Its status stays
// readable: the window is there to see, and the renderer's opens are not bounded otherwise.
TEST_P (RendererReach, TheWindowsMemoryIsOutOfReachWithoutLandlock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as root, and the window and its renderer as nobody through setpriv";
    const auto& c = GetParam();
    const TestSupport::Sandbox sandbox;
    const auto window = sandbox.programForOtherUsers ("renderer_reach");
    const auto renderer = sandbox.programForOtherUsers ("confined_call");
    ASSERT_TRUE (window.existsAsFile());
    ASSERT_TRUE (renderer.existsAsFile());

    juce::String output;
    ASSERT_EQ (0, TestSupport::runProcess ({ "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                             window.getFullPathName(), renderer.getFullPathName(), c.file },
                                           &output))
        << output;
    EXPECT_EQ (juce::String (c.isOpened ? "opened" : "refused"), output.trim());
}

const ReachCase reachCases[] = {
    { "its_memory", "mem", false },
    { "its_environment", "environ", false },
    { "its_status", "status", true },
};

INSTANTIATE_TEST_SUITE_P (Table, RendererReach, ::testing::ValuesIn (reachCases),
                          [] (const auto& info) { return std::string (info.param.name); });
