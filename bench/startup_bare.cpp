// SPDX-License-Identifier: GPL-3.0-or-later
// The anchor of the start-up benchmark: the least a JUCE program does to show a window, a document window holding
// an empty content component of the main window's size. It prints its first frame's time as lumora's test build
// does, on the same monotonic clock.
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdio>

namespace
{
class EmptyContent : public juce::Component
{
public:
    EmptyContent() { setSize (1113, 1080); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkgrey);
        if (! hasPainted)
        {
            hasPainted = true;
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf ("bare: first frame %lld\n",
                         (long long) std::chrono::duration_cast<std::chrono::nanoseconds> (now).count());
            std::fflush (stdout);
        }
    }

private:
    bool hasPainted = false;
};

class BareApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Bare"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        window =
            std::make_unique<juce::DocumentWindow> ("Bare", juce::Colours::black, juce::DocumentWindow::allButtons);
        window->setContentOwned (new EmptyContent(), true);
        window->centreWithSize (window->getWidth(), window->getHeight());
        window->setVisible (true);
    }

    void shutdown() override { window = nullptr; }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};
} // namespace

START_JUCE_APPLICATION (BareApplication)
