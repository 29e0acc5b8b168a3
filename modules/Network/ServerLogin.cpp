// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/ServerLogin.h"
#include "Core/AtomicFile.h"
#include "Core/DataUtilities.h"
#include "Core/KnownFolders.h"
#include "Core/Logging.h"
#include "Network/JsonReply.h"

#include <juce_cryptography/juce_cryptography.h>

#include <vector>

namespace Talvo
{
namespace
{
    using json = nlohmann::json;

    const char* const unexpectedReplyText = "The server sent an unexpected reply.";
    const char* const errorWithoutMessageText = "The server reported an error.";

    /** A name that stays in the folder it is put in: no separator, no "..", no control character, not empty, and
        no leading "~", which juce::File reads as a home folder ("~user") or, when no such user exists, as a path
        relative to the working directory. */
    bool isPlainFileName (const std::string& name)
    {
        if (name.empty() || name == "." || name[0] == '~' || name.find ("..") != std::string::npos)
            return false;
        for (const auto c : name)
            if (c == '/' || c == '\\' || (unsigned char) c < 0x20)
                return false;
        return true;
    }

    /** A file of the data folder that the program writes for itself, which a reply must never replace: the
        settings, the saved product states, every client's cookies, the cache and log folders and the crash
        dumps. The account files (credentials, avatar) are the reply's own. Compared ignoring case, so that a
        name differing in case only cannot stand in for one on a file system that ignores it. */
    bool isProgramOwnFile (const std::string& name)
    {
        const auto n = juce::String (name).toLowerCase();
        return n == "settings.json" || n == "lastknownstate.json" || n == "cache" || n == "log"
               || (n.startsWith ("cookies_") && n.endsWith (".json")) || n.endsWith (".dmp");
    }

    /** A line break would let a stored cookie add header lines of its own to every request. */
    bool isSafeCookieText (const std::string& text)
    {
        return text.find_first_of ("\r\n") == std::string::npos;
    }

    /** Cuts a "set-cookie" value into cookie texts. A comma ends a cookie only when the next token has "=" before
        any ";" or ","; so the comma of an expiry date ('Wed, 21 Oct 2015 ...') stays inside its cookie. */
    std::vector<std::string> splitCookieTexts (const std::string& value)
    {
        std::vector<std::string> texts;
        size_t start = 0;
        for (size_t i = 0; i < value.size(); ++i)
        {
            if (value[i] != ',')
                continue;
            const auto next = value.find_first_not_of (" \t", i + 1);
            if (next == std::string::npos)
                continue;
            const auto separator = value.find_first_of (",;=", next);
            if (separator != std::string::npos && value[separator] == '=')
            {
                texts.push_back (value.substr (start, i - start));
                start = next;
                i = next - 1;
            }
        }
        texts.push_back (value.substr (start));
        return texts;
    }

    /** The cookies of a stored file: name -> {"value": text}; anything else in it is left out. */
    json sanitisedCookies (const json& stored)
    {
        auto result = json::object();
        if (! stored.is_object())
            return result;
        for (const auto& [name, cookie] : stored.items())
        {
            if (! cookie.is_object() || ! cookie.contains ("value") || ! cookie["value"].is_string())
                continue;
            const auto& value = cookie["value"].get_ref<const std::string&>();
            if (! name.empty() && isSafeCookieText (name) && isSafeCookieText (value))
                result[name] = { { "value", value } };
        }
        return result;
    }

    juce::String setCookieValue (const DownloadManager::DownloadResult& result)
    {
        return result.responseHeaders["set-cookie"];
    }
} // namespace

//==============================================================================
ServerLogin::ServerLogin (const juce::File& folder, const juce::String& client, const juce::String& serviceRoot)
    : dataFolder (folder), clientId (client), baseUrl (serviceRoot),
      credentialsFile (folder.getChildFile ("credentials_" + client + ".json")), downloadManager (3000, 1000)
{
    downloadManager.setConcurrentDownloadLimit (10);
    downloadManager.setThreadPriority (juce::Thread::Priority::low);
    if (! KnownFolders::createPrivateFolder (dataFolder))
        Logging::log ("Could not create the data folder: " + dataFolder.getFullPathName(), 4);
    loadState();
}

ServerLogin::~ServerLogin() = default;

int ServerLogin::loginWithCredentials (const juce::String& user, const juce::String& password,
                                       const juce::String& bodyPrefix, CompletionFunction completion)
{
    JUCE_ASSERT_MESSAGE_THREAD
    lastError.clear();

    auto body = bodyPrefix;
    if (user.isNotEmpty())
    {
        body << "&username=" << juce::URL::addEscapeChars (user, true, false);
        if (password.isNotEmpty())
            body << "&password=" << juce::URL::addEscapeChars (password, true, false);
    }

    juce::MemoryBlock avatar;
    if (avatarFile.loadFileAsData (avatar) && avatar.getSize() > 0)
        body << "&avatar=" << juce::MD5 (avatar).toHexString();

    pendingRequestId = downloadManager.startAsyncDownload (
        baseUrl + "/login/" + clientId + "/", body,
        [this, completion] (DownloadManager::DownloadResult result)
        {
            if (result.ok)
            {
                // The reply's files and names are in place before its cookies replace the store.
                handleServerResponse (result.data);
                storeCookies (setCookieValue (result));
            }
            else
            {
                lastError = result.errorText.toStdString();
            }
            pendingRequestId = -1;
            if (completion)
                completion (std::move (result));
        },
        {}, getCookieHeader());
    return pendingRequestId;
}

int ServerLogin::loginWithCookies (CompletionFunction completion)
{
    {
        const juce::ScopedLock sl (cookieLock);
        if (cookies.empty())
            return -1;
    }
    return loginWithCredentials ({}, {}, {}, std::move (completion));
}

void ServerLogin::logout()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto header = getCookieHeader();

    // Signed out here whatever the service makes of it: the session must not survive a lost reply.
    {
        const juce::ScopedLock sl (cookieLock);
        cookies = json::object();
    }
    if (! cookieFileName().deleteFile())
        Logging::log ("Could not delete the cookie file", 4);

    downloadManager.startAsyncDownload (
        baseUrl + "/logout/", {},
        [this] (DownloadManager::DownloadResult result)
        {
            if (result.ok)
            {
                storeCookies (setCookieValue (result));
                handleServerResponse (result.data);
            }
            else
            {
                lastError = result.errorText.toStdString();
            }
            pendingRequestId = -1;
        },
        {}, header);
}

int ServerLogin::serverGet (const juce::String& address, CompletionFunction completion)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return downloadManager.startAsyncDownload (
        address, {},
        [this, completion] (DownloadManager::DownloadResult result)
        {
            if (result.ok)
                storeCookies (setCookieValue (result));
            else
                lastError = result.errorText.toStdString();
            if (completion)
                completion (std::move (result));
        },
        {}, getCookieHeader());
}

void ServerLogin::cancelAllRequests()
{
    downloadManager.cancelAllDownloads();
}

//==============================================================================
void ServerLogin::handleServerResponse (const juce::MemoryBlock& body)
{
    lastError.clear();

    // Its members are serialised recursively when written: a reply nested too deeply is refused whole.
    auto root = parseJsonReply (body, "a reply from the account service");

    const auto status = root.is_object() ? root.find ("status") : root.end();
    if (status == root.end() || ! status->is_string())
    {
        // Whatever this is, it is not a sign-in: the caller must not take an ok transfer for one.
        lastError = unexpectedReplyText;
        Logging::log ("Unexpected reply from the account service", 3);
        return;
    }

    if (*status == "success")
    {
        root.erase ("status");
        for (const auto& [key, value] : root.items())
            writeReplyMember (key, value);
        loadState();
    }
    else if (*status == "error")
    {
        const auto message = root.find ("message");
        lastError = message != root.end() && message->is_string() ? message->get<std::string>() : std::string();
        if (lastError.empty())
            lastError = errorWithoutMessageText;
    }
    else
    {
        lastError = unexpectedReplyText;
        Logging::log ("Unexpected reply status from the account service", 3);
    }
}

void ServerLogin::writeReplyMember (const std::string& key, const json& value)
{
    const auto underscore = key.rfind ('_');
    if (underscore == std::string::npos)
        return; // not a file ("message" and the like)

    // "credentials_lumora_json" becomes "credentials_lumora.json", "avatar_png" "avatar.png".
    const auto extension = key.substr (underscore + 1);
    const auto from = "_" + extension, to = "." + extension;
    auto name = key;
    for (auto at = name.find (from); at != std::string::npos; at = name.find (from, at + to.size()))
        name.replace (at, from.size(), to);
    if (! isPlainFileName (name))
    {
        Logging::log ("Refused a file name from the account service: " + juce::String (name).quoted(), 3);
        return;
    }
    if (isProgramOwnFile (name))
    {
        Logging::log (
            "Refused to replace a file of the program from the account service: " + juce::String (name).quoted(), 3);
        return;
    }

    std::string bytes;
    if (extension == "json")
    {
        try
        {
            bytes = value.dump (4);
        }
        catch (const json::exception&)
        {
            Logging::log ("Unreadable file from the account service: " + juce::String (name), 3);
            return;
        }
    }
    else if (value.is_string())
    {
        bytes = base64Decode (value.get<std::string>());
    }
    else
    {
        Logging::log ("Unreadable file from the account service: " + juce::String (name), 3);
        return;
    }

    if (! writePrivateFile (dataFolder.getChildFile (name), bytes.data(), bytes.size()))
        Logging::log ("Error overwriting file: " + juce::String (name), 4);
}

bool ServerLogin::writePrivateFile (const juce::File& file, const void* data, size_t size)
{
    // The replacement keeps an older file's mode: make sure the new one is private whatever that was.
    return replaceFileAtomically (file, data, size, 0600) && KnownFolders::makeFilePrivate (file);
}

//==============================================================================
void ServerLogin::loadState()
{
    JUCE_ASSERT_MESSAGE_THREAD
    username.clear();
    cookieFile = juce::File();
    avatarFile = juce::File();

    const auto credentials = credentialsFile.loadFileAsString();
    if (credentials.isNotEmpty())
    {
        try
        {
            const auto root = json::parse (credentials.toStdString());
            username = root.value ("username", std::string());
            firstname = root.value ("firstname", username);
            fullname = root.value ("fullname", firstname);
            cookieFile = cookieFileName();
            avatarFile = dataFolder.getChildFile ("avatar.png");
        }
        catch (const json::exception&)
        {
            // Treated as no stored account; the names read so far stay.
        }
    }

    auto stored = json::object();
    const auto text = cookieFile == juce::File() ? juce::String() : cookieFile.loadFileAsString();
    if (text.isNotEmpty())
    {
        try
        {
            stored = sanitisedCookies (json::parse (text.toStdString()));
        }
        catch (const json::exception&)
        {
        }
    }

    const juce::ScopedLock sl (cookieLock);
    cookies = std::move (stored);
}

void ServerLogin::storeCookies (const juce::String& setCookie)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (setCookie.isEmpty())
        return;

    auto store = json::object();
    for (const auto& text : splitCookieTexts (setCookie.toStdString()))
    {
        // Header bytes arrive unchecked: text that is no UTF-8 would be read past its end as a juce::String.
        if (! juce::CharPointer_UTF8::isValidString (text.c_str(), (int) text.size()))
        {
            Logging::log ("Dropped a malformed cookie from the account service", 3);
            continue;
        }

        auto pieces = juce::StringArray::fromTokens (juce::String::fromUTF8 (text.c_str(), (int) text.size()), ";", {});
        pieces.trim();

        const auto name = pieces[0].upToFirstOccurrenceOf ("=", false, false).toStdString();
        const auto value = pieces[0].fromFirstOccurrenceOf ("=", false, false).toStdString();
        if (value == "deleted")
        {
            store.erase (name);
            continue;
        }
        if (name.empty() || ! isSafeCookieText (name) || ! isSafeCookieText (value))
        {
            Logging::log ("Dropped a malformed cookie from the account service", 3);
            continue;
        }

        auto& cookie = store[name];
        cookie = { { "value", value } };
        for (int i = 1; i < pieces.size(); ++i)
            if (pieces[i].upToFirstOccurrenceOf ("=", false, false) == "expires")
                cookie["expires"] = pieces[i].fromFirstOccurrenceOf ("=", false, false).toStdString();
    }

    // Only cookies with an expiry outlive the run; the expiry itself is not kept.
    auto persistent = json::object();
    for (auto& [name, cookie] : store.items())
    {
        if (cookie.contains ("expires"))
        {
            cookie.erase ("expires");
            persistent[name] = cookie;
        }
    }

    {
        const juce::ScopedLock sl (cookieLock);
        cookies = std::move (store);
    }
    saveCookies (persistent);
}

void ServerLogin::saveCookies (const json& persistentCookies)
{
    if (cookieFile == juce::File())
        return; // no stored account: the cookies live for this run only

    if (persistentCookies.empty())
    {
        if (! cookieFile.deleteFile())
            Logging::log ("Failed to save cookies", 4);
        return;
    }

    std::string text;
    try
    {
        text = persistentCookies.dump (4);
    }
    catch (const json::exception&)
    {
        Logging::log ("Failed to save cookies", 4);
        return;
    }
    if (! writePrivateFile (cookieFile, text.data(), text.size()))
        Logging::log ("Failed to save cookies", 4);
}

juce::String ServerLogin::getCookieHeader() const
{
    const juce::ScopedLock sl (cookieLock);
    if (cookies.empty())
        return {};

    std::string header = "Cookie: ";
    for (const auto& [name, cookie] : cookies.items())
        header += name + "=" + cookie.value ("value", std::string()) + "; ";
    header.resize (header.size() - 2);
    return juce::String::fromUTF8 (header.c_str(), (int) header.size());
}

juce::File ServerLogin::cookieFileName() const
{
    return dataFolder.getChildFile ("cookies_" + clientId + ".json");
}
} // namespace Talvo
