// SPDX-License-Identifier: GPL-3.0-or-later
// Plug-in presence: the product manager's checks whether a plug-in of a family is running.
#include "products/ProductManager.h"

namespace
{
/** Runs the call on the message thread, unless the product manager is gone by then. */
void postUnlessGone (juce::WeakReference<ProductManager> manager, std::function<void()> call)
{
    // Dropped silently when the message loop has gone: nobody is left to tell.
    (void) juce::MessageManager::callAsync (
        [manager = std::move (manager), call = std::move (call)]
        {
            if (manager != nullptr)
                call();
        });
}
} // namespace

bool ProductManager::isPluginRunning (const juce::String& family)
{
    return runningCheck.ask (family).value_or (false);
}

void ProductManager::isPluginRunning (const juce::String& family, std::function<void (bool running)> callback)
{
    jassert (callback != nullptr);

    // The thread reaches only the running check, which joins it before it goes, and the product manager only
    // through the weak reference.
    runningCheck.launch (
        [&check = runningCheck, self = juce::WeakReference<ProductManager> (this), family,
         callback = std::move (callback)]
        {
            if (const auto running = check.ask (family))
                postUnlessGone (self, [callback, isRunning = *running] { callback (isRunning); });
        });
}

void ProductManager::isAnyPluginRunning (std::function<void (const juce::String& family, bool running)> callback)
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (callback != nullptr);

    // A copy: a catalogue load replaces the families on the message thread meanwhile.
    runningCheck.launch (
        [&check = runningCheck, self = juce::WeakReference<ProductManager> (this), familiesToAsk = families,
         callback = std::move (callback)]
        {
            juce::String running;
            for (const auto& family : familiesToAsk)
            {
                const auto answer = check.ask (family);
                if (! answer.has_value())
                    return; // stopped: nobody waits for the answer any more
                if (*answer)
                {
                    running = family;
                    break;
                }
            }
            postUnlessGone (self, [callback, running] { callback (running, running.isNotEmpty()); });
        });
}
