// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

/** The first-run jobs queued or running, per family: the scheduling adds none beside them. A job enters on the
    message thread and leaves at its end on the general pool's thread, or on the message thread when it never ran to
    its end. Any thread. */
class FirstRunJobs
{
public:
    void enter (const juce::String& family);
    void leave (const juce::String& family);
    bool hasAny (const juce::String& family) const;

private:
    mutable std::mutex lock;
    std::map<juce::String, int> counts;
};
