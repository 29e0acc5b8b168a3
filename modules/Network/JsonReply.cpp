// SPDX-License-Identifier: GPL-3.0-or-later
#include "Network/JsonReply.h"

#include "Core/DataUtilities.h"
#include "Core/Logging.h"

namespace Talvo
{
bool isDeepJsonRefused (const char* text, size_t length, const juce::String& what)
{
    if (! isJsonNestedDeeperThan (text, length))
        return false;

    Logging::log (
        "Refused " + what + ": JSON nested too deeply (more than " + juce::String (maximumJsonDepth) + " levels)", 4);
    return true;
}

nlohmann::json parseJsonReply (const char* text, size_t length, const juce::String& what)
{
    if (length == 0 || isDeepJsonRefused (text, length, what))
        return nlohmann::json (nlohmann::json::value_t::discarded);

    // The parser itself keeps its own stack rather than recursing, so only the depth check must come first.
    return nlohmann::json::parse (text, text + length, nullptr, false);
}

nlohmann::json parseJsonReply (const juce::MemoryBlock& body, const juce::String& what)
{
    return parseJsonReply (static_cast<const char*> (body.getData()), body.getSize(), what);
}

nlohmann::json parseJsonReply (const juce::String& text, const juce::String& what)
{
    return parseJsonReply (text.toRawUTF8(), text.getNumBytesAsUTF8(), what);
}
} // namespace Talvo
