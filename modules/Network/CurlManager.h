// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Talvo
{
/** Owns libcurl's process-wide state: global set-up when the first shared reference is made, clean-up when the
    last one goes. Everything that makes libcurl handles holds a reference from getInstance() while its handles
    live, and makes its multi and easy handles inside getLock().

    It also holds the trust setting every request applies: peer and host are always verified against the system
    store plus an optional extra CA file. */
class CurlManager
{
public:
    ~CurlManager();

    /** The one instance, made (and libcurl set up) when none is alive. Any thread; never empty. */
    static std::shared_ptr<CurlManager> getInstance();

    /** Serialises global set-up and clean-up against the creation of handles. */
    juce::CriticalSection& getLock() noexcept { return lock; }

    /** An extra CA certificate file (PEM) trusted beside the system store by every later request; an empty File
        trusts the system store alone. Process-wide, any thread. */
    static void setExtraCaFile (const juce::File& pemFile);
    static juce::File getExtraCaFile();

private:
    CurlManager();
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlManager)
};

/** "curl " and libcurl's version, with any "-DEV" removed. */
juce::String getCurlVersionString();
} // namespace Talvo
