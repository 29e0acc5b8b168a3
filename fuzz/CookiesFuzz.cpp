// SPDX-License-Identifier: GPL-3.0-or-later
// The "set-cookie" value of a service reply: stored, turned into the cookie header, and read back from the file.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzSupport::setUpProcess();
    static Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", "http://127.0.0.1:9");
    login.storeCookies (juce::String::fromUTF8 ((const char*) data, (int) size));
    (void) login.getCookieHeader();
    login.loadState();
    (void) login.getCookieHeader();
    return 0;
}
