// SPDX-License-Identifier: GPL-3.0-or-later
// The main of every test binary: JUCE's message loop and GUI support are up before the first test runs.
#include "Core/SessionBus.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
/** Never started: it only makes JUCE install its X error handler, without which a window under a bare
    X server dies on the first X error. */
class TestApplication : public juce::JUCEApplicationBase
{
public:
    const juce::String getApplicationName() override { return "LumoraTests"; }
    const juce::String getApplicationVersion() override { return "0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override {}
    void shutdown() override {}
    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override {}
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
};

juce::JUCEApplicationBase* createTestApplication()
{
    return new TestApplication();
}
} // namespace

int main (int argc, char** argv)
{
    // Without DISPLAY, JUCE connects to ":0", which may be the private X server of a suite running beside this one:
    // when that server ends, Xlib ends this process with exit code 1 in the middle of a test. A display that never
    // exists keeps a suite without its own server off every other suite's.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        ::setenv ("DISPLAY", ":65000", 1);

    // On a suite's own X server there is no session bus: JUCE's gsettings queries as it starts would launch one
    // that outlives the suite.
    Talvo::SessionBus::forbidAutolaunch();

    // JUCE opens the X libraries at run time and closes them as it shuts down. Opened here too and never closed
    // (not even by a static destructor, which would run before LeakSanitizer looks), they stay loaded until the
    // process ends, so that a leak report can name them and its suppressions match them.
    static const char* const xLibraries[] = { "libX11.so.6",      "libXext.so.6",   "libXcursor.so.1",
                                              "libXinerama.so.1", "libXrandr.so.2", "libXrender.so.1" };
    using Library = std::unique_ptr<juce::DynamicLibrary>;
    static auto* heldOpen = new std::vector<Library>();
    for (auto* name : xLibraries)
        heldOpen->push_back (std::make_unique<juce::DynamicLibrary> (name));
    ::testing::InitGoogleTest (&argc, argv);
    juce::JUCEApplicationBase::createInstance = &createTestApplication;
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
