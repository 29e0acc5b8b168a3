// SPDX-License-Identifier: GPL-3.0-or-later
// A second process for the log and settings-file tests:
//   log_json_helper system-info            prints the log's support header
//   log_json_helper save-loop FILE BYTES   saves FILE over and over, each time with the next "/generation" and a
//                                          "/payload" of BYTES copies of one letter that follows the generation,
//                                          until it is killed
#include "Core/JsonFile.h"
#include "Core/Logging.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::String mode (argc > 1 ? argv[1] : "");

    if (mode == "system-info" && argc == 2)
    {
        std::cout << Talvo::Logging::getInstance()->getSystemInfo() << std::flush;
        return 0;
    }

    if (mode == "save-loop" && argc == 4)
    {
        Talvo::JsonFile settings (juce::File (juce::String::fromUTF8 (argv[2])));
        const auto bytes = (size_t) juce::String (argv[3]).getLargeIntValue();
        for (auto generation = settings.get ("/generation", (juce::int64) 0) + 1;; ++generation)
        {
            settings.set ("/generation", generation);
            settings.set ("/payload", std::string (bytes, (char) ('a' + generation % 26)));
            if (! settings.save())
                return 1;
        }
    }

    std::cerr << "usage: log_json_helper system-info | save-loop FILE BYTES\n";
    return 2;
}
