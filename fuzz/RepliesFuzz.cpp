// SPDX-License-Identifier: GPL-3.0-or-later
// The small replies read without a product manager: the crash-report service's answer to an upload and the
// self-update offer. Each input is read as both.
#include "FuzzSupport.h"

#include "Core/Logging.h"
#include "Network/CrashReporter.h"
#include "products/update/AutoUpdater.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzSupport::setUpProcess();
    const std::string_view text (reinterpret_cast<const char*> (data), size);

    (void) Talvo::CrashReporter::isSuccessReply (text);

    juce::String version;
    const auto offered = AutoUpdater::parseUpdateResponse (juce::String::fromUTF8 (text.data(), (int) text.size()),
                                                           [&version] (const juce::String& v) { version = v; });
    (void) offered.toString (true);
    Talvo::Logging::deleteInstance(); // the log keeps every line in memory: one input's lines at a time
    return 0;
}
