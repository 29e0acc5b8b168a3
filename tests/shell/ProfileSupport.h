// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "support/ReferenceService.h"
#include "support/TestSupport.h"

#include "Network/ServerLogin.h"
#include "shell/MainComponent.h"

#include <gtest/gtest.h>

/** Profiles the real program finds on its start, prepared by the test beforehand. */
namespace ProfileSupport
{
constexpr int tapeMemories = 300104;

/** The prefix's shared documents folder below the sandbox root. */
inline juce::File sharedFolder (const juce::File& sandboxRoot)
{
    return sandboxRoot.getChildFile ("home/.wine/drive_c/users/Public/Documents");
}

/** A profile in the data folder that accepted the agreement and signed in as the demo account earlier: the program
    goes straight to the catalogue. The transfer manager must trust the service's CA. */
inline void prepareSignedInProfile (const juce::File& dataFolder, TestSupport::ReferenceService& service)
{
    ASSERT_TRUE (dataFolder.createDirectory());
    ASSERT_TRUE (dataFolder.getChildFile ("settings.json")
                     .replaceWithText ("{\"eula_version\": " + juce::String (StartUpChain::eulaVersion()) + "}"));
    Talvo::ServerLogin login (dataFolder, "lumora", service.rootAddress());
    bool done = false;
    login.loginWithCredentials ("demo@talvo.test", "lumora-demo", {}, [&done] (auto) { done = true; });
    ASSERT_TRUE (TestSupport::waitUntil ([&done] { return done; }, 20000));
    ASSERT_EQ ("", login.getLastError());
}

/** Tape_Memories installed and outdated in an earlier run, on a machine whose families have their library folders
    and had their first run: the catalogue load queues its update at once. */
inline void prepareAnOutdatedProduct (const juce::File& dataFolder, const juce::File& sandboxRoot)
{
    ASSERT_TRUE (
        dataFolder.getChildFile ("lastKnownState.json")
            .replaceWithText ("[{\"id\": " + juce::String (tapeMemories) + ", \"status\": 4, \"completion\": 1}]"));
    for (const juce::String family : { "Pellar", "Corvane", "Kelvor" })
    {
        const auto library = sandboxRoot.getChildFile ("home/.wine/drive_c/Talvo/" + family + " library");
        ASSERT_TRUE (library.createDirectory());
        const auto file = sharedFolder (sandboxRoot).getChildFile ("Talvo/" + family.toLowerCase() + "/settings.json");
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithText (
            "{\"deep_verified\": true, \"library_folder\": " + juce::JSON::toString (library.getFullPathName()) + "}"));
    }
}

/** The known states the program wrote on its way out: id to status. */
inline std::map<int, int> knownStates (const juce::File& dataFolder)
{
    std::map<int, int> states;
    const auto parsed = juce::JSON::parse (dataFolder.getChildFile ("lastKnownState.json"));
    if (auto* entries = parsed.getArray())
        for (const auto& e : *entries)
            states[(int) e["id"]] = (int) e["status"];
    return states;
}
} // namespace ProfileSupport
