// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/FileUtilities.h"
#include "Core/native/ToastService.h"
#include "Core/AtomicFile.h"
#include "Core/Logging.h"
#include "Core/SessionBus.h"

#include <dbus/dbus.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Talvo
{
namespace
{
    // Shows toasts by calling the desktop's notification service over a private D-Bus connection,
    // and passes the service's signals on to the toasts' handlers. initialize connects, asks for
    // the service's capabilities and checks or writes the desktop entry; only then does showToast
    // send anything. The caller's thread sends and waits for replies, while Bus's own thread
    // dispatches the signals. The two share the table, guarded by tableLock, and deliveryLock
    // holds signals back until a new toast's id is stored. Where both locks are taken,
    // deliveryLock comes first.
    constexpr const char* notificationsName = "org.freedesktop.Notifications";
    constexpr const char* notificationsPath = "/org/freedesktop/Notifications";
    constexpr const char* notificationsInterface = "org.freedesktop.Notifications";

    // Every call waits at most this long for its answer: a hung bus or notification service must not hold
    // the message thread (showing runs under the product manager's queue lock).
    constexpr int replyTimeoutMs = 1500;

    // How long a short and a long toast stay on the screen when no expiration is given.
    constexpr int shortDurationMs = 7000;
    constexpr int longDurationMs = 25000;

    // The notification service's reasons in NotificationClosed.
    constexpr dbus_uint32_t closedExpired = 1, closedByCall = 3;

    // Lets a unique_ptr give back the one reference that the creating or receiving call handed
    // over.
    struct MessageDeleter
    {
        void operator() (DBusMessage* m) const { dbus_message_unref (m); }
    };
    using Message = std::unique_ptr<DBusMessage, MessageDeleter>;

    // The default destination is the well-known name, so whichever service owns it now answers.
    // newCloseCall passes a unique name instead. The result is null when memory runs out.
    Message newNotificationsCall (const char* method, const char* destination = notificationsName)
    {
        return Message (dbus_message_new_method_call (destination, notificationsPath, notificationsInterface, method));
    }

    bool appendString (DBusMessageIter* iter, const juce::String& text)
    {
        // libdbus wants the address of the value, which for a string is the address of the char
        // pointer. It copies the text, so the pointer need not outlive the call.
        const char* utf8 = text.toRawUTF8();
        return dbus_message_iter_append_basic (iter, DBUS_TYPE_STRING, &utf8) != FALSE;
    }

    /** One "key" -> variant entry of the hints dictionary; `value` points to a value of the basic `type`. */
    bool appendHint (DBusMessageIter* hints, const char* key, int type, const void* value)
    {
        // A variant carries its own signature. A basic type's code is also its signature
        // character, so DBUS_TYPE_STRING becomes "s".
        const char signature[] = { (char) type, 0 };
        DBusMessageIter entry, variant;
        if (! dbus_message_iter_open_container (hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry))
            return false;
        // The order is fixed by the dictionary entry: key first, then the variant around the
        // value. The chain stops at the first step that runs out of memory.
        const bool ok = dbus_message_iter_append_basic (&entry, DBUS_TYPE_STRING, &key)
                        && dbus_message_iter_open_container (&entry, DBUS_TYPE_VARIANT, signature, &variant)
                        && dbus_message_iter_append_basic (&variant, type, value)
                        && dbus_message_iter_close_container (&entry, &variant);
        if (! ok)
        {
            dbus_message_iter_abandon_container_if_open (&entry, &variant);
            dbus_message_iter_abandon_container (hints, &entry);
            return false;
        }
        return dbus_message_iter_close_container (hints, &entry);
    }

    bool appendStringHint (DBusMessageIter* hints, const char* key, const juce::String& value)
    {
        const char* utf8 = value.toRawUTF8();
        return appendHint (hints, key, DBUS_TYPE_STRING, &utf8);
    }

    // The ampersand goes first, or the entities added for the brackets would be escaped again:
    // "a<b" becomes "a&lt;b", not "a&amp;lt;b".
    juce::String escapeMarkup (const juce::String& text)
    {
        return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;");
    }

    // A null reply, from a time-out or a lost connection, counts as a failure just like an answer
    // of another message type.
    bool isMethodReturn (DBusMessage* reply)
    {
        return reply != nullptr && dbus_message_get_type (reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    }

    /** Whether the answer to GetCapabilities lists the capability. */
    bool hasCapability (DBusMessage* reply, const char* wanted)
    {
        // The reply must not be null. An answer that does not begin with an array counts as having
        // no capabilities.
        DBusMessageIter args, item;
        if (! dbus_message_iter_init (reply, &args) || dbus_message_iter_get_arg_type (&args) != DBUS_TYPE_ARRAY)
            return false;

        // The iterator's type turns invalid at the end of the array, which ends the loop; an empty
        // array never enters it.
        for (dbus_message_iter_recurse (&args, &item); dbus_message_iter_get_arg_type (&item) == DBUS_TYPE_STRING;
             dbus_message_iter_next (&item))
        {
            // The text belongs to the reply and is not freed here.
            const char* capability = nullptr;
            dbus_message_iter_get_basic (&item, &capability);
            if (std::strcmp (capability, wanted) == 0)
                return true;
        }
        return false;
    }

    //==================================================================================================================
    // The desktop entry

    /** A desktop file id: no "/" can lead out of the applications folder, and the "desktop-entry" hint stays plain. */
    juce::String desktopEntryId (const juce::String& applicationName)
    {
        juce::String id;
        // Letters outside ASCII also become "-": "My App/2" gives "My-App-2". Different names can
        // therefore share one id, as "A B" and "A/B" do. The file name and the hint in
        // newNotifyCall both come from here and have to stay equal.
        for (auto c : applicationName)
            id << ((juce::CharacterFunctions::isLetterOrDigit (c) && c < 128) || c == '.' || c == '-' || c == '_'
                       ? c
                       : (juce::juce_wchar) '-');
        return id;
    }

    /** A value of the "string" type of a desktop entry. */
    juce::String escapeValue (const juce::String& value)
    {
        // Backslashes are doubled before the other replacements add theirs; in another order a
        // line break would end up as two backslashes and an "n".
        return value.replace ("\\", "\\\\").replace ("\n", "\\n").replace ("\t", "\\t").replace ("\r", "\\r");
    }

    /** The Exec value running just this program: quoted, with the characters that are special inside quotes
        escaped, "%" doubled (it starts field codes), then escaped as a string value. */
    juce::String execValue (const juce::File& program)
    {
        // Two layers of escaping meet here. For the path /opt/a$b%c the loop gives /opt/a\$b%c,
        // the percent step /opt/a\$b%%c, and escapeValue doubles the backslash, so the file holds
        // "/opt/a\\$b%%c" with its quotes.
        juce::String quoted;
        for (auto c : program.getFullPathName())
        {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted << '\\';
            quoted << c;
        }
        return escapeValue ("\"" + quoted.replace ("%", "%%") + "\"");
    }

    // What validateDesktopEntry reports. In createShortcut the first two end the work, and failed
    // leads to a newly written entry.
    enum class Validation
    {
        unchanged,
        rewritten,
        failed
    };

    /** Reads the entry's id; a different or missing id is written in place, keeping every other line. */
    Validation validateDesktopEntry (const juce::File& file, const juce::String& applicationId)
    {
        // A missing file, one without the main group and a rewrite that did not succeed all give
        // failed, so createShortcut answers each of them by writing the whole entry anew.
        if (! file.existsAsFile())
            return Validation::failed;

        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        while (! lines.isEmpty() && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1); // the end of the last line

        // Both are line indexes, with -1 for not found. Groups before [Desktop Entry] are passed
        // over, and the next header after it ends the search, so the same key in another group,
        // such as an action's, is not taken for ours.
        int group = -1, keyLine = -1;
        for (int i = 0; i < lines.size(); ++i)
        {
            const auto line = lines[i].trim();
            if (line.startsWithChar ('['))
            {
                if (group >= 0)
                    break; // the group has ended
                // The header's index also serves as the place to insert a missing id.
                if (line == "[Desktop Entry]")
                    group = i;
            }
            else if (group >= 0 && keyLine < 0 && line.containsChar ('=')
                     && line.upToFirstOccurrenceOf ("=", false, false).trimEnd() == ToastService::applicationIdKey)
            {
                // The first line with the key counts; the keyLine test above ignores later ones.
                keyLine = i;
            }
        }
        if (group < 0)
            return Validation::failed; // not a desktop entry

        // The file holds escaped text, so the id is escaped before comparing. Comparing the raw id
        // would rewrite the file on every start for an id with a backslash.
        const auto wanted = escapeValue (applicationId);
        if (keyLine >= 0 && lines[keyLine].fromFirstOccurrenceOf ("=", false, false).trimStart() == wanted)
            return Validation::unchanged;

        const auto idLine = juce::String (ToastService::applicationIdKey) + "=" + wanted;
        // A missing id goes directly below the header, where it is sure to belong to the right
        // group even when others follow.
        if (keyLine >= 0)
            lines.set (keyLine, idLine);
        else
            lines.insert (group + 1, idLine);

        return replaceFileAtomically (file, lines.joinIntoString ("\n") + "\n") ? Validation::rewritten
                                                                                : Validation::failed;
    }

    bool writeDesktopEntry (const juce::File& file, const juce::String& applicationName,
                            const juce::String& applicationId)
    {
        // A new user account may not have the applications folder yet.
        if (! createFolder (file.getParentDirectory()))
            return false;

        // The entry points at the program running now. An entry that already carries the right id
        // is left alone, so its Exec line is not refreshed when the program moves.
        const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
        juce::String text;
        text << "[Desktop Entry]\n"
             << "Type=Application\n"
             << "Name=" << escapeValue (applicationName) << "\n"
             << "Exec=" << execValue (program) << "\n"
             << "Path=" << escapeValue (program.getParentDirectory().getFullPathName()) << "\n"
             << ToastService::applicationIdKey << "=" << escapeValue (applicationId) << "\n";
        return replaceFileAtomically (file, text, 0644);
    }

    //==================================================================================================================
    // The calls

    int expireTimeoutOf (const ToastTemplate& toast)
    {
        // A given expiration wins over the duration. D-Bus carries it as a signed 32-bit number,
        // so 5000000000 is cut to 2147483647 instead of wrapping round.
        if (toast.expiration > 0)
            return (int) juce::jmin<juce::int64> (toast.expiration, std::numeric_limits<dbus_int32_t>::max());
        if (toast.duration == ToastTemplate::shortDuration)
            return shortDurationMs;
        if (toast.duration == ToastTemplate::longDuration)
            return longDurationMs;
        return -1; // the notification service's choice
    }

    /** Notify: the title as summary, the further lines (and the attribution) as body, the buttons keyed by their
        index, and hints naming the desktop entry, the image and the sound. */
    Message newNotifyCall (const ToastTemplate& toast, const juce::String& applicationName, bool bodyIsMarkup)
    {
        // The arguments must follow the order of the Notify signature, susssasa{sv}i: name,
        // replaced id, icon, summary, body, actions, hints, time-out. Once a step fails, built
        // stays false, the later steps are skipped and the result is null.
        Message message = newNotificationsCall ("Notify");
        if (message == nullptr)
            return {};

        // Field 0 is the summary, so the body starts at field 1. With text04, the fields "A", "B"
        // and "" and the attribution "C" give the summary "A" and the body lines "B" and "C";
        // empty lines are dropped. Fields missing from the array read as empty strings.
        juce::StringArray bodyLines;
        for (int i = 1; i < ToastTemplate::lineCount (toast.type); ++i)
            bodyLines.add (toast.textFields[i]);
        bodyLines.add (toast.attributionText);
        bodyLines.removeEmptyStrings();
        const auto body = bodyLines.joinIntoString ("\n");

        // 0 asks for a new notification instead of replacing one on the screen. This and the
        // time-out are variables because libdbus reads basic values through their address.
        const dbus_uint32_t replacesId = 0;
        const dbus_int32_t expireTimeout = expireTimeoutOf (toast);
        DBusMessageIter args, actions, hints;
        dbus_message_iter_init_append (message.get(), &args);
        bool built = appendString (&args, applicationName)
                     && dbus_message_iter_append_basic (&args, DBUS_TYPE_UINT32, &replacesId)
                     && appendString (&args, {}) // icon: the desktop entry's
                     && appendString (&args, toast.textFields[0])
                     && appendString (&args, bodyIsMarkup ? escapeMarkup (body) : body)
                     && dbus_message_iter_open_container (&args, DBUS_TYPE_ARRAY, "s", &actions);
        // Actions are a flat list of key and label pairs: the labels "Open" and "Later" are sent
        // as "0", "Open", "1", "Later". actionInvoked turns the key back into the index.
        for (int i = 0; built && i < toast.actionLabels.size(); ++i)
            built = appendString (&actions, juce::String (i)) && appendString (&actions, toast.actionLabels[i]);
        built = built && dbus_message_iter_close_container (&args, &actions)
                && dbus_message_iter_open_container (&args, DBUS_TYPE_ARRAY, "{sv}", &hints)
                && appendStringHint (&hints, "desktop-entry", desktopEntryId (applicationName));
        // A relative path is resolved against this process's working folder, since the
        // notification service has its own. It is sent as a file URL.
        if (built && toast.hasImage() && toast.imagePath.isNotEmpty())
            built = appendStringHint (
                &hints, "image-path",
                juce::URL (juce::File::getCurrentWorkingDirectory().getChildFile (toast.imagePath)).toString (false));
        if (built && toast.audioPath.isNotEmpty())
            built = appendStringHint (&hints, "sound-file", toast.audioPath);
        if (built && toast.audioOption == ToastTemplate::silentAudio)
        {
            // libdbus reads a boolean as a 32-bit dbus_bool_t; the address of a C++ bool would let
            // it read past the variable.
            const dbus_bool_t yes = TRUE;
            built = appendHint (&hints, "suppress-sound", DBUS_TYPE_BOOLEAN, &yes);
        }
        built = built && dbus_message_iter_close_container (&args, &hints)
                && dbus_message_iter_append_basic (&args, DBUS_TYPE_INT32, &expireTimeout);
        return built ? std::move (message) : nullptr;
    }

    // The server and the id come from one table entry and belong together. The callers leave out
    // entries whose id is 0.
    Message newCloseCall (const juce::String& server, juce::uint32 notificationId)
    {
        // Addressed to the very service that showed it: a restarted one may have given the id to another toast.
        Message message = newNotificationsCall ("CloseNotification", server.toRawUTF8());
        const dbus_uint32_t id = notificationId;
        // A call without its argument must not be sent, so it is dropped; Bus::call and callAll
        // both accept null.
        if (message != nullptr && ! dbus_message_append_args (message.get(), DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID))
            message.reset();
        return message;
    }
} // namespace

//======================================================================================================================
/** One private connection to the session bus, with a thread that delivers the notification service's signals. */
struct ToastService::Bus
{
    // Takes over the connection, which the destructor closes and releases. Nothing runs until
    // start has succeeded.
    Bus (ToastService& s, DBusConnection* c) : service (s), connection (c) {}

    ~Bus()
    {
        // When start failed there is no thread to stop, but the connection and perhaps the pipe
        // still have to go.
        if (thread.joinable())
        {
            // The flag is set before the wake-up, so the thread sees it when poll returns. The
            // join can wait for a handler that is still running, so the Bus must not be destroyed
            // on its own event thread or by a caller holding deliveryLock.
            stopping = true;
            wake();
            thread.join();
        }
        // A private connection has to be closed before its last reference goes. The pipe is closed
        // after it, because closing can still report a dispatch status and so reach wake.
        dbus_connection_close (connection);
        dbus_connection_unref (connection);
        for (int fd : wakePipe)
            if (fd >= 0)
                ::close (fd);
    }

    /** Connects to the session bus and starts the event thread; null when there is no bus or it does not answer. */
    static std::unique_ptr<Bus> open (ToastService& service)
    {
        const auto address = SessionBus::address(); // none: no toasts
        if (address.isEmpty())
        {
            // Started outside a desktop session; asked again before every toast, said once.
            static std::atomic<bool> said { false };
            // exchange returns the previous value, so just the first caller logs, even with
            // several at once.
            if (! said.exchange (true))
                Logging::log ("No session bus: desktop notifications are not shown", 2);
            return {};
        }

        // Callers send on the connection while the event thread dispatches it, so libdbus needs
        // its locks before the connection is opened.
        dbus_threads_init_default();
        DBusError error;
        dbus_error_init (&error);
        // A private connection is not shared with other users of libdbus in the process, so
        // closing it later leaves theirs alone.
        auto* connection = dbus_connection_open_private (address.toRawUTF8(), &error);
        dbus_error_free (&error);
        if (connection == nullptr)
            return {};

        dbus_connection_set_exit_on_disconnect (connection, FALSE); // a lost bus must never end the program
        auto bus = std::make_unique<Bus> (service, connection);
        // When start fails, the Bus is destroyed here, which closes the connection again.
        return bus->start() ? std::move (bus) : nullptr;
    }

    bool isConnected() const { return dbus_connection_get_is_connected (connection) != FALSE; }

    /** Sends a method call and waits (bounded) for its answer: a method return, an error, or null. */
    Message call (DBusMessage* message) const
    {
        if (message == nullptr)
            return {};
        DBusError error;
        dbus_error_init (&error);
        // Signals that arrive during the wait are queued, not dispatched here, so no handler runs
        // on the waiting thread. An error answer comes back as null, with its text in the error
        // that is dropped below.
        Message reply (dbus_connection_send_with_reply_and_block (connection, message, replyTimeoutMs, &error));
        dbus_error_free (&error);
        return reply;
    }

    /** Sends all calls at once and waits for their answers, so their time-outs run side by side. */
    void callAll (const std::vector<Message>& messages) const
    {
        std::vector<DBusPendingCall*> pending;
        for (auto& message : messages)
        {
            // libdbus can report success and still leave this null when the connection is already
            // closed, hence the second test.
            DBusPendingCall* call = nullptr;
            if (message != nullptr && dbus_connection_send_with_reply (connection, message.get(), &call, replyTimeoutMs)
                && call != nullptr)
                pending.push_back (call);
        }
        for (auto* call : pending)
        {
            // The time-outs all began at sending, so ten unanswered calls take about 1.5 seconds
            // together, not 15. The answers themselves are not looked at.
            dbus_pending_call_block (call);
            dbus_pending_call_unref (call);
        }
    }

    ToastService& service;
    DBusConnection* const connection;

private:
    // The steps build on each other: the bus accepts other messages only after Hello, the match
    // rule makes it forward the signals, and the filter must be in place before the thread
    // dispatches the first of them. Any failure returns false and leaves the cleaning up to the
    // destructor.
    bool start()
    {
        // The bus's own greeting, made here rather than with dbus_bus_register so that its wait is bounded.
        Message hello (dbus_message_new_method_call (DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"));
        if (! isMethodReturn (call (hello.get()).get()))
            return false;

        Message match (
            dbus_message_new_method_call (DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "AddMatch"));
        // The rule names no sender, so signals from any service on this path come in; findHandler
        // sorts them by sender and id.
        const juce::String rule =
            "type='signal',interface='" + juce::String (notificationsInterface) + "',path='" + notificationsPath + "'";
        if (match == nullptr || ! appendRule (match.get(), rule) || ! isMethodReturn (call (match.get()).get()))
            return false;

        // Both pipe ends are non-blocking: wake must not stall on a full pipe, and the draining
        // loop in run must end on an empty one.
        if (::pipe2 (wakePipe, O_CLOEXEC | O_NONBLOCK) != 0 || ! dbus_connection_get_unix_fd (connection, &socket)
            || ! dbus_connection_add_filter (connection, &Bus::filter, this, nullptr))
            return false;

        dbus_connection_set_dispatch_status_function (connection, &Bus::dispatchStatusChanged, this, nullptr);
        thread = std::thread ([this] { run(); });
        return true;
    }

    static bool appendRule (DBusMessage* message, const juce::String& rule)
    {
        DBusMessageIter args;
        dbus_message_iter_init_append (message, &args);
        return appendString (&args, rule);
    }

    // Called from the destructor and from libdbus's status callback, on whatever thread that
    // happens to be.
    void wake() const
    {
        const char byte = 0;
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &byte, 1); // a full pipe is awake already
    }

    /** The event thread: reads the socket and delivers what arrived, until stopped or disconnected. */
    void run()
    {
        while (! stopping)
        {
            {
                // Handlers run inside this dispatch with deliveryLock held, so a handler must not
                // wait for a thread that is in showToast. The lock is released before poll;
                // otherwise showToast would be blocked for as long as nothing arrives.
                const juce::ScopedLock sl (service.deliveryLock);
                // Dispatching comes before poll because messages may be queued already, read by a
                // waiting call, and the socket then shows nothing.
                while (dbus_connection_dispatch (connection) == DBUS_DISPATCH_DATA_REMAINS)
                {
                }
            }
            // The thread ends by itself when the bus is lost. It stays joinable, so the destructor
            // still joins it, and isCompatible later replaces the Bus.
            if (! isConnected())
                return;

            // There is no time-out: the socket or the pipe ends the wait. After an interrupted
            // poll both revents are still 0, so the loop simply starts again.
            pollfd fds[] = { { socket, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
            if (::poll (fds, 2, -1) < 0 && errno != EINTR)
                return;

            if (fds[1].revents != 0)
            {
                char drain[64];
                // One pass empties the pipe however many wake-ups have piled up, since a single
                // dispatch round serves them all.
                while (::read (wakePipe[0], drain, sizeof (drain)) > 0)
                {
                }
            }
            // A short wait: another thread may be reading this socket for its reply just now.
            if (fds[0].revents != 0)
                dbus_connection_read_write (connection, 10);
        }
    }

    // Messages read by a waiting call on another thread land in the queue: the event thread must look.
    static void dispatchStatusChanged (DBusConnection*, DBusDispatchStatus status, void* data)
    {
        // libdbus does not allow dispatching from within this callback, so it just wakes the event
        // thread.
        if (status == DBUS_DISPATCH_DATA_REMAINS)
            static_cast<Bus*> (data)->wake();
    }

    static DBusHandlerResult filter (DBusConnection*, DBusMessage* message, void* data)
    {
        // Runs on the event thread, inside the dispatch in run, and so under deliveryLock.
        auto& service = static_cast<Bus*> (data)->service;
        const char* sender = dbus_message_get_sender (message);
        const auto server = juce::String::fromUTF8 (sender != nullptr ? sender : "");
        // dbus_message_get_args fails when the types do not match, so a signal with other
        // arguments is ignored.
        dbus_uint32_t id = 0, reason = 0;
        const char* key = nullptr;

        if (dbus_message_is_signal (message, notificationsInterface, "NotificationClosed")
            && dbus_message_get_args (message, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_UINT32, &reason,
                                      DBUS_TYPE_INVALID))
            service.notificationClosed (server, id, reason);
        else if (dbus_message_is_signal (message, notificationsInterface, "ActionInvoked")
                 && dbus_message_get_args (message, nullptr, DBUS_TYPE_UINT32, &id, DBUS_TYPE_STRING, &key,
                                           DBUS_TYPE_INVALID))
            service.actionInvoked (server, id, juce::String::fromUTF8 (key));

        // Leaves the message to libdbus's further handling; the filter merely looks on.
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    // -1 marks an end that was never opened, which the destructor skips.
    int wakePipe[2] = { -1, -1 };
    int socket = -1;
    // Written by the destroying thread and read by the event thread, so it has to be atomic.
    std::atomic<bool> stopping { false };
    std::thread thread;
};

//======================================================================================================================
ToastTemplate::ToastTemplate (Type templateType) : type (templateType)
{
    for (int i = 0; i < lineCount (templateType); ++i)
        textFields.add ({});
}

int ToastTemplate::lineCount (Type templateType)
{
    static constexpr int lines[] = { 1, 2, 2, 3, 1, 2, 2, 3 };
    // Out-of-range types are clamped before indexing: text02 is 5 and gives 2, while 9 is treated
    // as 7 and gives 3.
    return lines[juce::jlimit (0, 7, (int) templateType)];
}

//======================================================================================================================
ToastService::ToastService() = default;

ToastService::~ToastService()
{
    bus.reset(); // the event thread ends before the table and its handlers go
}

ToastService& ToastService::instance()
{
    static ToastService service;
    return service;
}

juce::String ToastService::makeAppUserModelId (const juce::String& company, const juce::String& product,
                                               const juce::String& subProduct, const juce::String& version)
{
    auto id = company + "." + product;
    if (subProduct.isNotEmpty())
    {
        // The version is added only behind a sub-product: "A", "B", "" and "1" give "A.B", while
        // "A", "B", "C" and "1" give "A.B.C.1".
        id << "." << subProduct;
        if (version.isNotEmpty())
            id << "." << version;
    }
    return id;
}

bool ToastService::isConnected() const
{
    // A Bus whose connection was lost stays in place until isCompatible replaces it, so a non-null
    // pointer alone proves nothing.
    return bus != nullptr && bus->isConnected();
}

bool ToastService::isCompatible()
{
    // A connection that was alive at the last call may have lost its bus since: then one fresh attempt.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        if (! isConnected())
        {
            const bool hadBus = bus != nullptr;
            // The old event thread has ended before the table is changed and a new connection
            // opened, so two threads never deliver at the same time.
            bus.reset();
            if (hadBus)
                forgetNotificationsOfOldServers();
            bus = Bus::open (*this);
            if (bus == nullptr)
                return false;
        }

        // The question doubles as the test that a service is there, and its answer decides whether
        // newNotifyCall escapes the body.
        Message request = newNotificationsCall ("GetCapabilities");
        Message reply = bus->call (request.get());
        if (isMethodReturn (reply.get()))
        {
            bodyMarkup = hasCapability (reply.get(), "body-markup");
            return true;
        }
        // Still connected means that asking again would bring the same silence. When the
        // connection broke during the call, the second round opens a new one.
        if (isConnected())
            return false; // the bus is there, but no notification service answered
    }
    return false;
}

void ToastService::forgetNotificationsOfOldServers()
{
    // The ids and names of another bus mean nothing on the new one: such toasts can no longer be closed.
    const juce::ScopedLock sl (tableLock);
    // The entries stay, so their ids remain known to hideToast. With the id at 0 no signal can
    // match them and no close call is sent for them.
    for (auto& [id, entry] : table)
    {
        entry.notificationId = 0;
        entry.server.clear();
    }
}

bool ToastService::initialize (Error* error)
{
    const auto fail = [error] (Error e)
    {
        if (error != nullptr)
            *error = e;
        return false;
    };

    // Cleared first, so a repeated initialize that fails also stops showToast and hideToast.
    initialised = false;
    if (error != nullptr)
        *error = noError;

    if (! isCompatible())
        return fail (unsupported);
    if (appUserModelId.isEmpty() || appName.isEmpty())
        return fail (nameMissing);
    // Negative results are the failures; unchanged, rewritten and created are 0 or more.
    if (createShortcut() < 0)
        return fail (desktopEntryNotCreated);

    initialised = true;
    return true;
}

juce::File ToastService::getDesktopEntryFile() const
{
    juce::File dataHome;
    const char* xdg = std::getenv ("XDG_DATA_HOME");
    const char* home = std::getenv ("HOME");
    // A relative XDG_DATA_HOME is ignored and HOME is tried next. With HOME=/home/u and the name
    // "My App" the result is /home/u/.local/share/applications/My-App.desktop.
    if (xdg != nullptr && juce::File::isAbsolutePath (xdg))
        dataHome = juce::File (juce::String::fromUTF8 (xdg));
    else if (home != nullptr && juce::File::isAbsolutePath (home))
        dataHome = juce::File (juce::String::fromUTF8 (home)).getChildFile (".local/share");
    else
        return {};

    return dataHome.getChildFile ("applications").getChildFile (desktopEntryId (appName) + ".desktop");
}

ToastService::ShortcutResult ToastService::createShortcut()
{
    if (appUserModelId.isEmpty() || appName.isEmpty())
        return shortcutNameMissing;
    if (! isCompatible())
        return shortcutUnsupported;

    const auto file = getDesktopEntryFile();
    if (file == juce::File())
        return shortcutCreateFailed;

    // An existing entry is changed as little as possible, which keeps lines that the user or the
    // desktop added. It is replaced as a whole only when it is missing, unusable or could not be
    // rewritten.
    switch (validateDesktopEntry (file, appUserModelId))
    {
        case Validation::unchanged: return shortcutUnchanged;
        case Validation::rewritten: return shortcutIdRewritten;
        case Validation::failed: break;
    }
    return writeDesktopEntry (file, appName, appUserModelId) ? shortcutCreated : shortcutCreateFailed;
}

juce::int64 ToastService::showToast (const ToastTemplate& toast, std::shared_ptr<ToastEventHandler> handler,
                                     Error* error)
{
    if (error != nullptr)
        *error = noError;
    if (! initialised || handler == nullptr)
    {
        if (error != nullptr)
            *error = initialised ? handlerMissing : notInitialised;
        return -1;
    }
    // This looks at the connection as it is and does not reconnect; isCompatible does that.
    if (! isConnected())
        return -1;

    Message message = newNotifyCall (toast, appName, bodyMarkup);
    if (message == nullptr)
        return -1;

    const juce::Uuid uuid;
    // Takes the first four bytes of a random UUID as an unsigned number: 00 00 01 02 gives 258.
    // The result is never negative and so cannot be confused with the -1 for failure.
    const auto id = (juce::int64) juce::ByteOrder::bigEndianInt (uuid.getRawData());
    // The notification id is 0 until the service has answered, so no signal matches the entry
    // before then.
    Entry entry { handler, 0, {}, toast.expiration > 0 ? juce::Time::currentTimeMillis() + toast.expiration : 0 };

    bool shown = false;
    {
        // Held over the whole call: a signal that overtakes the stored id waits in the queue until
        // the entry is complete. tableLock is taken just briefly inside, so findHandler is not
        // kept waiting for the reply.
        const juce::ScopedLock delivering (deliveryLock);
        {
            const juce::ScopedLock sl (tableLock);
            table[id] = entry;
        }

        Message reply = bus->call (message.get());
        dbus_uint32_t notificationId = 0;
        if (isMethodReturn (reply.get())
            && dbus_message_get_args (reply.get(), nullptr, DBUS_TYPE_UINT32, &notificationId, DBUS_TYPE_INVALID)
            && notificationId != 0)
        {
            const juce::ScopedLock sl (tableLock);
            auto& stored = table[id];
            stored.notificationId = notificationId;
            // The reply's sender is the service's unique bus name, such as ":1.42", and its
            // signals carry the same one. The well-known name would not match them.
            stored.server = juce::String::fromUTF8 (dbus_message_get_sender (reply.get()));
            shown = true;
        }
    }

    if (! shown)
    {
        if (error != nullptr)
            *error = notShown;
        // Called on the thread that called showToast, after both locks are released and before the
        // id is returned.
        handler->toastFailed();
    }
    return id;
}

bool ToastService::hideToast (juce::int64 id)
{
    if (! initialised)
        return false;

    Entry entry;
    {
        const juce::ScopedLock sl (tableLock);
        const auto found = table.find (id);
        if (found == table.end())
            return false;
        // A copy, so that tableLock is free during the bus call and the event thread can go on
        // looking up handlers.
        entry = found->second;
    }
    if (! isConnected())
        return false;

    bool hidden = false;
    // A toast the service refused has nothing to close: it is forgotten below and the result is
    // false.
    if (entry.notificationId != 0)
    {
        Message request = newCloseCall (entry.server, entry.notificationId);
        hidden = isMethodReturn (bus->call (request.get()).get());
    }

    const juce::ScopedLock sl (tableLock);
    // Forgotten even when the service gave no good answer, so a second call with this id returns
    // false.
    table.erase (id);
    return hidden;
}

void ToastService::clear()
{
    if (! isConnected())
        return;

    std::map<juce::int64, Entry> closing;
    {
        const juce::ScopedLock sl (tableLock);
        // The table is emptied before the close calls go out, so the signals they cause find no
        // entry and toastDismissed is not called for these toasts.
        closing.swap (table);
    }

    std::vector<Message> requests;
    for (auto& [id, entry] : closing)
        if (entry.notificationId != 0)
            requests.push_back (newCloseCall (entry.server, entry.notificationId));
    // Entries with id 0 got no request, and the handlers are released when closing goes out of
    // scope.
    bus->callAll (requests);
}

std::shared_ptr<ToastEventHandler> ToastService::findHandler (const juce::String& server, juce::uint32 notificationId,
                                                              juce::int64* expiresAt) const
{
    const juce::ScopedLock sl (tableLock);
    for (auto& [id, entry] : table)
    {
        // The sender is compared too, because a restarted service may hand out the same numbers
        // again. The test for 0 keeps refused toasts from matching.
        if (entry.notificationId == notificationId && notificationId != 0 && entry.server == server)
        {
            if (expiresAt != nullptr)
                *expiresAt = entry.expiresAt;
            // The returned copy keeps the handler alive after the lock is released, even if
            // hideToast erases the entry meanwhile.
            return entry.handler;
        }
    }
    return {};
}

void ToastService::notificationClosed (const juce::String& server, juce::uint32 notificationId, juce::uint32 reason)
{
    juce::int64 expiresAt = 0;
    const auto handler = findHandler (server, notificationId, &expiresAt);
    if (handler == nullptr)
        return;

    // Every other reason (dismissed by the user, or one the service does not name) counts as the user's.
    auto dismissal = reason == closedExpired ? timedOut : reason == closedByCall ? applicationHidden : userCanceled;
    // The toast's own deadline corrects the reason: with an expiration of 5000 ms, a close without
    // a known reason counts as the user's after 3000 ms and as timedOut after 5200 ms.
    if (dismissal == userCanceled && expiresAt > 0 && juce::Time::currentTimeMillis() >= expiresAt)
        dismissal = timedOut;
    // tableLock is free by now, so the handler does not hold up users of the table. The entry
    // itself stays until hideToast or clear removes it.
    handler->toastDismissed (dismissal);
}

void ToastService::actionInvoked (const juce::String& server, juce::uint32 notificationId, const juce::String& key)
{
    // Null for signals about other programs' notifications, which come in through the same match
    // rule, and for toasts already forgotten.
    const auto handler = findHandler (server, notificationId);
    if (handler == nullptr)
        return;

    // "default" is the click on the toast itself; the buttons' keys are their indexes.
    if (key.isNotEmpty() && key != "default")
        handler->toastActionActivated (key.getIntValue());
    else
        handler->toastActivated();
}
} // namespace Talvo
