// SPDX-License-Identifier: GPL-3.0-or-later
// The sign-in reply of the account service: each input is read as the body of a sign-in reply (names, account
// files, error text), as a reply that arrived over the network would be.
#include "FuzzSupport.h"

#include "Core/Logging.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzSupport::setUpProcess();
    static Talvo::ServerLogin login (Talvo::applicationDataFolder(), "lumora", "https://127.0.0.1:9");

    login.handleServerResponse (juce::MemoryBlock (data, size));
    (void) login.getCookieHeader();
    Talvo::Logging::deleteInstance(); // the log keeps every line in memory: one input's lines at a time
    return 0;
}
