// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** Asks the user for a folder. The program always shows JUCE's folder chooser, which on Linux runs an external
    dialog program; in-process tests put an answer of their own in its place with setStandIn(). Message thread
    only. */
class FolderPicker
{
public:
    /** Called once, on the message thread, with the chosen folder, or with juce::File() when the user cancelled. */
    using Callback = std::function<void (const juce::File& folder)>;

    /** Answers requests in place of the chooser: it gets the title and the starting folder and calls the callback
        once, at once or later. */
    using StandIn = std::function<void (const juce::String& title, const juce::File& initialFolder, Callback)>;

    /** Shows the chooser (or asks the stand-in) for one folder and returns at once; the chooser lives until the
        callback has run. */
    static void chooseFolderAsync (const juce::String& title, const juce::File& initialFolder, Callback callback);

    /** Puts a stand-in in place of the chooser for every later request; an empty one restores the chooser. For
        tests. */
    static void setStandIn (StandIn standIn);

    /** Sets a stand-in for its own lifetime, then restores the chooser. */
    class ScopedStandIn
    {
    public:
        explicit ScopedStandIn (StandIn standIn) { setStandIn (std::move (standIn)); }
        ~ScopedStandIn() { setStandIn ({}); }

    private:
        JUCE_DECLARE_NON_COPYABLE (ScopedStandIn)
    };
};
