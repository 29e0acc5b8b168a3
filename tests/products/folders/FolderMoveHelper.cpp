// SPDX-License-Identifier: GPL-3.0-or-later
// A folder move in a process of its own, for the cases that kill the program in the middle of one:
//
//   folder_move_helper user NEW-ROOT PHASE STEP
//       Moves the user content of the families Pellar and Corvane (their settings name their folders: the test writes
//       them first) below NEW-ROOT.
//   folder_move_helper library NEW-FOLDER PHASE STEP
//       Moves the Pellar library folder (its settings name it) to NEW-FOLDER.
// At the STEP-th step of the PHASE ("bringing": before the move is adopted; "adopted": once the settings on the disk
// name the new place) it prints "held" and waits for good, for the test to kill it. A move that ends prints "done".
// The environment is the test's sandbox.
#include "products/ProductManager.h"

#include "Core/KnownFolders.h"
#include "Network/ServerLogin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

int main (int argc, char* argv[])
{
    if (argc < 5)
        return 64;
    const juce::String kind (argv[1]), newPlace (argv[2]), phase (argv[3]);
    const int step = juce::String (argv[4]).getIntValue();
    const auto isLibrary = kind == "library";

    juce::ScopedJuceInitialiser_GUI juceRunning;
    const auto settingsFile = Talvo::applicationDataFolder().getChildFile ("settings.json");
    Talvo::JsonFile settings (settingsFile);
    const juce::String nowhere ("https://127.0.0.1:9");
    Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", nowhere);
    ProductManager manager (login, settings, nowhere);
    manager.userFolder = settings.get ("/userpath", juce::String());
    manager.addFamily ("Pellar");
    manager.addFamily ("Corvane");

    std::atomic<int> bringing { 0 }, adopted { 0 };
    manager.holdMove = [&] (const std::function<bool()>&)
    {
        const auto named = isLibrary ? Talvo::JsonFile (ProductManager::getFamilySettingsFile ("Pellar"))
                                           .get ("/library_folder", juce::String())
                                     : Talvo::JsonFile (settingsFile).get ("/userpath", juce::String());
        const auto isAdopted = named == newPlace;
        const auto count = ++(isAdopted ? adopted : bringing);
        if (count == step && phase == (isAdopted ? "adopted" : "bringing"))
        {
            std::printf ("held\n");
            std::fflush (stdout);
            for (;;)
                ::pause();
        }
    };

    std::atomic<bool> done { false };
    if (isLibrary)
        manager.moveContentFolder ("Pellar", juce::File (newPlace));
    else
        manager.setUserFolder (newPlace, true, [&done] { done = true; });
    while (! done && ! (isLibrary && ! manager.isMovePending()))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    std::printf ("done\n");
    return 0;
}
