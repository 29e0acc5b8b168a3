// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/CurlInputStream.h"
#include "Core/DataUtilities.h"
#include "Core/Logging.h"
#include "Network/CurlCommon.h"
#include "Network/CurlManager.h"

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace Talvo
{
namespace
{
    // Sends one HTTP request through libcurl's multi interface and offers the reply's body as a
    // stream that the caller pulls. connect turns the settings into options, then steps the
    // transfer until body bytes, its end or an error appear; read and skip step it further when
    // the buffer is empty. libcurl's callbacks run inside those steps, under the lock, and fill
    // the buffer. One thread connects and reads, while another may abort: that marks the state and
    // ends the wait, and the reading thread frees the handles. Settings must be made before
    // connect, which applies them once.
    struct Upload
    {
        juce::String parameterName, filename, mimeType;
        juce::File file; // used when data is empty and the file is set
        juce::MemoryBlock data;
    };

    bool endsWithLineFeed (const juce::String& s)
    {
        return s.endsWithChar ('\n');
    }

    /** The scheme, host and port of an address, a relative one read against the base; empty when it cannot be
        read. Host names are compared as libcurl spells them, in lower case. */
    juce::String originOf (const juce::String& address, const juce::String& base = {})
    {
        // libcurl's own parser is used, so the comparison sees an address as the transfer will.
        // The smart pointer frees the handle on every return.
        std::unique_ptr<CURLU, decltype (&curl_url_cleanup)> parsed (curl_url(), &curl_url_cleanup);
        if (parsed == nullptr)
            return {};
        // Setting a second URL on the same handle resolves it against the first, so the base goes
        // in before the address: "/login" then takes the base's scheme, host and port.
        if (base.isNotEmpty() && curl_url_set (parsed.get(), CURLUPART_URL, base.toRawUTF8(), 0) != CURLUE_OK)
            return {};
        if (curl_url_set (parsed.get(), CURLUPART_URL, address.toRawUTF8(), 0) != CURLUE_OK)
            return {};

        juce::String origin;
        // CURLU_DEFAULT_PORT fills in the scheme's port when the address names none, so an https
        // address with ":443" and one without compare equal.
        for (const auto& [part, flags] : { std::pair { CURLUPART_SCHEME, 0u }, std::pair { CURLUPART_HOST, 0u },
                                           std::pair { CURLUPART_PORT, (unsigned) CURLU_DEFAULT_PORT } })
        {
            char* text = nullptr;
            if (curl_url_get (parsed.get(), part, &text, flags) != CURLUE_OK || text == nullptr)
                return {};
            // The separator keeps the parts from running together.
            origin << juce::String::fromUTF8 (text).toLowerCase() << "|";
            curl_free (text);
        }
        return origin;
    }

    /** The URL's parameters as "name=value&…", escaped as form fields are. */
    juce::String encodedParameters (const juce::URL& url)
    {
        juce::String result;
        const auto& names = url.getParameterNames();
        const auto& values = url.getParameterValues();
        for (int i = 0; i < names.size(); ++i)
        {
            if (i > 0)
                result << '&';
            result << juce::URL::addEscapeChars (names[i], true);
            // An empty value leaves out the "=": a = "1" and b = "" give "a=1&b".
            if (values[i].isNotEmpty())
                result << '=' << juce::URL::addEscapeChars (values[i], true);
        }
        return result;
    }

    /** Builds a POST body and appends its header lines: multipart/form-data when there are uploads (the URL's
        parameters become fields), otherwise the encoded parameters followed by the URL's post data. */
    void buildPostBody (const juce::URL& url, const std::vector<Upload>& uploads, juce::String& headers,
                        juce::MemoryBlock& body)
    {
        // Writes from the start of the block, replacing what it held. The block may be larger than
        // the text until the stream is flushed or destroyed.
        juce::MemoryOutputStream out (body, false);

        if (! uploads.empty())
        {
            // Random, so that the content is most unlikely to contain the same line.
            const auto boundary = juce::String::toHexString (Talvo::threadRandom().nextInt64());
            headers << "Content-Type: multipart/form-data; boundary=" << boundary << "\r\n";
            // No line break follows here: each part begins with one and ends with the next
            // boundary. The boundary that closes one part thus opens the next, and the final "--"
            // turns the last one into the end mark.
            out << "--" << boundary;

            const auto& names = url.getParameterNames();
            const auto& values = url.getParameterValues();
            for (int i = 0; i < names.size(); ++i)
                out << "\r\nContent-Disposition: form-data; name=\"" << names[i] << "\"\r\n\r\n"
                    << values[i] << "\r\n--" << boundary;

            for (const auto& u : uploads)
            {
                out << "\r\nContent-Disposition: form-data; name=\"" << u.parameterName << "\"; filename=\""
                    << u.filename << "\"\r\n";
                if (u.mimeType.isNotEmpty())
                    out << "Content-Type: " << u.mimeType << "\r\n";
                out << "Content-Transfer-Encoding: binary\r\n\r\n";
                // Data in memory wins over a file. With neither, the part is sent with empty
                // content.
                if (u.data.getSize() > 0 || u.file == juce::File())
                    out << u.data;
                else
                    out << u.file;
                out << "\r\n--" << boundary;
            }
            out << "--\r\n";
            return;
        }

        out << encodedParameters (url);
        out << url.getPostDataAsMemoryBlock();
        // A Content-Type given through withExtraHeaders is kept.
        if (! headers.containsIgnoreCase ("Content-Type"))
            headers << "Content-Type: application/x-www-form-urlencoded\r\n";
        // Trims the block to the bytes written; the length below would otherwise count spare room.
        out.flush();
        headers << "Content-length: " << (juce::int64) body.getSize() << "\r\n";
    }
} // namespace

//==============================================================================
class CurlInputStream::Pimpl
{
public:
    Pimpl (const juce::URL& u, bool usePost) : url (u), isPost (usePost), verb (usePost ? "POST" : "GET")
    {
        std::memset (errorBuffer, 0, sizeof (errorBuffer));
        // Taken before any handle is made, and held for as long as the handles exist.
        manager = CurlManager::getInstance();

        const juce::ScopedLock managerLock (manager->getLock());
        multi = curl_multi_init();
        if (multi != nullptr)
            easy = curl_easy_init();
        // This test covers both failures: without a multi handle the easy handle was never made
        // and is still null. After the cleanup that null makes connect return false.
        if (easy == nullptr || curl_multi_add_handle (multi, easy) != CURLM_OK)
        {
            cleanup();
            Logging::log ("curl initialization failed", 4);
        }
    }

    ~Pimpl() { cleanup(); }

    /** Frees the handles; only the reading thread (or the destructor) calls it. */
    void cleanup()
    {
        // The lock is re-entrant, so callers that already hold it may come here. The pointers are
        // set to null, which makes a second call harmless; the destructor relies on that after an
        // early cleanup.
        const juce::ScopedLock sl (lock);
        if (easy != nullptr)
        {
            // The easy handle leaves the multi handle before either is freed, as libcurl requires.
            curl_multi_remove_handle (multi, easy);
            curl_slist_free_all (headerList);
            headerList = nullptr;
            curl_easy_cleanup (easy);
            easy = nullptr;
        }
        if (multi != nullptr)
        {
            curl_multi_cleanup (multi);
            multi = nullptr;
        }
        // libcurl's global state must outlive every handle, so the reference goes last.
        manager.reset();
    }

    void abort()
    {
        const juce::ScopedLock sl (lock);
        abortRequested = true;
        // An earlier error is kept, as it is the real cause. Otherwise the abort itself becomes
        // the result, so hasFailed reports it.
        if (lastResult == 0)
            lastResult = lastCurlError = CURLE_ABORTED_BY_CALLBACK;
        // Unread bytes are dropped, so a read in progress finds nothing more and ends. The handles
        // stay: the reading thread may be waiting on them at this moment.
        unreadStart = 0;
        body.clear();
        if (multi != nullptr)
            curl_multi_wakeup (multi); // ends a wait in curl_multi_poll on the reading thread
    }

    bool setOptions()
    {
        // A POST carries its parameters in the body, a GET in the address.
        const auto address = isPost ? url.toString (false) : url.toString (true);

        // buildPostBody appends whole lines; without a line break here its first one would join
        // the caller's last.
        if (! endsWithLineFeed (requestHeaderText))
            requestHeaderText << "\r\n";
        if (isPost)
            buildPostBody (url, uploads, requestHeaderText, requestBody);
        if (! endsWithLineFeed (requestHeaderText))
            requestHeaderText << "\r\n";

        CURLcode rc = CURLE_OK;
        // After the first failure the remaining options are skipped and rc keeps that error, so a
        // single check at the end is enough.
        const auto set = [&] (CURLoption option, auto value)
        {
            if (rc == CURLE_OK)
                rc = curl_easy_setopt (easy, option, value);
        };

        // libcurl copies this string, so the local may go out of scope.
        set (CURLOPT_URL, address.toRawUTF8());
        set (CURLOPT_WRITEDATA, this);
        set (CURLOPT_WRITEFUNCTION, &Pimpl::writeCallback);
        // Keeps libcurl from using signals for its time-outs, which a program with several threads
        // cannot have.
        set (CURLOPT_NOSIGNAL, 1L);
        set (CURLOPT_MAXREDIRS, (long) redirectLimit);
        set (CURLOPT_USERAGENT, CurlCommon::defaultUserAgent());
        // A limit of 0 or less turns following off altogether.
        set (CURLOPT_FOLLOWLOCATION, redirectLimit > 0 ? 1L : 0L);
        if (rc == CURLE_OK)
            rc = CurlCommon::applyTrust (easy);
        set (CURLOPT_ERRORBUFFER, errorBuffer);
        set (CURLOPT_ACCEPT_ENCODING, "");
        set (CURLOPT_HTTP_VERSION, (long) CURL_HTTP_VERSION_1_1);
        if (bodyLimit > 0)
            set (CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) bodyLimit); // an announced length past it fails at once

        if (isPost)
        {
            // libcurl pulls the body through readCallback and can rewind it through seekCallback
            // when it has to send it again. connect sets uploadBody before the first step, so the
            // callbacks find it.
            set (CURLOPT_READDATA, this);
            set (CURLOPT_READFUNCTION, &Pimpl::readCallback);
            set (CURLOPT_SEEKDATA, this);
            set (CURLOPT_SEEKFUNCTION, &Pimpl::seekCallback);
            set (CURLOPT_POST, 1L);
            set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) requestBody.getSize());
        }

        // Replaces only the method word in the request; whether a body is sent still depends on
        // isPost.
        if (verb != (isPost ? "POST" : "GET"))
            set (CURLOPT_CUSTOMREQUEST, verb.toRawUTF8());

        set (CURLOPT_HEADERDATA, this);
        set (CURLOPT_HEADERFUNCTION, &Pimpl::headerCallback);

        if (timeoutMs >= 0)
        {
            // Whole seconds, rounded up so that a short time-out does not become 0: 1 ms gives 1
            // s, 1500 ms gives 2 s. 0 means 5 s; a negative value leaves libcurl's own defaults
            // and sets no stall limit either.
            set (CURLOPT_CONNECTTIMEOUT, timeoutMs == 0 ? 5L : (long) ((timeoutMs + 999) / 1000));
            set (CURLOPT_LOW_SPEED_LIMIT, 100L);
            // There is no limit on the total time; instead a transfer that stays below 100 bytes a
            // second for 10 seconds is ended.
            set (CURLOPT_LOW_SPEED_TIME, 10L);
        }

        // Only the error number is recorded; lastResult stays 0. A caller therefore has to look at
        // connect's result as well as at hasFailed.
        if (rc != CURLE_OK)
            lastCurlError = (int) rc;
        return rc == CURLE_OK;
    }

    bool connect (std::function<bool (int, int)> progress)
    {
        {
            const juce::ScopedLock sl (lock);
            // An abort made before connect is honoured: nothing is sent.
            if (easy == nullptr || abortRequested)
                return false;

            if (! setOptions() || ! installHeaderList())
            {
                // With the handles gone, later reads see an ended transfer instead of stepping a
                // half-configured one.
                cleanup();
                return false;
            }
        }

        uploadProgress = std::move (progress);
        if (isPost)
        {
            uploadBody = &requestBody;
            uploadPosition = 0;
        }

        // No position is -1, so the first step reports progress even when nothing has been sent
        // yet.
        juce::int64 lastReported = -1;
        for (;;)
        {
            {
                const juce::ScopedLock sl (lock);
                // Body bytes mean the headers are complete, so the status and length can be read
                // now while the rest of the body is still to come. A failed transfer ends the loop
                // here too and can still return true; hasFailed tells the two apart.
                if (finished || lastResult != 0 || unreadBytes() > 0)
                {
                    if (easy != nullptr)
                        readResponseInfo();
                    // An abort from another thread can land between two steps, before the reader has let go of
                    // the handle: it is no connection either.
                    return easy != nullptr && ! abortRequested;
                }
                if (easy == nullptr)
                    return false;
            }

            singleStep();

            if (isPost && uploadProgress && uploadPosition != lastReported)
            {
                lastReported = uploadPosition;
                // Called without the lock, so a slow listener does not hold up an abort. Returning
                // false gives up the request.
                if (! uploadProgress ((int) uploadPosition, (int) requestBody.getSize()))
                {
                    cleanup();
                    return false;
                }
            }
        }
    }

    bool installHeaderList()
    {
        if (requestHeaderText.isEmpty())
            return true;

        auto lines = juce::StringArray::fromLines (requestHeaderText);
        for (const auto& line : lines)
        {
            // On failure libcurl leaves the old list as it was. The member is replaced only after
            // success, so cleanup can still free the old one.
            auto* appended = curl_slist_append (headerList, line.toRawUTF8());
            if (appended == nullptr)
                return false;
            headerList = appended;
        }
        // The handle keeps a pointer to the list rather than a copy, so the list stays a member
        // until cleanup.
        const auto rc = curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList);
        if (rc != CURLE_OK)
            lastCurlError = (int) rc;
        return rc == CURLE_OK;
    }

    void readResponseInfo()
    {
        long code = 0;
        if (const auto rc = curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code); rc == CURLE_OK)
            status = (int) code;
        else
            lastCurlError = (int) rc;

        contentLength = -1;
        // For an encoded body the announced length counts the bytes on the wire, not the decoded
        // ones a reader gets, so the length stays -1, unknown.
        if (! parseHttpHeaders (responseHeaderText).containsKey ("content-encoding"))
        {
            curl_off_t length = -1;
            if (const auto rc = curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length); rc == CURLE_OK)
                contentLength = (juce::int64) length;
            else
                lastCurlError = (int) rc;
        }
    }

    /** Waits for the sockets (or an abort), then lets libcurl move data. */
    void singleStep()
    {
        CURLM* m = nullptr;
        {
            const juce::ScopedLock sl (lock);
            // Once a result is known there is nothing to wait for; the caller's loop sees it on
            // its next check.
            if (lastResult != 0 || multi == nullptr)
                return;
            m = multi;
        }

        // Only this thread frees the multi handle, so it stays valid while we wait without the lock.
        int descriptors = 0;
        // The 5000 ms are only an upper bound: traffic or a wake-up ends the wait sooner, and the
        // callers simply step again. The lock is not held here, or abort could not get in.
        const auto polled = curl_multi_poll (m, nullptr, 0, 5000, &descriptors);

        const juce::ScopedLock sl (lock);
        // abort only sets the flag; the handles are freed here, on the thread that uses them.
        if (abortRequested)
        {
            cleanup();
            return;
        }
        if (polled != CURLM_OK)
        {
            // This is a code of the multi interface, unlike the transfer results stored below;
            // readers of lastResult after this point test only whether it is 0.
            lastResult = (int) polled;
            return;
        }

        int running = 0;
        auto rc = curl_multi_perform (multi, &running);
        // This code asks for another call at once, without waiting on the sockets.
        while (rc == CURLM_CALL_MULTI_PERFORM)
        {
            lastCurlError = (int) rc;
            rc = curl_multi_perform (multi, &running);
        }
        if (rc != CURLM_OK)
            lastCurlError = (int) rc;
        lastResult = (int) rc;
        // While the transfer runs, its callbacks have stored what arrived, and the caller decides
        // whether to step again.
        if (lastResult != 0 || running > 0)
            return;

        int queued = 0;
        // curl_multi_perform reports success even when the transfer itself failed; the transfer's
        // own result is found only in this message queue.
        while (easy != nullptr)
        {
            auto* message = curl_multi_info_read (multi, &queued);
            if (message == nullptr)
                break;
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            {
                lastResult = (int) message->data.result;
                if (lastResult != 0)
                    lastCurlError = lastResult;
                // libcurl gives this code when the announced length is over the limit.
                // writeCallback never saw a byte then, so the reason is recorded here.
                if (lastResult == CURLE_FILESIZE_EXCEEDED && ! bodyTooLarge)
                    refuseOversizedBody();
                break;
            }
        }
        // Set after a failure too: it means that the transfer is over, not that it went well.
        finished = true;
    }

    /** True when no more data can arrive; call under the lock. */
    bool transferEnded() const { return finished || easy == nullptr || lastResult != 0; }

    // Call under the lock. unreadStart never exceeds the buffer's size, so the subtraction cannot
    // wrap; whatever clears the buffer must reset unreadStart as well.
    size_t unreadBytes() const { return body.size() - unreadStart; }

    int read (char* destination, int wanted)
    {
        int copied = 0;
        // Blocks until all the wanted bytes are there; a smaller result means the end, an error or
        // an abort.
        while (copied < wanted)
        {
            {
                const juce::ScopedLock sl (lock);
                // The buffer is emptied before the end is tested, so bytes that came with the last
                // step are still delivered.
                if (unreadBytes() > 0)
                {
                    const auto n = (int) std::min ((size_t) (wanted - copied), unreadBytes());
                    std::memcpy (destination + copied, body.data() + unreadStart, (size_t) n);
                    consume ((size_t) n);
                    copied += n;
                    continue;
                }
                if (transferEnded())
                    break;
                // What arrives in the next step belongs to the reader; a count left here would
                // make writeCallback drop it.
                bytesToSkip = 0;
            }
            singleStep();
        }
        return copied;
    }

    bool skip (juce::int64 distance)
    {
        while (distance > 0)
        {
            {
                const juce::ScopedLock sl (lock);
                if (unreadBytes() > 0)
                {
                    const auto n = (size_t) std::min ((juce::int64) unreadBytes(), distance);
                    consume (n);
                    distance -= (juce::int64) n;
                    continue;
                }
                // The body ended before the target; position stays at the last byte that was
                // passed.
                if (transferEnded())
                    return false;
                // Lets writeCallback discard these bytes as they arrive, so a long skip does not
                // fill the buffer.
                bytesToSkip = distance;
            }

            singleStep();

            const juce::ScopedLock sl (lock);
            // With 100 to skip and 30 arriving, bytesToSkip falls to 70: position moves by 30 and
            // 70 remain. With 150 arriving it falls to 0, position moves by 100 and the other 50
            // wait in the buffer.
            const auto skipped = distance - bytesToSkip;
            position += skipped;
            distance = bytesToSkip;
            bytesToSkip = 0;
        }
        return true;
    }

    /** Drops bytes from the front; the buffer is compacted only now and then, never on every read. */
    void consume (size_t n)
    {
        unreadStart += n;
        position += (juce::int64) n;
        if (unreadStart == body.size())
        {
            body.clear();
            unreadStart = 0;
        }
        else if (unreadStart > (1u << 20) && unreadStart > body.size() / 2)
        {
            // Past 1 MiB and half of the buffer, the move copies fewer bytes than it frees: with
            // 1.6 of 3 MiB read, 1.4 MiB are moved.
            body.erase (body.begin(), body.begin() + (std::ptrdiff_t) unreadStart);
            unreadStart = 0;
        }
    }

    juce::String takeErrorText()
    {
        const juce::ScopedLock sl (lock);
        // The stream's own refusals come first, because libcurl would describe them only as a
        // callback that failed.
        auto text = bodyTooLarge ? "The reply is larger than " + juce::String (bodyLimit) + " bytes"
                    : redirectRefused
                        ? juce::String ("The reply redirected the request to another host")
                        : juce::String::fromUTF8 (errorBuffer, (int) strnlen (errorBuffer, sizeof (errorBuffer)));
        // The text is handed out once; the error number and the two refusal flags stay, so a
        // second call still shows those.
        std::memset (errorBuffer, 0, sizeof (errorBuffer));
        if (lastCurlError > 0)
            text << " [" << lastCurlError << "]";
        return text;
    }

    //==========================================================================
    static size_t writeCallback (char* data, size_t size, size_t count, void* context)
    {
        auto& self = *static_cast<Pimpl*> (context);
        // Taking fewer bytes than offered makes libcurl fail the transfer, so 0 stops it.
        if (self.easy == nullptr || self.lastResult != 0)
            return 0;

        const auto n = size * count;
        // Counts skipped bytes as well as kept ones. With a limit of 1000 and 900 received, a
        // piece of 200 is refused whole; a body of exactly 1000 passes. This also catches replies
        // that announce no length.
        if (self.bodyLimit > 0 && self.bodyReceived + (juce::int64) n > self.bodyLimit)
        {
            self.refuseOversizedBody();
            return 0; // libcurl ends the transfer with a write error
        }
        self.bodyReceived += (juce::int64) n;

        // With 300 to skip and a piece of 1000, the first 300 are dropped and 700 stored. The
        // whole piece is still reported as taken, since libcurl would treat a smaller number as an
        // error.
        auto skipped = (size_t) std::min ((juce::int64) n, self.bytesToSkip);
        self.bytesToSkip -= (juce::int64) skipped;
        self.body.insert (self.body.end(), data + skipped, data + n);
        return n;
    }

    void refuseOversizedBody()
    {
        bodyTooLarge = true;
        // The query is cut off, as it may hold values that do not belong in a log.
        Logging::log ("Refused a reply larger than " + juce::String (bodyLimit)
                          + " bytes: " + url.toString (false).upToFirstOccurrenceOf ("?", false, false),
                      4);
    }

    static size_t headerCallback (char* data, size_t size, size_t count, void* context)
    {
        auto& self = *static_cast<Pimpl*> (context);
        if (self.easy == nullptr || self.lastResult != 0)
            return 0;

        const auto n = size * count;
        // Header bytes come from the server as they are: only valid UTF-8 is read as such (JUCE reads past the
        // end of a truncated sequence); anything else is taken byte by byte as Latin-1.
        juce::String piece;
        if (juce::CharPointer_UTF8::isValidString (data, (int) n))
            piece = juce::String::fromUTF8 (data, (int) n);
        else
            for (size_t i = 0; i < n; ++i)
                piece += (juce::juce_wchar) (unsigned char) data[i];
        // libcurl passes one header line per call. A line such as "HTTP/1.1 302 Found" opens a
        // response and yields 302; the test for a colon keeps ordinary header fields out of this
        // branch.
        if (! piece.containsChar (':') && piece.startsWithIgnoreCase ("HTTP/"))
        {
            self.responseHeaderText.clear(); // a new response follows a redirect
            self.responseStatus = piece.fromFirstOccurrenceOf (" ", false, false).getIntValue();
        }
        else
        {
            // The status line comes before the fields, so responseStatus belongs to the same
            // response as this Location. 307 / 100 is 3, like every redirect. A GET has no body to
            // protect and is not checked here.
            if (self.isPost && self.redirectLimit > 0 && self.responseStatus / 100 == 3
                && piece.startsWithIgnoreCase ("location:")
                && ! self.staysInOrigin (piece.fromFirstOccurrenceOf (":", false, false).trim()))
                return 0; // libcurl ends the transfer before it follows
            self.responseHeaderText << piece;
        }
        return n;
    }

    /** A POST carries what only its own service may read (a password, a crash dump): libcurl would send the body
        again after a 307 or 308, so it follows a redirect only within the request's scheme, host and port. */
    bool staysInOrigin (const juce::String& location)
    {
        const auto address = url.toString (false);
        // Two addresses that cannot be read both give an empty origin and would compare equal,
        // hence the last test.
        if (originOf (location, address) == originOf (address) && originOf (address).isNotEmpty())
            return true;

        // Makes takeErrorText name the redirect as the cause.
        redirectRefused = true;
        Logging::log ("Refused a redirect to another host: " + address.upToFirstOccurrenceOf ("?", false, false)
                          + " -> " + location.upToFirstOccurrenceOf ("?", false, false),
                      4);
        return false;
    }

    static size_t readCallback (char* destination, size_t size, size_t count, void* context)
    {
        auto& self = *static_cast<Pimpl*> (context);
        if (self.uploadBody == nullptr || self.easy == nullptr || self.lastResult != 0)
            return 0;

        const auto remaining = (juce::int64) self.uploadBody->getSize() - self.uploadPosition;
        // Hands over no more than libcurl's buffer holds: 70,000 bytes in pieces of 65,536 go out
        // as 65,536, then 4,464, and 0 after that, which marks the end.
        const auto n = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) (size * count), remaining);
        std::memcpy (destination, static_cast<const char*> (self.uploadBody->getData()) + self.uploadPosition, n);
        self.uploadPosition += (juce::int64) n;
        return n;
    }

    static int seekCallback (void* context, curl_off_t offset, int origin)
    {
        auto& self = *static_cast<Pimpl*> (context);
        const auto size = self.uploadBody != nullptr ? (juce::int64) self.uploadBody->getSize() : 0;
        const auto base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? self.uploadPosition : size;
        const auto target = base + (juce::int64) offset;
        // The end itself is a valid target; anything outside the body is refused and the position
        // stays as it was.
        if (target < 0 || target > size)
            return CURL_SEEKFUNC_FAIL;
        // readCallback goes on from here, so a rewind to 0 sends the whole body again.
        self.uploadPosition = target;
        return CURL_SEEKFUNC_OK;
    }

    //==========================================================================
    const juce::URL url;
    std::shared_ptr<CurlManager> manager;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    // 0 while all is well. Any other value ends the transfer for readers and callbacks alike.
    int lastResult = 0;
    char errorBuffer[CURL_ERROR_SIZE];
    // Only for the error text: it can be set without ending the transfer, for instance when the
    // response's details cannot be read.
    int lastCurlError = 0;
    int timeoutMs = 0;
    int redirectLimit = 5;
    // A limit of 0 or less means none.
    juce::int64 bodyLimit = defaultBodyLimit, bodyReceived = 0;
    bool bodyTooLarge = false;
    bool redirectRefused = false;
    int responseStatus = 0; // of the response whose headers arrive
    const bool isPost;
    juce::String verb;
    juce::int64 contentLength = -1;
    // Counts bytes read or skipped, not bytes received.
    juce::int64 position = 0;
    std::vector<char> body; // received bytes; the unread ones start at unreadStart
    size_t unreadStart = 0;
    // Must stay unchanged during the transfer, since readCallback copies straight out of it.
    juce::MemoryBlock requestBody;
    juce::String responseHeaderText, requestHeaderText;
    // -1 until connect has read the response's details.
    int status = -1;
    bool finished = false;
    juce::int64 bytesToSkip = 0;
    const juce::MemoryBlock* uploadBody = nullptr;
    juce::int64 uploadPosition = 0;
    std::function<bool (int, int)> uploadProgress;
    std::vector<Upload> uploads;
    // Never reset: an aborted stream cannot be used again.
    bool abortRequested = false;
    // Guards what the reading thread shares with abort and the getters. It must not be held while
    // waiting for the network.
    juce::CriticalSection lock;
};

//==============================================================================
CurlInputStream::CurlInputStream (const juce::URL& url, bool usePost) : pimpl (std::make_unique<Pimpl> (url, usePost))
{
}

// Defined here because deleting the Pimpl needs its complete type, which only this source knows.
CurlInputStream::~CurlInputStream() = default;

CurlInputStream& CurlInputStream::withExtraHeaders (const juce::String& headerLines)
{
    auto& text = pimpl->requestHeaderText;
    // Each block is closed with a line break, so headers added by several calls do not run
    // together.
    if (text.isNotEmpty() && ! endsWithLineFeed (text))
        text << "\r\n";
    text << headerLines;
    if (text.isNotEmpty() && ! endsWithLineFeed (text))
        text << "\r\n";
    return *this;
}

CurlInputStream& CurlInputStream::withConnectionTimeout (int milliseconds)
{
    pimpl->timeoutMs = milliseconds;
    return *this;
}

CurlInputStream& CurlInputStream::withBodyLimit (juce::int64 maximumBytes)
{
    pimpl->bodyLimit = maximumBytes;
    return *this;
}

CurlInputStream& CurlInputStream::withNumRedirectsToFollow (int count)
{
    pimpl->redirectLimit = count;
    return *this;
}

CurlInputStream& CurlInputStream::withCustomRequestCommand (const juce::String& verb)
{
    // An empty verb keeps the GET or POST chosen at construction.
    if (verb.isNotEmpty())
        pimpl->verb = verb;
    return *this;
}

CurlInputStream& CurlInputStream::withFileToUpload (const juce::String& parameterName, const juce::File& file,
                                                    const juce::String& mimeType)
{
    // Only the file's path is stored. Its content is read into memory by connect, so the file must
    // exist until then; uploads are sent only with a POST.
    pimpl->uploads.push_back ({ parameterName, file.getFileName(), mimeType, file, {} });
    return *this;
}

CurlInputStream& CurlInputStream::withDataToUpload (const juce::String& parameterName, const juce::String& filename,
                                                    const juce::MemoryBlock& data, const juce::String& mimeType)
{
    // Copies the data now, so the caller's block may change or go away afterwards.
    pimpl->uploads.push_back ({ parameterName, filename, mimeType, {}, data });
    return *this;
}

bool CurlInputStream::connect (Listener* listener)
{
    // The request is sent once. Later calls only tell whether it is still in good order.
    if (connected)
    {
        const juce::ScopedLock sl (pimpl->lock);
        return pimpl->easy != nullptr && pimpl->lastResult == 0;
    }

    // Set before the attempt and kept when it fails, so a later read does not send the request
    // again.
    connected = true;
    return pimpl->connect ([this, listener] (int sent, int total)
                           { return listener == nullptr || listener->postDataSendProgress (*this, sent, total); });
}

void CurlInputStream::abort()
{
    pimpl->abort();
}

int CurlInputStream::getStatusCode() const
{
    const juce::ScopedLock sl (pimpl->lock);
    return pimpl->status;
}

juce::String CurlInputStream::getResponseHeaderText() const
{
    const juce::ScopedLock sl (pimpl->lock);
    return pimpl->responseHeaderText;
}

juce::StringPairArray CurlInputStream::getResponseHeaders() const
{
    return parseHttpHeaders (getResponseHeaderText());
}

juce::String CurlInputStream::getErrorText()
{
    return pimpl->takeErrorText();
}

bool CurlInputStream::hasFailed() const
{
    const juce::ScopedLock sl (pimpl->lock);
    return pimpl->lastResult != 0;
}

juce::int64 CurlInputStream::getTotalLength()
{
    if (! connected)
        connect();
    return pimpl->contentLength;
}

bool CurlInputStream::isExhausted()
{
    const juce::ScopedLock sl (pimpl->lock);
    // A finished transfer is not exhausted while buffered bytes remain.
    return pimpl->unreadBytes() == 0 && pimpl->transferEnded();
}

int CurlInputStream::read (void* destination, int maxBytes)
{
    if (! connected)
        connect();
    return maxBytes > 0 ? pimpl->read (static_cast<char*> (destination), maxBytes) : 0;
}

juce::int64 CurlInputStream::getPosition()
{
    const juce::ScopedLock sl (pimpl->lock);
    return pimpl->position;
}

bool CurlInputStream::setPosition (juce::int64 newPosition)
{
    if (! connected) // a skip on a request that was never sent would step an easy handle without options
        connect();
    const auto distance = newPosition - getPosition();
    // Bytes already read are gone from the buffer, so the stream cannot go back.
    if (distance < 0)
        return false;
    return distance == 0 || pimpl->skip (distance);
}

//==============================================================================
juce::StringPairArray parseHttpHeaders (const juce::String& headerText)
{
    // Keys are compared without regard to case, as header names are.
    juce::StringPairArray headers (true);
    for (const auto& line : juce::StringArray::fromLines (headerText))
    {
        if (line.isEmpty())
            continue;

        // A line without ": ", such as the status line, becomes a key with an empty value.
        const auto key = line.upToFirstOccurrenceOf (": ", false, false);
        const auto value = line.fromFirstOccurrenceOf (": ", false, false);
        const auto previous = headers[key];
        // Repeated headers are joined: values "a" and "b" under one name give "a,b".
        headers.set (key, previous.isEmpty() ? value : previous + "," + value);
    }
    return headers;
}

namespace
{
    // Lets a plain function pointer with its context serve as a Listener; returning false stops
    // the upload.
    struct ProgressCallbackCaller : public CurlInputStream::Listener
    {
        ProgressCallbackCaller (bool (*f) (void*, int, int), void* c) : callback (f), context (c) {}
        bool postDataSendProgress (CurlInputStream&, int sent, int total) override
        {
            return callback (context, sent, total);
        }
        bool (*const callback) (void*, int, int);
        void* const context;
    };
} // namespace

std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url, bool usePostCommand,
                                                      bool (*progressCallback) (void*, int, int), void* context,
                                                      const juce::String& extraHeaders, int timeOutMs,
                                                      juce::StringPairArray* responseHeaders, int* statusCode,
                                                      int numRedirectsToFollow, const juce::String& verb)
{
    // A local file is opened directly: the other settings do not apply, and the status and headers
    // are not filled in.
    if (url.isLocalFile())
        return url.getLocalFile().createInputStream();

    auto stream = std::make_unique<CurlInputStream> (url, usePostCommand);
    // Has to live only until connect returns, since progress is reported from within connect
    // alone.
    std::unique_ptr<ProgressCallbackCaller> caller;
    if (progressCallback != nullptr)
        caller = std::make_unique<ProgressCallbackCaller> (progressCallback, context);

    if (extraHeaders.isNotEmpty())
        stream->withExtraHeaders (extraHeaders);
    if (timeOutMs != 0)
        stream->withConnectionTimeout (timeOutMs);
    stream->withCustomRequestCommand (verb);
    stream->withNumRedirectsToFollow (numRedirectsToFollow);

    const bool ok = stream->connect (caller.get());

    // Filled in before the failure check, so a caller that gets no stream can still learn what the
    // server answered.
    if (statusCode != nullptr)
        *statusCode = stream->getStatusCode();
    if (responseHeaders != nullptr)
        *responseHeaders = stream->getResponseHeaders();

    // connect can return true for a transfer that has already failed, so both are checked. An HTTP
    // error status is not a failure here: its body is returned as a stream.
    if (! ok || stream->hasFailed())
        return nullptr;
    return stream;
}

bool readEntireBinaryStream (const juce::URL& url, juce::MemoryBlock& destination, bool usePostCommand,
                             juce::StringPairArray* responseHeaders)
{
    auto stream = createInputStream (url, usePostCommand, nullptr, nullptr, {}, 0, responseHeaders, nullptr, 5, {});
    if (stream == nullptr)
        return false;
    stream->readIntoMemoryBlock (destination);
    return true;
}

juce::String readEntireTextStream (const juce::URL& url, bool usePostCommand)
{
    auto stream = createInputStream (url, usePostCommand, nullptr, nullptr, {}, 0, nullptr, nullptr, 5, {});
    // A failed request and an empty reply both give an empty string.
    return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
}
} // namespace Talvo
