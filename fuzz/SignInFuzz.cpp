// SPDX-License-Identifier: GPL-3.0-or-later
// The sign-in reply of the account service: a loopback server hands each input out as the body of a 200 reply
// to a sign-in, which the sign-in state reads (names, account files, error text) as it would the service's.
#include "FuzzSupport.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <string>

namespace
{
/** Answers every connection with a 200 reply carrying the current body, then closes it. */
class ReplyServer : private juce::Thread
{
public:
    ReplyServer() : juce::Thread ("fuzz reply server")
    {
        listener.createListener (0, "127.0.0.1");
        startThread();
    }

    ~ReplyServer() override
    {
        signalThreadShouldExit();
        listener.close();
        stopThread (5000);
    }

    int getPort() const { return listener.getBoundPort(); }

    void setBody (const uint8_t* data, size_t size)
    {
        const std::lock_guard<std::mutex> guard (lock);
        body.assign (reinterpret_cast<const char*> (data), size);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());
            if (client == nullptr)
                continue;

            // The request has no body (a sign-in with the stored state is a GET): read up to its blank line.
            std::string request;
            char buffer[4096];
            while (request.find ("\r\n\r\n") == std::string::npos)
            {
                const auto n = client->read (buffer, sizeof (buffer), false);
                if (n <= 0)
                    break;
                request.append (buffer, (size_t) n);
            }

            std::string reply;
            {
                const std::lock_guard<std::mutex> guard (lock);
                reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                        + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
            }
            client->write (reply.data(), (int) reply.size());
        }
    }

    juce::StreamingSocket listener;
    std::mutex lock;
    std::string body;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzSupport::setUpProcess();
    static ReplyServer server;
    static Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora",
                                     "http://127.0.0.1:" + juce::String (server.getPort()));
    server.setBody (data, size);

    auto done = false;
    login.loginWithCredentials ({}, {}, {}, [&done] (Talvo::DownloadManager::DownloadResult) { done = true; });
    while (! done)
        FuzzSupport::dispatchMessages();
    (void) login.getCookieHeader();
    return 0;
}
