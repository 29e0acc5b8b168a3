// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Talvo
{
/** The most a body held in memory may hold when its use sets no other ceiling: JSON replies and icons are far
    smaller, and a reply that never ends must not grow the process until it is killed. */
inline constexpr juce::int64 defaultBodyLimit = 8 << 20;

/** An input stream over one HTTP(S) request. The request starts on the first read, length query or connect();
    the reading thread then drives the transfer. Only https is reached, redirects included (5 followed by default);
    a POST, which carries what only its own service may read (a password, a crash dump), follows a redirect only to
    the same scheme, host and port, and fails otherwise. The body stops at its ceiling (withBodyLimit). HTTP/1.1 is
   used, every content encoding is accepted and the server is verified (CurlManager's trust setting).

    One thread reads; abort() may be called from any other thread and wakes the reader at once. */
class CurlInputStream : public juce::InputStream
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** Called while a POST body is sent; false cancels the request. */
        virtual bool postDataSendProgress (CurlInputStream&, int bytesSent, int totalBytes) = 0;
    };

    CurlInputStream (const juce::URL& url, bool usePost);
    ~CurlInputStream() override;

    /** Adds request header lines ("Name: value", several separated by line breaks). Before the request starts. */
    CurlInputStream& withExtraHeaders (const juce::String& headerLines);

    /** The connect time-out: 0 means 5 seconds, a negative value sets none (and no low-speed abort). */
    CurlInputStream& withConnectionTimeout (int milliseconds);

    /** The most body bytes the request accepts (defaultBodyLimit at first); past it, or when a larger length is
        announced, the transfer fails with an error text. 0 or less sets no ceiling, for a body that streams
        elsewhere. Before the request starts. */
    CurlInputStream& withBodyLimit (juce::int64 maximumBytes);

    /** How many redirects to follow; 0 follows none. */
    CurlInputStream& withNumRedirectsToFollow (int count);

    /** Replaces the method ("GET" or "POST" by default), such as "DELETE". */
    CurlInputStream& withCustomRequestCommand (const juce::String& verb);

    /** Adds a file part to a POST, which then goes as multipart/form-data with the URL's parameters as fields. */
    CurlInputStream& withFileToUpload (const juce::String& parameterName, const juce::File& file,
                                       const juce::String& mimeType);
    CurlInputStream& withDataToUpload (const juce::String& parameterName, const juce::String& filename,
                                       const juce::MemoryBlock& data, const juce::String& mimeType);

    /** Sends the request and waits for the first body bytes or the end. The first call does the work; later
        calls only tell whether the request is still alive. */
    bool connect (Listener* listener = nullptr);

    /** Stops the transfer from any thread; the reader sees the end of the data at once. */
    void abort();

    /** The HTTP status (-1 before a response, 0 when none was received). */
    int getStatusCode() const;

    /** The final response's header lines as received. */
    juce::String getResponseHeaderText() const;
    juce::StringPairArray getResponseHeaders() const;

    /** libcurl's error text with " [code]", or "" after a success; reading it clears it. */
    juce::String getErrorText();

    /** True when the transfer failed or was aborted (not for HTTP error statuses). */
    bool hasFailed() const;

    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destination, int maxBytes) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    class Pimpl;

private:
    std::unique_ptr<Pimpl> pimpl;
    bool connected = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurlInputStream)
};

/** Splits header lines into a case-insensitive map; a repeated key gets its values joined by ",". */
juce::StringPairArray parseHttpHeaders (const juce::String& headerText);

/** Opens a URL with every request setting in one call; "file" URLs open as file streams. Returns null when the
    request failed (HTTP error statuses still return the stream with the error body). The status and headers
    are filled in either case. The progress callback is only called while a POST body is sent. */
std::unique_ptr<juce::InputStream> createInputStream (const juce::URL& url, bool usePostCommand,
                                                      bool (*progressCallback) (void* context, int sent, int total),
                                                      void* context, const juce::String& extraHeaders, int timeOutMs,
                                                      juce::StringPairArray* responseHeaders, int* statusCode,
                                                      int numRedirectsToFollow, const juce::String& verb);

/** Reads a whole URL into memory; false when no stream could be opened. The HTTP status is not checked. */
bool readEntireBinaryStream (const juce::URL& url, juce::MemoryBlock& destination, bool usePostCommand = false,
                             juce::StringPairArray* responseHeaders = nullptr);

/** Reads a whole URL as text; "" when no stream could be opened. */
juce::String readEntireTextStream (const juce::URL& url, bool usePostCommand = false);
} // namespace Talvo
