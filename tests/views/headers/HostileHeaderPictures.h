// SPDX-License-Identifier: GPL-3.0-or-later
// SVG pictures a hostile service could send as a family's header picture or a product's icon, each in the header's
// own proportions (512 x 138): clip paths that clip themselves, named in the spellings JUCE's reader accepts beside
// url(#c); a dashed line of ten million dashes; coordinates far beyond any screen; a long text drawn 400 times. And
// a sound one, which is drawn.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace HostileHeaderPictures
{
/** An SVG document of the header picture's size around the body. */
inline juce::String document (const juce::String& body)
{
    return R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )~"
           R"~(width="512" height="138" viewBox="0 0 512 138">)~"
           + body + "</svg>";
}

/** A clip path holding a group clipped by the clip path itself, and a red rectangle clipped by it: the clip named
    by `reference` in the attribute (or style property) the text makes of it. JUCE's reader follows the group's
    clip again each time it builds the clip path. */
inline juce::String selfClipping (const std::function<juce::String (const juce::String&)>& clipBy,
                                  const juce::String& reference)
{
    return document (R"~(<clipPath id="c"><g )~" + clipBy (reference)
                     + R"~(><rect width="512" height="138"/></g></clipPath>)~"
                     + R"~(<rect width="512" height="138" fill="#ff0000" )~" + clipBy (reference) + "/>");
}

struct Case
{
    const char* name;
    juce::String svg;
};

inline std::vector<Case> cases()
{
    const auto inStyleList = [] (const juce::String& url) { return "style=\"fill:#ff0000;clip-path:" + url + "\""; };
    const auto asAttribute = [] (const juce::String& url) { return "clip-path=\"" + url + "\""; };
    const auto byClass = [] (const juce::String&) { return juce::String ("class=\"k\""); };

    auto sheet = selfClipping (byClass, {});
    sheet = sheet.replace ("<clipPath", "<style>.k{clip-path:url#c}</style><clipPath");

    // 144 bytes: ten million dashes along a line far wider than the picture, each a stroke thousands wide.
    const juce::String dashed =
        R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 138">)~"
        R"~(<line x2="100000" stroke="red" stroke-width="9999" stroke-dasharray="0.01"/></svg>)~";

    const auto huge = document (R"~(<path d="M0 0L1e38 1e38L-1e38 3e38Z" fill="#ff0000"/>)~"
                                R"~(<rect x="-1e30" y="-1e30" width="3e30" height="3e30" fill="#00ff00"/>)~"
                                R"~(<circle cx="1e20" cy="1e20" r="1e35" stroke="#0000ff" stroke-width="1e30"/>)~");

    juce::String text = "<defs><text id=\"t\" x=\"0\" y=\"69\" font-size=\"40\">"
                        + juce::String::repeatedString ("Hostile ", 100 * 1024 / 8) + "</text></defs>";
    for (int i = 0; i < 400; ++i)
        text << "<use xlink:href=\"#t\"/>";

    return {
        { "sound", document (R"~(<rect width="512" height="138" fill="#ff0000"/>)~") },
        { "clip-url-hash-in-style-list", selfClipping (inStyleList, "url#c") },
        { "clip-url-space-in-style-list", selfClipping (inStyleList, "url (#c)") },
        { "clip-url-vertical-tab", selfClipping (asAttribute, "url(#c&#11;)") },
        { "clip-url-hash-in-style-sheet", sheet },
        { "dashed-line", dashed },
        { "huge-coordinates", huge },
        { "long-text-used-400-times", document (text) },
    };
}
} // namespace HostileHeaderPictures
