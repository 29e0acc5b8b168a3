// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/LumoraApplication.h"

#include "shell/ComponentDump.h"
#include "shell/MainComponent.h"
#include "views/Palette.h"
#include "shell/RuntimeSettings.h"

#include "Core/DataUtilities.h"
#include "Core/ElevatedFileOperations.h"
#include "Core/EmbeddedResources.h"
#include "Core/FileUtilities.h"
#include "Core/InstanceLock.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Core/LoggingWindow.h"
#include "Core/ProcessSignals.h"
#include "Gui/Modal.h"
#include "Network/CurlManager.h"
#include "products/folders/UserContentCopy.h"

#include <nlohmann/json.hpp>

namespace
{
/** A settings file that exists but cannot be read, is not JSON or holds no object would load as empty settings,
    and the next save would overwrite what the user had: it is moved aside (kept beside it under a new name)
    before anything is loaded. */
void keepDamagedSettingsAside (const juce::File& file)
{
    if (! file.exists())
        return;

    bool damaged = true;
    if (file.existsAsFile())
    {
        juce::FileInputStream input (file);
        if (input.openedOk())
        {
            const auto text = input.readEntireStreamAsString().toStdString();
            const auto document = nlohmann::json::parse (text, nullptr, false, true);
            damaged = document.is_discarded() || ! document.is_object();
        }
    }
    if (! damaged)
        return;

    const auto keptAs = file.getParentDirectory().getNonexistentChildFile (
        file.getFileName() + ".damaged-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S"), "", false);
    if (file.moveFileTo (keptAs))
        Talvo::Logging::log ("The settings file could not be read and is kept as " + keptAs.getFullPathName(), 3);
    else
        Talvo::Logging::log ("The settings file could not be read nor kept aside: " + file.getFullPathName(), 4);
}

std::weak_ptr<juce::TooltipWindow> sharedTooltipWindow;
juce::SpinLock sharedTooltipWindowLock;
} // namespace

std::shared_ptr<juce::TooltipWindow> getSharedTooltipWindow()
{
    const juce::SpinLock::ScopedLockType lock (sharedTooltipWindowLock);
    if (auto living = sharedTooltipWindow.lock())
        return living;

    auto created = std::make_shared<juce::TooltipWindow> (nullptr, 700);
    sharedTooltipWindow = created;
    return created;
}

//======================================================================================================================
LumoraApplication::LumoraApplication() = default;
LumoraApplication::~LumoraApplication() = default;

juce::File LumoraApplication::componentDumpFile()
{
    return Talvo::applicationDataFolder().getChildFile ("test-hooks").getChildFile ("components.json");
}

void LumoraApplication::initialise (const juce::String&)
{
    const auto dataFolder = Talvo::applicationDataFolder();
    instanceLock = Talvo::InstanceLock::tryToAcquire (dataFolder.getChildFile ("Talvo_Lumora.lock"));
    if (instanceLock == nullptr)
    {
        quit(); // another instance runs: nothing shown, nothing logged
        return;
    }
    holdsInstanceLock = true;
    namedMutex = Talvo::InstanceLock::tryToAcquire (dataFolder.getChildFile ("Talvo_Lumora_Mutex.lock"));

    // A termination signal quits as the close button does when nothing is queued: the window saves its
    // position and the engine its states on the way out.
    std::function<void()> dumpRequest, logWindowRequest;
#if LUMORA_TEST_HOOKS
    dumpRequest = []
    {
        juce::MessageManager::callAsync (
            []
            {
                // The frame log first: a harness reads it once the dump is there.
                [[maybe_unused]] bool written =
                    Lumora::writeFrameLog (componentDumpFile().getSiblingFile ("frames.txt"));
                written = Lumora::writeComponentDump (componentDumpFile());
            });
    };
    logWindowRequest = []
    {
        juce::MessageManager::callAsync (
            []
            {
                if (auto* app = dynamic_cast<LumoraApplication*> (juce::JUCEApplicationBase::getInstance());
                    app != nullptr && app->mainWindow != nullptr)
                    Talvo::getLogWindow (*app->mainWindow).setVisible (true);
            });
    };
#endif
    processSignals = std::make_unique<Talvo::ProcessSignals> (
        [] { juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); }); }, dumpRequest,
        logWindowRequest);

    Talvo::Logging::getInstance()->setLogFolder (dataFolder.getChildFile ("log"));
    Lumora::RuntimeSettings::read (Lumora::RuntimeSettings::processEnvironment()).apply();

    mainWindow = std::make_unique<MainWindow> (getApplicationName() + " " + getApplicationVersion(), lookAndFeel);

    for (const auto& line : startUpLines())
        Talvo::Logging::log (line, 2);
}

juce::StringArray LumoraApplication::startUpLines()
{
    return {
        juce::String ("Talvo Lumora ") + Talvo::applicationVersion + " (" + Talvo::getCurlVersionString() + ")",
        juce::Time::getCurrentTime().toString (true, false), "Computer Name: " + juce::SystemStats::getComputerName(),
        "Uptime: "
            + juce::RelativeTime::milliseconds ((juce::int64) Talvo::getUptimeMilliseconds()).getDescription ("0")
    };
}

void LumoraApplication::shutdown()
{
    processSignals.reset();
    mainWindow.reset();
    // The product manager has ended the prompts its work had open; whatever else still waits for one goes too, so
    // that no password dialog outlives the program.
    Talvo::ElevatedFileOperations::endElevatedRuns();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    if (holdsInstanceLock)
    {
        instanceLock.reset();
        holdsInstanceLock = false;
    }
    // Last: whatever logs on the way out above would otherwise make a fresh log that nobody deletes.
    Talvo::Logging::deleteInstance();
}

void LumoraApplication::systemRequestedQuit()
{
    auto* main = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr;
    if (main != nullptr && main->isDownloading())
        main->askUserToQuit();
    else
        quit();
}

//======================================================================================================================
/** Holds the shared tooltip window from any mouse event over the window until the mouse has rested with no tip
    showing. */
class LumoraApplication::MainWindow::TooltipKeeper final : private juce::MouseListener, private juce::Timer
{
public:
    explicit TooltipKeeper (juce::Component& windowToWatch) : window (windowToWatch)
    {
        window.addMouseListener (this, true);
    }

    ~TooltipKeeper() override { window.removeMouseListener (this); }

    bool isHolding() const { return tooltipWindow != nullptr; }

private:
    // Whatever the tooltip window reacts to keeps it: moves show, change and hide tips; presses and wheels dismiss.
    void mouseEnter (const juce::MouseEvent&) override { hold(); }
    void mouseExit (const juce::MouseEvent&) override { hold(); }
    void mouseMove (const juce::MouseEvent&) override { hold(); }
    void mouseDown (const juce::MouseEvent&) override { hold(); }
    void mouseDrag (const juce::MouseEvent&) override { hold(); }
    void mouseUp (const juce::MouseEvent&) override { hold(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { hold(); }

    void hold()
    {
        if (tooltipWindow == nullptr)
        {
            tooltipWindow = getSharedTooltipWindow();
            if (juce::Desktop::canUseSemiTransparentWindows())
                tooltipWindow->setOpaque (false);
        }
        startTimer (tooltipRestMs);
    }

    void timerCallback() override
    {
        // A tip stays on screen while the mouse rests on it, as before; with none, nothing can change until the
        // mouse acts again.
        if (tooltipWindow->isVisible())
            return;
        stopTimer();
        tooltipWindow = nullptr;
    }

    juce::Component& window;
    std::shared_ptr<juce::TooltipWindow> tooltipWindow;
};

//======================================================================================================================
LumoraApplication::MainWindow::MainWindow (const juce::String& title, juce::LookAndFeel& lookAndFeelToUse)
    : juce::DocumentWindow (title, juce::Colours::black, juce::DocumentWindow::allButtons, true),
      juce::ComponentMovementWatcher (this), settings (juce::File())
{
    tooltips = std::make_unique<TooltipKeeper> (*this);
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeelToUse);

    const auto dataFolder = Talvo::applicationDataFolder();
    [[maybe_unused]] const bool made = Talvo::createFolder (dataFolder);
    const auto settingsFile = dataFolder.getChildFile ("settings.json");
    keepDamagedSettingsAside (settingsFile);
    settings.setFile (settingsFile);

    copyLegacyUserContent (settings, dataFolder); // once per profile: it checks and sets "/movedUserContent"

    setContentOwned (new MainComponent (settings), true);
    setResizable (true, false);
    setUsingNativeTitleBar (false);
    setTitleBarHeight (GUI_LookAndFeel::titleBarHeight);
    updateResizeLimits();

    // A position saved on a display that is gone (or across two) would open the window where nobody sees it, and
    // JUCE alone would only pull it to the nearest display: it opens centred on the main display instead.
    const auto position = settings.get ("/windowPos", juce::String());
    const auto saved = boundsInState (position);
    if (saved && liesOnOneDisplay (*saved))
        setBounds (*saved); // JUCE keeps the bounds it finds as the ones to return to from full screen
    const bool restored = saved && liesOnOneDisplay (*saved) && restoreWindowStateFromString (position);

    if (! restored || ! liesOnOneDisplay (boundsInState (getWindowStateAsString()).value_or (getBounds())))
    {
        setFullScreen (false);
        setBounds (getCentredBounds());
    }

    setVisible (true);
}

LumoraApplication::MainWindow::~MainWindow()
{
    settings.set ("/windowPos", getWindowStateAsString());
    [[maybe_unused]] const bool saved = settings.save();
    tooltips = nullptr;
    clearContentComponent();
}

void LumoraApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

bool LumoraApplication::MainWindow::holdsTooltipWindow() const
{
    return tooltips->isHolding();
}

juce::Rectangle<int> LumoraApplication::MainWindow::getCentredBounds() const
{
    const auto frame = nativeFrame();
    const int width = frame.getLeftAndRight() + contentWidth;

    if (const auto* primary = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return primary->userArea.withSizeKeepingCentre (width, juce::roundToInt (primary->userArea.getHeight() * 0.9));
    return { width, heightWithoutDisplay };
}

bool LumoraApplication::MainWindow::liesOnOneDisplay (juce::Rectangle<int> bounds)
{
    for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
        if (! display.userArea.isEmpty() && display.userArea.contains (bounds))
            return true;
    return false;
}

juce::BorderSize<int> LumoraApplication::MainWindow::nativeFrame() const
{
    if (auto* peer = getPeer())
        if (const auto frame = peer->getFrameSizeIfPresent())
            return *frame;
    return {};
}

std::optional<juce::Rectangle<int>> LumoraApplication::MainWindow::boundsInState (const juce::String& state)
{
    // "fs x y w h" or "x y w h", possibly followed by JUCE's frame sizes: the bounds outside full screen.
    auto tokens = juce::StringArray::fromTokens (state, false);
    tokens.removeEmptyStrings();
    if (tokens[0] == "fs")
        tokens.remove (0);
    if (tokens.size() < 4)
        return std::nullopt;
    for (int i = 0; i < 4; ++i)
        if (! tokens[i].containsOnly ("-0123456789"))
            return std::nullopt;
    const juce::Rectangle<int> bounds (tokens[0].getIntValue(), tokens[1].getIntValue(), tokens[2].getIntValue(),
                                       tokens[3].getIntValue());
    return bounds.isEmpty() ? std::nullopt : std::optional<juce::Rectangle<int>> (bounds);
}

void LumoraApplication::MainWindow::updateResizeLimits()
{
    const auto frame = nativeFrame();
    setResizeLimits (frame.getLeftAndRight() + contentWidth, minimumHeight, 10000, 10000);
}

void LumoraApplication::MainWindow::paint (juce::Graphics& g)
{
    juce::DocumentWindow::paint (g);

    // The window manager's icon (the title bar that we draw shows none): decoding it takes longer than the rest of
    // the first frame, which need not wait for it.
    if (hasRequestedIcon)
        return;
    hasRequestedIcon = true;
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<MainWindow> (this)]
        {
            int iconSize = 0;
            const auto* iconData = EmbeddedResources::find ("appicon_png", iconSize);
            if (safe == nullptr || iconData == nullptr)
                return;
            // The program's own picture, not one from the network: JUCE's reader decodes it here.
            safe->icon = juce::ImageFileFormat::loadFrom (iconData, (size_t) iconSize).rescaled (256, 256);
            if (auto* peer = safe->getPeer(); peer != nullptr && safe->icon.isValid())
                peer->setIcon (safe->icon);
        });
}

void LumoraApplication::MainWindow::parentHierarchyChanged()
{
    juce::DocumentWindow::parentHierarchyChanged();
    // Rounded corners are the window manager's business here: nothing to ask for.
}

void LumoraApplication::MainWindow::componentPeerChanged()
{
    if (auto* peer = getPeer())
    {
        updateResizeLimits();
        if (icon.isValid())
            peer->setIcon (icon);
    }
}
