// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>

namespace Talvo
{
/** What happens to one shown toast. Called on the toast service's event thread, at any time after showing. */
class ToastEventHandler
{
public:
    virtual ~ToastEventHandler() = default;

    /** The user picked the action with this index. */
    virtual void toastActionActivated (int actionIndex) = 0;

    /** The user clicked the toast itself. */
    virtual void toastActivated() = 0;

    /** The toast went away; see ToastService::DismissalReason. */
    virtual void toastDismissed (int reason) = 0;

    /** The system could not show the toast. */
    virtual void toastFailed() = 0;
};

/** What a toast shows. Only the first lineCount() text fields are used; the other members are optional. */
struct ToastTemplate
{
    /** Types 0 to 3 carry an image; 4 to 7 are text only. The number says how the lines are laid out. */
    enum Type
    {
        imageAndText01 = 0,
        imageAndText02,
        imageAndText03,
        imageAndText04,
        text01,
        text02, // a bold title line and a wrapped message line
        text03,
        text04
    };

    enum AudioOption
    {
        defaultAudio = 0,
        silentAudio = 1,
        loopingAudio = 2
    };

    enum Duration
    {
        systemDuration = 0,
        shortDuration = 1,
        longDuration = 2
    };

    /** Makes the text fields empty, as many as the type has lines. */
    explicit ToastTemplate (Type templateType);

    /** 1, 2, 2, 3, 1, 2, 2, 3 for types 0 to 7. */
    static int lineCount (Type templateType);

    bool hasImage() const { return type <= imageAndText04; }

    juce::StringArray textFields;   // field 0 is the title
    juce::StringArray actionLabels; // one button each, reported by index
    juce::String imagePath, audioPath, attributionText;
    juce::int64 expiration = 0; // milliseconds from showing; 0: none
    AudioOption audioOption = defaultAudio;
    Type type;
    Duration duration = systemDuration;
};

/** The process's toasts: freedesktop notifications over the session D-Bus (org.freedesktop.Notifications).

    It needs a session bus and a notification service on it; without them it is not compatible and shows
    nothing. Before the first toast it keeps a desktop entry for the application in the user's applications
    folder ($XDG_DATA_HOME/applications), carrying the application id; every toast names that entry, so the
    desktop can show the toast under the application's name and icon.

    initialize, showToast, hideToast, clear and createShortcut belong to the message thread (no two at once);
    the handlers are called on the service's own event thread. */
class ToastService
{
public:
    /** Why an operation failed. */
    enum Error
    {
        noError = 0,
        notInitialised = 1,
        unsupported = 2,            // no session bus, or no notification service on it
        desktopEntryNotCreated = 3, // createShortcut gave a negative result
        applicationIdRefused = 4,   // no step on Linux gives this: a toast names its application itself
        nameMissing = 5,            // application name or id empty
        handlerMissing = 6,
        notShown = 7 // the notification service refused the toast or did not answer
    };

    /** What createShortcut found or did. */
    enum ShortcutResult
    {
        shortcutUnchanged = 0,      // the entry carries the same id
        shortcutIdRewritten = 1,    // the entry was there; its id was rewritten
        shortcutCreated = 2,        // the entry was missing or unreadable and was written anew
        shortcutNameMissing = -1,   // application name or id empty
        shortcutUnsupported = -2,   // not compatible
        shortcutSessionFailed = -3, // no step on Linux gives this: there is no session set-up to fail
        shortcutCreateFailed = -4
    };

    /** The reasons given to ToastEventHandler::toastDismissed. */
    enum DismissalReason
    {
        userCanceled = 0,
        applicationHidden = 1,
        timedOut = 2
    };

    ToastService();
    ~ToastService();

    /** The process-wide service, made on first use and destroyed at exit. */
    static ToastService& instance();

    /** company + "." + product, then "." + subProduct when that is not empty, then "." + version when both are
        not empty. */
    static juce::String makeAppUserModelId (const juce::String& company, const juce::String& product,
                                            const juce::String& subProduct, const juce::String& version);

    /** True when a session bus is reachable and a notification service answers on it. Connects (again) when
        there is no live connection; every call asks the service, within a short time-out. */
    bool isCompatible();

    /** Checks or writes the desktop entry, then marks the service initialised. On failure the service stays
        uninitialised, and `error` (when given) says why. */
    bool initialize (Error* error = nullptr);

    bool isInitialized() const { return initialised; }

    void setAppName (const juce::String& name) { appName = name; }
    void setAppUserModelId (const juce::String& id) { appUserModelId = id; }
    const juce::String& getAppName() const { return appName; }
    const juce::String& getAppUserModelId() const { return appUserModelId; }

    /** Shows the toast and keeps it (and the handler, which the service now shares) under a new id in 0 to
        4294967295. Returns that id, also when the notification service refused the toast (`error` then says
        so); -1 when not initialised, without a handler, or without a live connection. */
    juce::int64 showToast (const ToastTemplate& toast, std::shared_ptr<ToastEventHandler> handler,
                           Error* error = nullptr);

    /** Closes the toast and forgets it. False when not initialised, the id is unknown, or closing failed; without
        a live connection the toast stays kept. */
    bool hideToast (juce::int64 id);

    /** Closes every kept toast and forgets them all; without a live connection nothing changes. */
    void clear();

    /** Makes sure the desktop entry exists and carries the application id. */
    [[nodiscard]] ShortcutResult createShortcut();

    /** The desktop entry file: the application name (characters other than letters, digits, ".", "-" and "_"
        turned into "-") + ".desktop" in $XDG_DATA_HOME/applications, or ~/.local/share/applications. An empty
        File when neither variable holds an absolute path. */
    juce::File getDesktopEntryFile() const;

    /** The key in the desktop entry that holds the application id. */
    static constexpr const char* applicationIdKey = "X-Talvo-Application-Id";

private:
    struct Bus;

    struct Entry
    {
        std::shared_ptr<ToastEventHandler> handler;
        juce::uint32 notificationId = 0; // the notification service's own id; 0 when it refused the toast
        juce::String server;             // the unique bus name of the service that showed it
        juce::int64 expiresAt = 0;       // milliseconds since 1970; 0: no expiration
    };

    /** On the event thread: the notification service closed a notification or reported an action. */
    void notificationClosed (const juce::String& server, juce::uint32 notificationId, juce::uint32 reason);
    void actionInvoked (const juce::String& server, juce::uint32 notificationId, const juce::String& key);
    std::shared_ptr<ToastEventHandler> findHandler (const juce::String& server, juce::uint32 notificationId,
                                                    juce::int64* expiresAt = nullptr) const;

    bool isConnected() const;
    void forgetNotificationsOfOldServers();

    bool initialised = false;
    juce::String appName, appUserModelId;
    std::unique_ptr<Bus> bus;
    bool bodyMarkup = false; // the notification service reads the body as markup

    std::map<juce::int64, Entry> table;
    juce::CriticalSection tableLock; // the table is read on the event thread

    // Held by the event thread while it delivers events, and by showToast until the new toast is in the table,
    // so that an event for a toast that was closed at once cannot arrive before the toast is known.
    juce::CriticalSection deliveryLock;

    JUCE_DECLARE_NON_COPYABLE (ToastService)
};
} // namespace Talvo
