// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "views/GUI_LookAndFeel.h"

#include "Core/JsonFile.h"
#include "Core/Version.h"

#include <memory>
#include <optional>

namespace Talvo
{
class InstanceLock;
class ProcessSignals;
} // namespace Talvo

/** The application object: one instance per user, the main window, the start-up log lines and what a quit request
    does. JUCE creates it in main and calls it on the message thread. The elevated-script mode never gets here:
    main has handled it before JUCE opens a display. */
class LumoraApplication : public juce::JUCEApplication
{
public:
    class MainWindow;

    LumoraApplication();
    ~LumoraApplication() override;

    const juce::String getApplicationName() override { return "Talvo Lumora"; }
    const juce::String getApplicationVersion() override { return Talvo::applicationVersion; }

    /** JUCE's own single-instance mechanism is a lock file shared by all users; ours is per user. */
    bool moreThanOneInstanceAllowed() override { return true; }

    /** Registers WebP, takes the instance lock (a second instance quits at once, silently), applies the run-time
        settings, opens the main window and writes the four start-up lines. */
    void initialise (const juce::String& commandLine) override;

    /** Deletes the main window (which saves its position and the settings), leaves the instance lock and deletes
        the log last, so that nothing logged on the way out re-creates it. */
    void shutdown() override;

    void anotherInstanceStarted (const juce::String&) override {}
    void systemRequestedQuit() override;
    void suspended() override {}
    void resumed() override {}
    void unhandledException (const std::exception*, const juce::String&, int) override {}
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    /** The four information lines the log starts with: title and libcurl version, date, computer, uptime. */
    static juce::StringArray startUpLines();

    /** Where the test build writes its component dump on request: in the data folder. */
    static juce::File componentDumpFile();

private:
    GUI_LookAndFeel lookAndFeel;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<Talvo::InstanceLock> instanceLock; // "Talvo_Lumora"
    bool holdsInstanceLock = false;
    std::unique_ptr<Talvo::InstanceLock> namedMutex; // "Talvo_Lumora_Mutex": exists exactly while we run
    std::unique_ptr<Talvo::ProcessSignals> processSignals;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LumoraApplication)
};

/** The main window: the application settings file, the saved position, the shared tooltip window, and the
    content. It places itself on a present display and saves its position when it goes. It holds the tooltip window
    only while the mouse acts over it or a tip shows: a tooltip window polls the mouse position several times a
    second for as long as it exists. Message thread only. */
class LumoraApplication::MainWindow : public juce::DocumentWindow, private juce::ComponentMovementWatcher
{
public:
    static constexpr int contentWidth = 1113;
    static constexpr int minimumHeight = 600;
    static constexpr int heightWithoutDisplay = 972;

    /** Makes the look-and-feel the default, loads the settings (a damaged file is kept aside first), runs the
        one-time user-content copy, and shows itself where it was, or centred on the main display. */
    MainWindow (const juce::String& title, juce::LookAndFeel& lookAndFeelToUse);

    /** Saves "/windowPos" and the settings, then deletes the content, which may hold references to them. */
    ~MainWindow() override;

    void closeButtonPressed() override;

    /** The width and height the window has when it is centred: 1113 plus the native frame, and 0.9 of the main
        display's user area (972 without a display). */
    juce::Rectangle<int> getCentredBounds() const;

    /** The bounds outside full screen that a window-state text names; nothing when it names none. */
    static std::optional<juce::Rectangle<int>> boundsInState (const juce::String& state);

    /** Whether the bounds lie wholly inside the user area of one present display. */
    static bool liesOnOneDisplay (juce::Rectangle<int> bounds);

    /** True while the window holds the shared tooltip window: from a mouse event over it until the mouse has rested
        for tooltipRestMs with no tip showing. */
    bool holdsTooltipWindow() const;

    /** Long enough for a tip to appear under a resting mouse (its 700 ms delay and the tooltip window's polls). */
    static constexpr int tooltipRestMs = 2000;

    Talvo::JsonFile settings;

private:
    void paint (juce::Graphics&) override;
    void parentHierarchyChanged() override;
    void componentPeerChanged() override;
    void componentMovedOrResized (bool, bool) override {}
    void componentVisibilityChanged() override {}
    void updateResizeLimits();
    juce::BorderSize<int> nativeFrame() const;

    class TooltipKeeper;
    std::unique_ptr<TooltipKeeper> tooltips;
    juce::Image icon;
    bool hasRequestedIcon = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

/** The process-wide tooltip window (a desktop window of its own, 700 ms delay), made when nobody holds it and
    destroyed with its last holder. Message thread, as it is a component. */
std::shared_ptr<juce::TooltipWindow> getSharedTooltipWindow();
