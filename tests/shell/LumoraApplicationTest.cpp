// SPDX-License-Identifier: GPL-3.0-or-later
// The application object in this process: what initialise leaves running and what shutdown leaves behind.
#include "support/TestSupport.h"

#include "shell/LumoraApplication.h"

#include "Core/InstanceLock.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"

#include <gtest/gtest.h>

using namespace TestSupport;

namespace
{
juce::Component* findWindow (const juce::String& name)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == name && c->isShowing())
            return c;
    return nullptr;
}
} // namespace

TEST (Application, RunsOneInstanceAndDeletesTheLogLastAtShutdown)
{
    Sandbox sandbox;
    const auto dataFolder = Talvo::applicationDataFolder();
    const auto lockFile = dataFolder.getChildFile ("Talvo_Lumora.lock");
    const auto mutexFile = dataFolder.getChildFile ("Talvo_Lumora_Mutex.lock");
    Talvo::Logging::deleteInstance(); // lines of earlier tests must not count

    {
        LumoraApplication application;
        EXPECT_EQ (juce::String ("Talvo Lumora"), application.getApplicationName());
        EXPECT_EQ (juce::String ("3.0.22"), application.getApplicationVersion());
        EXPECT_TRUE (application.moreThanOneInstanceAllowed());

        application.initialise ({});
        ASSERT_TRUE (waitUntil ([] { return findWindow ("Talvo Lumora 3.0.22") != nullptr; }));
        EXPECT_EQ (nullptr, Talvo::InstanceLock::tryToAcquire (lockFile)) << "the instance lock is not held";
        EXPECT_EQ (nullptr, Talvo::InstanceLock::tryToAcquire (mutexFile)) << "the named mutex is not held";

        // The main component, built with the window, logs its own lines (its first start-up step, the settings page's
        // folders) before them: the application's lines are the four from its first on.
        juce::StringArray logged;
        for (const auto& entry : Talvo::Logging::getInstance()->getEntries())
            if (entry.level == 2 && (! logged.isEmpty() || entry.text.startsWith ("Talvo Lumora 3.0.22 (curl ")))
                logged.add (entry.text);
        ASSERT_GE (logged.size(), LumoraApplication::startUpLines().size());
        EXPECT_TRUE (logged[0].startsWith ("Talvo Lumora 3.0.22 (curl ")) << logged[0];
        EXPECT_TRUE (logged[2].startsWith ("Computer Name: "));
        EXPECT_TRUE (logged[3].startsWith ("Uptime: "));

        application.shutdown();
        EXPECT_EQ (nullptr, findWindow ("Talvo Lumora 3.0.22"));
        EXPECT_NE (nullptr, Talvo::InstanceLock::tryToAcquire (lockFile)) << "the instance lock outlived shutdown";
        EXPECT_EQ (nullptr, Talvo::InstanceLock::tryToAcquire (mutexFile)) << "the named mutex is held until the end";
        EXPECT_EQ (nullptr, dynamic_cast<GUI_LookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
            << "the default look-and-feel would outlive its owner";

        // The log went last: what asks for it now gets a fresh, empty one.
        auto* after = Talvo::Logging::getInstance();
        EXPECT_TRUE (after->getEntries().isEmpty());
    }
    EXPECT_NE (nullptr, Talvo::InstanceLock::tryToAcquire (mutexFile));

    const auto logs = dataFolder.getChildFile ("log").findChildFiles (juce::File::findFiles, false, "*.txt");
    ASSERT_EQ (1, logs.size());
    EXPECT_TRUE (logs[0].loadFileAsString().contains ("Computer Name: "));
    EXPECT_TRUE (
        Talvo::JsonFile (dataFolder.getChildFile ("settings.json")).get ("/windowPos", juce::String()).isNotEmpty());
}
