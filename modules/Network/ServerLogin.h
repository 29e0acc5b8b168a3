// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Network/DownloadManager.h"

#include <nlohmann/json.hpp>

#include <string>

namespace Talvo
{
/** Keeps the program signed in to the account service: sign-in with a user name and password or with the cookies
    of an earlier run, sign-out, the authenticated GET, and the account state the service hands back (cookies,
    names, avatar picture, the last error). Every request runs on the object's own DownloadManager; every reply is
    handled on the message thread.

    The account files live in the data folder: "credentials_" + client id + ".json" (the names),
    "cookies_" + client id + ".json" (the cookies that came with an expiry) and "avatar.png". They hold the session,
    so they are private to the user and always replaced as a whole.

    A sign-in has succeeded when its result is ok and getLastError() is empty afterwards.

    Everything is called on the message thread, except getCookieHeader, which any thread may call. */
class ServerLogin
{
public:
    using CompletionFunction = DownloadManager::CompletionFunction;

    /** The service root is the base address without a trailing "/". Creates the data folder (mode 0700) and
        loads the stored account state. */
    ServerLogin (const juce::File& dataFolder, const juce::String& clientId, const juce::String& serviceRoot);

    /** Cancels whatever is still running; no completion of this object runs afterwards. */
    ~ServerLogin();

    /** Signs in: POSTs the body prefix, "&username=" and "&password=" (only with a user name; the password only
        when not empty), "&avatar=" with the stored avatar's MD5, and the cookie header; an empty body makes it a
        GET. Returns the request id; the completion runs on the message thread after the reply was handled. */
    int loginWithCredentials (const juce::String& username, const juce::String& password,
                              const juce::String& bodyPrefix, CompletionFunction completion);

    /** Signs in with the stored cookies; -1, with nothing sent and no completion, when none are stored. */
    int loginWithCookies (CompletionFunction completion);

    /** Forgets the stored cookies at once and tells the service, whatever it answers or when it cannot be reached.
        No completion: the reply only updates the account state. */
    void logout();

    /** A GET of the full address with the cookie header; a reply's cookies replace the stored ones. */
    int serverGet (const juce::String& address, CompletionFunction completion);

    /** Cancels every queued or running request; their completions never run. Later requests work normally. */
    void cancelAllRequests();

    /** "Cookie: a=1; b=2" for the stored cookies in name order, "" when none are stored. Any thread. */
    juce::String getCookieHeader() const;

    /** Reloads the names, the file paths and the cookie store from the account files. Without a readable
        credentials file neither the cookie file nor the avatar is used. */
    void loadState();

    /** Replaces the cookie store with the cookies of a reply's "set-cookie" value (several headers joined with
        ","): "deleted" removes a cookie, a value holding a line break is dropped, and only the cookies that came
        with an "expires" attribute are written to the cookie file. An empty value changes nothing. */
    void storeCookies (const juce::String& setCookieValue);

    const std::string& getUsername() const noexcept { return username; }
    const std::string& getFirstname() const noexcept { return firstname; }
    const std::string& getFullname() const noexcept { return fullname; }

    /** The error text of the last request, "" after a success. */
    const std::string& getLastError() const noexcept { return lastError; }

    /** "avatar.png" in the data folder once an account state was loaded; an empty File before. */
    const juce::File& getAvatarFile() const noexcept { return avatarFile; }

    /** The id of the sign-in in flight, -1 when none. */
    int getPendingRequestId() const noexcept { return pendingRequestId; }

    /** Reads a sign-in or sign-out reply body as a reply to a request would be read: the account files it names,
        the error text, the reloaded account state. Any bytes are safe to pass (the fuzz target feeds it here,
        since requests reach nothing but https). Message thread. */
    void handleServerResponse (const juce::MemoryBlock& body);

private:
    void writeReplyMember (const std::string& key, const nlohmann::json& value);
    [[nodiscard]] bool writePrivateFile (const juce::File& file, const void* data, size_t size);
    void saveCookies (const nlohmann::json& persistentCookies);
    juce::File cookieFileName() const;

    const juce::File dataFolder;
    const juce::String clientId, baseUrl;
    std::string firstname, fullname, lastError, username;
    juce::File cookieFile, credentialsFile, avatarFile;
    int pendingRequestId = -1;

    // Replaced on the message thread, read by getCookieHeader on other threads too.
    mutable juce::CriticalSection cookieLock;
    nlohmann::json cookies = nlohmann::json::object();

    // Last, so that it goes first: its completions use everything above.
    DownloadManager downloadManager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ServerLogin)
};
} // namespace Talvo
