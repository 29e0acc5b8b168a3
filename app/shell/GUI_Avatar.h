// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Core/WorkerPool.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The signed-in user's picture in a ring, in the window's corner; a click opens the user menu (the owner sets
    onClick and the tooltip). Message thread only. */
class GUI_Avatar : public juce::Button
{
public:
    GUI_Avatar();

    /** Decodes the picture the sign-in stored (a missing or broken file leaves only the ring) and a copy with its
        contrast raised for the hover state on a thread of its own: a picture may be up to 4096 pixels square. The
        pictures shown change, and repaint, once both are ready; the last load asked for wins. A picture the renderer
        could not draw is remembered by its contents (PictureFailures) and not drawn again. */
    void loadAvatar (const juce::File& pictureFile);

    /** True from a load until its pictures are shown. */
    bool isLoading() const { return shownLoad != lastLoad; }

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    juce::Image image;
    juce::Image highlightImage;

private:
    class DecodeJob;
    void show (int load, const juce::Image& picture, const juce::Image& highlight);

    int lastLoad = 0, shownLoad = 0; // numbers the loads asked for
    Talvo::WorkerPool decoder { 1, 0,
                                juce::Thread::Priority::low }; // last: a decode under way ends before the rest goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_Avatar)
};
