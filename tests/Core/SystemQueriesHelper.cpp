// SPDX-License-Identifier: GPL-3.0-or-later
// A second process for the system-query tests: run as another user (through setpriv) for access checks, or
// beside the test for registry writes. Prints its answers to stdout, one per line; exit code 0 on success.
//
//   sysqueries_helper rights <path>...                     getAccessRights of each path
//   sysqueries_helper canwrite <folder>...                 canWriteToFolder of each folder (1 or 0)
//   sysqueries_helper drives                               the root of each drive of getDriveInfos
//   sysqueries_helper regwrite <product> <prefix> <count>  writes <prefix>0 ... = "value"0 ... under Talvo\<product>
//   sysqueries_helper regread <product> <name>             the value, or "<absent>"
//   sysqueries_helper regrace <fifo> <product> <name>      prints "ready", waits until the FIFO has a writer, then
//                                                          writes <name> = "value" under Talvo\<product>
#include "Core/SystemQueries.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <iostream>
#include <unistd.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String command = argc > 1 ? argv[1] : "";
    const auto argument = [&] (int i) { return juce::String::fromUTF8 (i < argc ? argv[i] : ""); };

    if (command == "rights" || command == "canwrite")
    {
        for (int i = 2; i < argc; ++i)
        {
            const juce::File path (argument (i));
            std::cout << (command == "rights" ? Talvo::getAccessRights (path) : (int) Talvo::canWriteToFolder (path))
                      << "\n";
        }
        return 0;
    }

    if (command == "drives")
    {
        for (const auto& drive : Talvo::getDriveInfos())
            std::cout << drive.root.getFullPathName() << "\n";
        return 0;
    }

    if (command == "regwrite" && argc == 5)
    {
        const std::string product = argv[2], prefix = argv[3];
        const int count = argument (4).getIntValue();
        for (int i = 0; i < count; ++i)
            if (! Talvo::writeRegistryString ("Talvo", product, prefix + std::to_string (i),
                                              "value" + std::to_string (i)))
                return 1;
        return 0;
    }

    if (command == "regrace" && argc == 5)
    {
        std::cout << "ready" << std::endl;
        const int fd = ::open (argv[2], O_RDONLY | O_CLOEXEC); // returns once the test opens it for writing
        if (fd < 0)
            return 3;
        ::close (fd);
        return Talvo::writeRegistryString ("Talvo", argv[3], argv[4], "value") ? 0 : 1;
    }

    if (command == "regread" && argc == 4)
    {
        std::cout << Talvo::readRegistryString ("Talvo", argv[2], argv[3], "<absent>") << "\n";
        return 0;
    }

    std::cerr << "unknown command\n";
    return 2;
}
