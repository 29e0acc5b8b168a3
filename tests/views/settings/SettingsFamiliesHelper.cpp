// SPDX-License-Identifier: GPL-3.0-or-later
// Decides a destination for a family's library folder in a process of its own, so that the decision can be made as
// an ordinary user (root may write anywhere):
//   settings_families_helper <family> <current folder> <move 0|1> <destination>
// Prints "move:", "set:", "none:" or "refuse:" followed by the message.
#include "views/settings/GUI_SettingsFamilies.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 5)
    {
        std::cerr << "usage: settings_families_helper <family> <current> <move 0|1> <destination>\n";
        return 2;
    }

    const auto decision = GUI_SettingsFamilies::decideFamilyPath (
        juce::String::fromUTF8 (argv[1]), juce::File (juce::String::fromUTF8 (argv[2])), juce::String (argv[3]) == "1",
        juce::File (juce::String::fromUTF8 (argv[4])));

    static const char* const actions[] = { "none", "move", "set", "refuse" };
    std::cout << actions[decision.action] << ":" << decision.message << std::endl;
    return 0;
}
