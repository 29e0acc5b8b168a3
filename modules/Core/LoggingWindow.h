// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/Logging.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace Talvo
{
/** What the log window is made from (LoggingWindow::Options). Only the call that creates the window reads it. */
struct LoggingWindowOptions
{
    float desktopScale = 1.0f; // times the desktop's global scale: the window's display scale
    int rowHeight = 22;
    juce::Font font;                                                       // draws the rows
    std::function<std::unique_ptr<juce::LookAndFeel>()> createLookAndFeel; // called once; empty: the default look
};

/** A desktop window listing the log's lines, coloured by level, with "Clear" and "Save to Desktop".

    It remembers its place in a small JSON file of its own ("/window_pos"), from which it also reads the lowest level
    it lists ("/log_level", never written here). The log owns it: Logging::getOrCreateWindow makes it hidden, and the
    application shows and hides it; its close button only hides it. Message thread only. */
class LoggingWindow : public juce::DocumentWindow
{
public:
    using Options = LoggingWindowOptions;

    class Content;

    /** Saves the window's place when it was ever shown or hidden, keeping the file's other members. */
    ~LoggingWindow() override;

    /** Rebuilds the rows from the log and scrolls to the last one. */
    void refresh();

    void closeButtonPressed() override;
    void visibilityChanged() override;
    float getDesktopScaleFactor() const override;

    /** Writes the support information to the Desktop as the window's title with "logging window" replaced by
        "Support Info", plus ".txt", making the Desktop folder when it is missing; a failure is logged (level 4).
        Returns whether the file was written. */
    bool saveSupportInfo();

    /** Names the log window: the one there is, and every one made later (the log makes a new one after it was
        deleted). The support-information file takes its name from this title; until a program names its window,
        it is "Talvo logging window". Message thread. */
    static void setWindowName (const juce::String& title);

    /** "logging_window_" + the program's file name (blanks as "_") + ".json" in "Talvo" under the user's
        application data. */
    static juce::File getSettingsFile();

private:
    friend class Logging; // the only maker
    LoggingWindow (Logging& log, const Options& options);

    juce::Rectangle<int> placementFrom (const juce::var& settings) const;
    void clear();

    Logging& log;
    const juce::File settingsFile;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    juce::Array<Logging::Entry> rows;
    juce::int64 clearMark = 0; // seconds since 1970: lines from earlier seconds are hidden
    bool stateChanged = false; // set by the first change of visibility; only then is the place saved
    const Options options;
    std::unique_ptr<Content> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoggingWindow)
};

/** The window's inside: the two buttons above the list of rows. */
class LoggingWindow::Content : public juce::Component, public juce::ListBoxModel
{
public:
    explicit Content (LoggingWindow& window);

    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;

    /** The row's time and text, for accessibility; "" for a row that does not exist. */
    juce::String getNameForRow (int row) override;

private:
    friend class LoggingWindow;

    LoggingWindow& window;
    juce::ListBox listBox;
    juce::TextButton clearButton { "Clear" };
    juce::TextButton saveButton { "Save to Desktop" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};
} // namespace Talvo
