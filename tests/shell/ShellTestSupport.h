// SPDX-License-Identifier: GPL-3.0-or-later
// What the shell's and the views' in-process suites share: the program's run-time settings aimed at a reference
// service, the main component in a window up to its sign-in, a way to let posted calls run, and a component that
// counts its frames.
#pragma once

#include "support/GuiTestSupport.h"
#include "support/ReferenceService.h"
#include "support/TestSupport.h"
#include "views/ViewTestHost.h"

#include "shell/MainComponent.h"
#include "shell/RuntimeSettings.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

namespace ShellTestSupport
{
/** The account service and the version-history host are the reference service, trusted through its CA file, as
    the run-time settings of a program started against it would say. */
inline void aimRuntimeSettingsAt (const TestSupport::ReferenceService& service)
{
    Lumora::RuntimeSettings::read (
        [&service] (const char* name) -> std::optional<juce::String>
        {
            if (juce::String (name) == "LUMORA_HISTORY_ROOT" || juce::String (name) == "LUMORA_SERVICE_ROOT")
                return service.rootAddress();
            if (juce::String (name) == "LUMORA_CA_FILE")
                return service.caFile().getFullPathName();
            return std::nullopt;
        })
        .apply();
}

/** Puts the main component in a window at the top left of the screen and waits until its start-up chain waits for
    the user at the sign-in dialog (the agreement must count as accepted). */
inline void showUpToSignIn (MainComponent& main, std::unique_ptr<TestSupport::TestWindow>& window,
                            juce::LookAndFeel& lookAndFeel)
{
    window = std::make_unique<TestSupport::TestWindow> (main, juce::Point<int> (0, 0), &lookAndFeel);
    ASSERT_TRUE (window->waitUntilMapped());
    ASSERT_TRUE (TestSupport::waitUntil ([&main] { return main.getLoginDialog().isShowing(); }, 10000));
}

using ViewTests::drainMessageLoop;

/** Counts the frames a component paints. */
class FrameCounter : public juce::Component, private juce::Timer
{
public:
    FrameCounter() { startTimerHz (60); }
    void paint (juce::Graphics& g) override
    {
        ++frames;
        g.fillAll (juce::Colours::darkgrey);
    }
    int frames = 0;

private:
    void timerCallback() override { repaint(); }
};
} // namespace ShellTestSupport
