// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ReferenceService.h"
#include "support/TestSupport.h"

#include <curl/curl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TestSupport
{
namespace
{
    // Runs the reference service as a child process and talks to it over HTTPS through libcurl.
    // start makes a state folder, launches the script and takes the address and the CA path from
    // its READY line; request needs both, so nothing goes out before start or after stop. fetch,
    // post and control all end in request, which uses a fresh curl handle per call and fills a
    // Reply. control adds JSON on top and turns a failure into a void var, which its callers pass
    // on or read as false, 0 or an empty string.
    struct CurlDeleter
    {
        void operator() (CURL* c) const { curl_easy_cleanup (c); }
        void operator() (curl_slist* l) const { curl_slist_free_all (l); }
    };

    // libcurl takes a return value other than the number of bytes offered as a write error and
    // ends the transfer.
    size_t appendBody (char* data, size_t size, size_t count, void* user)
    {
        static_cast<juce::MemoryOutputStream*> (user)->write (data, size * count);
        return size * count;
    }

    // libcurl passes one header line per call, not null-terminated, so the length must go along.
    // The status line and the blank last line have no colon and are skipped. A repeated name is
    // joined to the earlier value: "Set-Cookie: a=1" and then "Set-Cookie: b=2" leave "a=1\nb=2"
    // under "set-cookie".
    size_t collectHeader (char* data, size_t size, size_t count, void* user)
    {
        const auto line = juce::String::fromUTF8 (data, (int) (size * count)).trim();
        const auto colon = line.indexOfChar (':');
        if (colon > 0)
        {
            auto& headers = *static_cast<juce::StringPairArray*> (user);
            const auto name = line.substring (0, colon).trim().toLowerCase();
            const auto value = line.substring (colon + 1).trim();
            const auto earlier = headers[name];
            headers.set (name, earlier.isEmpty() ? value : earlier + "\n" + value);
        }
        return size * count;
    }

    juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        // Reference-counted: the var returned below owns it, so nobody deletes it by hand.
        auto* o = new juce::DynamicObject();
        for (auto& [name, value] : properties)
            o->setProperty (name, value);
        return juce::var (o);
    }

    juce::File serviceScript()
    {
        return juce::File (LUMORA_SOURCE_DIR).getChildFile ("scripts/service");
    }
} // namespace

ReferenceService::ReferenceService() = default;

ReferenceService::~ReferenceService()
{
    stop();
}

namespace
{
    constexpr const char* certificateFiles[] = { "ca.pem", "server.key", "server.pem" };

    /** Where the first service of a build leaves its test CA and certificate for every later one: making them takes
        three runs of the openssl tool, about a third of a start. */
    juce::File sharedCertificates()
    {
        return juce::File (LUMORA_SERVICE_CERTIFICATES);
    }

    /** True when every file was there and copied. */
    bool copyCertificates (const juce::File& from, const juce::File& to)
    {
        // Stops at the first file that fails; those copied before it stay in the target folder.
        for (const auto* name : certificateFiles)
            if (! from.getChildFile (name).copyFileTo (to.getChildFile (name)))
                return false;
        return true;
    }
} // namespace

void ReferenceService::shareCertificates() const
{
    // Copied into a folder of its own and renamed into place: a service starting meanwhile finds all or nothing.
    const auto shared = sharedCertificates();
    // The work folder is made beside the final one, as a rename is only atomic within one file
    // system.
    const auto parent = shared.getParentDirectory();
    auto pattern = parent.getChildFile (".service-certs-XXXXXX").getFullPathName().toStdString();
    if (! parent.createDirectory() || ::mkdtemp (pattern.data()) == nullptr)
        return;
    const juce::File work (pattern);
    // rename refuses to replace a folder that has files in it, so certificates already shared stay
    // as they are.
    if (! copyCertificates (state, work) || ::rename (pattern.c_str(), shared.getFullPathName().toRawUTF8()) != 0)
        work.deleteRecursively(); // another suite shared its own first
}

bool ReferenceService::start (int atLeastMs)
{
    stop();
    // Made atomically under a unique name: test binaries running side by side never share a folder.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("lumora-service-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return false;
    state = juce::File (pattern);
    // Before the launch, so that the service finds the certificates in its state folder. When they
    // are not all there, this service's own are shared further down, once READY shows that it is
    // up.
    const auto certificatesMade = copyCertificates (sharedCertificates(), state);
    process = std::make_unique<Talvo::ChildProcess>();
    if (! process->start ({ serviceScript().getFullPathName(), "--port", "0", "--state", state.getFullPathName() },
                          Talvo::ChildProcess::Output::captured))
    {
        process.reset();
        return false;
    }

    // The READY line is the only output.
    const auto tokens = juce::StringArray::fromTokens (readLine (*process, atLeastMs), " ", "");
    if (tokens.size() != 3 || tokens[0] != "READY")
    {
        process->kill();
        process->waitForExit (5000);
        process.reset();
        state.deleteRecursively();
        return false;
    }
    // Both must be set before the control call below, which goes through request.
    root = tokens[1];
    ca = juce::File (tokens[2]);
    if (! certificatesMade)
        shareCertificates();
    // The service names its own pid, the one stop signals. A failed call gives 0 and start returns
    // false, but process stays set, so that the next stop still ends the child and removes the
    // folder.
    pid = (int) control ("GET", "info").getProperty ("pid", 0);
    return pid > 0;
}

// Also the first step of start, so a second start replaces the running service. A null process
// marks it as stopped already, which makes a further call, such as the destructor's, harmless.
void ReferenceService::stop()
{
    if (process == nullptr)
        return;
    if (pid > 0)
        ::kill (pid, SIGTERM);
    // Without a pid no signal was sent, and the child is killed once this wait runs out.
    if (! process->waitForExit (10000))
    {
        process->kill();
        process->waitForExit (5000);
    }
    process.reset();
    pid = 0;
    root = {};
    // Only after the process has ended, as it could still write into the folder.
    state.deleteRecursively();
}

bool ReferenceService::isRunning() const
{
    return process != nullptr && process->isRunning();
}

ReferenceService::Reply ReferenceService::fetch (const juce::String& path, const juce::StringArray& headers)
{
    return request ("GET", path, nullptr, headers);
}

ReferenceService::Reply ReferenceService::post (const juce::String& path, const juce::String& body,
                                                const juce::StringArray& headers)
{
    return request ("POST", path, &body, headers);
}

ReferenceService::Reply ReferenceService::request (const juce::String& method, const juce::String& path,
                                                   const juce::String* body, const juce::StringArray& headers)
{
    Reply reply;
    std::unique_ptr<CURL, CurlDeleter> curl (curl_easy_init());
    // The reply goes back with its defaults: transferOk false, status 0 and no error text.
    if (curl == nullptr || root.isEmpty())
        return reply;

    std::unique_ptr<curl_slist, CurlDeleter> headerList;
    // The append returns the head of the same list, so the pointer is released first: a reset
    // while still owning it would free the list just extended. The list must outlive the transfer,
    // because libcurl doesn't copy it.
    for (auto& line : headers)
        headerList.reset (curl_slist_append (headerList.release(), line.toRawUTF8()));

    juce::MemoryOutputStream received;
    char errorText[CURL_ERROR_SIZE] = {};
    const auto url = root + path;
    const auto caPath = ca.getFullPathName();
    auto* c = curl.get();
    curl_easy_setopt (c, CURLOPT_URL, url.toRawUTF8());
    curl_easy_setopt (c, CURLOPT_CAINFO, caPath.toRawUTF8());
    curl_easy_setopt (c, CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt (c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (c, CURLOPT_TIMEOUT_MS, (long) hangBoundMs); // only a hang: a busy machine answers late
    curl_easy_setopt (c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt (c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt (c, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt (c, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt (c, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt (c, CURLOPT_HTTPHEADER, headerList.get());
    // Setting the post fields is what makes libcurl send a POST, so a POST without a body, as
    // resetControl sends, still sets an empty text. The length comes from strlen: a body ends at
    // its first null byte.
    if (body != nullptr || method == "POST")
    {
        const auto* text = body != nullptr ? body->toRawUTF8() : "";
        curl_easy_setopt (c, CURLOPT_POSTFIELDSIZE, (long) std::strlen (text));
        curl_easy_setopt (c, CURLOPT_COPYPOSTFIELDS, text);
    }
    // GET is libcurl's default and the post fields above select POST; another method has to be
    // named.
    if (method != "GET" && method != "POST")
        curl_easy_setopt (c, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());

    const auto result = curl_easy_perform (c);
    long status = 0;
    curl_easy_getinfo (c, CURLINFO_RESPONSE_CODE, &status);
    // Tells only whether the transfer completed: a 503 that arrives whole is transferOk with
    // status 503, while a body cut short can leave status 200 with transferOk false. Callers need
    // to look at both.
    reply.transferOk = result == CURLE_OK;
    reply.status = (int) status;
    reply.body = received.toUTF8();
    if (! reply.transferOk)
        reply.error = juce::String (curl_easy_strerror (result)) + ": " + juce::String (errorText);
    return reply;
}

// Only a complete answer with status 200 is parsed. Anything else gives a void var, on which
// hasProperty is false and getProperty returns its default, so the callers need no error path of
// their own.
juce::var ReferenceService::control (const juce::String& method, const juce::String& what, const juce::var& body)
{
    const auto text = body.isVoid() ? juce::String() : juce::JSON::toString (body, true);
    const auto reply =
        request (method, "/_control/" + what, body.isVoid() ? nullptr : &text, { "Content-Type: application/json" });
    if (! reply.transferOk || reply.status != 200)
        return {};
    return juce::JSON::parse (reply.body);
}

bool ReferenceService::scriptFault (const juce::String& pathPattern, const juce::var& fault)
{
    return control ("POST", "faults", object ({ { "path", pathPattern }, { "fault", fault } })).hasProperty ("id");
}

bool ReferenceService::serveBody (const juce::String& pathPattern, const juce::String& body, int count)
{
    // Leaving out "count" is how a fault without a limit is asked for; a negative count does the
    // same.
    if (count <= 0)
        return scriptFault (pathPattern, object ({ { "body", body } }));
    return scriptFault (pathPattern, object ({ { "body", body }, { "count", count } }));
}

bool ReferenceService::resetControl()
{
    return control ("POST", "reset").getProperty ("ok", false);
}

bool ReferenceService::setFixture (const juce::String& name, const juce::var& value)
{
    return control ("POST", "fixture", object ({ { name.toRawUTF8(), value } })).hasProperty ("catalogue");
}

juce::var ReferenceService::requestLog (const juce::String& pathPattern)
{
    // Escaped as a parameter value, so that the pattern can't break up the query: "/images/" is
    // sent as "%2Fimages%2F".
    return control ("GET", pathPattern.isEmpty() ? "log" : "log?path=" + juce::URL::addEscapeChars (pathPattern, true));
}

juce::String ReferenceService::sessionCookie()
{
    return control ("POST", "session").getProperty ("cookie", {}).toString();
}

juce::var ReferenceService::crashUploads()
{
    return control ("GET", "crashes");
}
} // namespace TestSupport
