// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/ToastHandler.h"

namespace Talvo
{
namespace
{
    // Made before the service (a function-local static) so it is destroyed after it: the service's event thread
    // may report a dismissal until the service ends.
    struct ShownToasts
    {
        juce::CriticalSection lock; // shown on the message thread, dismissed on the service's event thread
        juce::Array<juce::int64> ids;
    } shownToasts;
} // namespace

void ToastHandler::showToast (const juce::String& applicationName, const juce::String& title,
                              const juce::String& message)
{
    auto& service = ToastService::instance();
    if (! service.isCompatible())
        return;

    if (! service.isInitialized())
    {
        service.setAppName (applicationName);
        service.setAppUserModelId (ToastService::makeAppUserModelId (
            "Talvo", applicationName, applicationName, juce::Time::getCompilationDate().formatted ("%Y%m%d")));
        if (! service.initialize())
            return;
    }

    auto handler = std::make_shared<ToastHandler>();
    ToastTemplate toast (ToastTemplate::text02);
    toast.textFields.set (0, title);
    toast.textFields.set (1, message);
    const auto id = service.showToast (toast, handler);

    const juce::ScopedLock sl (shownToasts.lock);
    handler->id = id;
    handler->hasId = true;
    if (! handler->wasDismissed)
        shownToasts.ids.add (id);
}

void ToastHandler::hideAllToasts()
{
    auto& service = ToastService::instance();
    if (! service.isInitialized())
        return;

    for (auto id : getShownToastIds())
        (void) service.hideToast (id);
    service.clear();

    const juce::ScopedLock sl (shownToasts.lock);
    shownToasts.ids.clear();
}

juce::Array<juce::int64> ToastHandler::getShownToastIds()
{
    const juce::ScopedLock sl (shownToasts.lock);
    return shownToasts.ids;
}

void ToastHandler::toastDismissed (int)
{
    const juce::ScopedLock sl (shownToasts.lock);
    wasDismissed = true;
    if (hasId)
        shownToasts.ids.removeAllInstancesOf (id);
}
} // namespace Talvo
