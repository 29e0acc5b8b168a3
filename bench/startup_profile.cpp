// SPDX-License-Identifier: GPL-3.0-or-later
// Prepares the start-up benchmark's profile: the licence agreement accepted and the demo account signed in (its
// cookies stored), so that lumora goes from its start straight to the catalogue. Works in the data folder that HOME
// and the XDG variables name.
//
//     startup_profile <service root> <CA file>
#include "Core/KnownFolders.h"
#include "Network/CurlManager.h"
#include "Network/ServerLogin.h"
#include "shell/MainComponent.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: startup_profile <service root> <CA file>\n");
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    Talvo::CurlManager::setExtraCaFile (juce::File (argv[2]));

    const auto dataFolder = Talvo::applicationDataFolder();
    if (! dataFolder.getChildFile ("settings.json")
              .replaceWithText ("{\"eula_version\": " + juce::String (StartUpChain::eulaVersion()) + "}"))
        return 1;

    bool done = false;
    Talvo::ServerLogin login (dataFolder, "lumora", argv[1]);
    login.loginWithCredentials ("demo@talvo.test", "lumora-demo", {}, [&done] (auto) { done = true; });
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (! done && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    if (! done || ! login.getLastError().empty())
    {
        std::fprintf (stderr, "startup_profile: the sign-in failed: %s\n", login.getLastError().c_str());
        return 1;
    }
    return 0;
}
