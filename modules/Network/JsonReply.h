// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

/** The one way in for JSON that arrives from the network (replies of the services, and the copies of them kept on
    disk): text nested deeper than maximumJsonDepth is refused before anything parses, copies, serialises or caches
    it, since all of those but the parser recurse once per level. */
namespace Talvo
{
/** True when the text nests deeper than maximumJsonDepth; then one line naming what was refused ("the catalogue",
    "the file list of ...") is logged. One pass without recursion, nothing parsed: for a reply that is kept as it
    came. Any thread. */
[[nodiscard]] bool isDeepJsonRefused (const char* text, size_t length, const juce::String& what);

/** Parses a reply after the depth check above. Text refused for its depth and text that is not JSON (strict: no
    comments) both give a discarded value, so a caller tests is_discarded() or the type it needs and handles either
    as it handles any unreadable reply. Never throws. Any thread. */
[[nodiscard]] nlohmann::json parseJsonReply (const char* text, size_t length, const juce::String& what);
[[nodiscard]] nlohmann::json parseJsonReply (const juce::MemoryBlock& body, const juce::String& what);
[[nodiscard]] nlohmann::json parseJsonReply (const juce::String& text, const juce::String& what);
} // namespace Talvo
