// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/Icons.h"

#include "Core/EmbeddedResources.h"

namespace Talvo
{
namespace
{
    const char* const inlinePrefix = "inline:";

    struct CachedOutline
    {
        juce::Rectangle<float> bounds;
        juce::RectanglePlacement placement;
        juce::Path path;
        juce::String key; // whole key: two inline keys of one name but different SVG text must not share an outline
    };
} // namespace

// Single-path artwork without colours. Winding is nonzero, so each hole runs against its outline.
namespace IconKeys
{
    const char* const loginSignUp =
        R"(inline:login-sign-up/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">)"
        R"(<path d="M288 64H448V448H288V400H400V112H288Z M64 232H224V160L352 256L224 352V280H64Z"/>)"
        R"(</svg>)";

    const char* const loginKey = R"(inline:login-key/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">)"
                                 R"(<path d="M352 32A128 128 0 1 1 352 288A128 128 0 1 1 352 32Z)"
                                 R"( M352 112A48 48 0 1 0 352 208A48 48 0 1 0 352 112Z)"
                                 R"( M263 215L297 249L169 377L197 405L165 437L137 409L89 457L55 423Z"/></svg>)";

    const char* const clock = R"(inline:clock/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512">)"
                              R"(<path d="M256 32A224 224 0 1 1 256 480A224 224 0 1 1 256 32Z)"
                              R"( M256 72A184 184 0 1 0 256 440A184 184 0 1 0 256 72Z)"
                              R"( M236 112H276V236H368V276H236Z"/></svg>)";

    const char* const deleteCross =
        R"(inline:delete/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 512">)"
        R"(<path d="M160 210.75L243.44 127.3A32 32 0 0 1 288.7 172.56L205.25 256)"
        R"(L288.7 339.44A32 32 0 0 1 243.44 384.7L160 301.25L76.56 384.7A32 32 0 0 1 31.3 339.44)"
        R"(L114.75 256L31.3 172.56A32 32 0 0 1 76.56 127.3Z"/></svg>)";

    // Holes run against their outlines (nonzero winding): the discs' outlines clockwise, the cut-outs anticlockwise.
    const char* const solidUser = R"(inline:solid-user/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 448 512">)"
                                  R"(<path d="M224 16A112 112 0 1 1 224 240A112 112 0 1 1 224 16Z)"
                                  R"( M96 288H352A96 96 0 0 1 448 384V464A48 48 0 0 1 400 512H48A48 48 0 0 1 0 464V384)"
                                  R"(A96 96 0 0 1 96 288Z"/></svg>)";

    const char* const solidLock = R"(inline:solid-lock/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 448 512">)"
                                  R"(<path d="M224 0A128 128 0 0 1 352 128V224H288V128A64 64 0 0 0 160 128V224H96V128)"
                                  R"(A128 128 0 0 1 224 0Z M48 224H400A48 48 0 0 1 448 272V464A48 48 0 0 1 400 512H48)"
                                  R"(A48 48 0 0 1 0 464V272A48 48 0 0 1 48 224Z"/></svg>)";

    const char* const solidEye =
        R"(inline:solid-eye/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 576 512">)"
        R"(<path d="M288 64C160 64 56 160 0 256C56 352 160 448 288 448C416 448 520 352 576 256)"
        R"(C520 160 416 64 288 64Z M288 144A112 112 0 1 1 288 368A112 112 0 1 1 288 144Z)"
        R"( M288 192A64 64 0 1 0 288 320A64 64 0 1 0 288 192Z"/></svg>)";

    const char* const solidEyeSlash =
        R"(inline:solid-eye-slash/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 640 512">)"
        R"(<path d="M320 64C192 64 88 160 32 256C88 352 192 448 320 448C448 448 552 352 608 256C552 160 448 64 320 64Z)"
        R"( M320 144A112 112 0 1 1 320 368A112 112 0 1 1 320 144Z M320 192A64 64 0 1 0 320 320A64 64 0 1 0 320 192Z)"
        R"( M18 50L590 494L622 462L50 18Z"/></svg>)";

    const char* const loginUserCircle =
        R"(inline:login-user-circle/<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 496 512">)"
        R"(<path d="M248 8A248 248 0 1 1 248 504A248 248 0 1 1 248 8Z M248 104A80 80 0 1 0 248 264A80 80 0 1 0 248 104Z)"
        R"( M248 296C176 296 116 336 96 400C136 448 188 472 248 472C308 472 360 448 400 400C380 336 320 296 248 296Z"/>)"
        R"(</svg>)";
} // namespace IconKeys

std::unique_ptr<juce::Drawable> loadIconDrawable (const juce::String& key)
{
    JUCE_ASSERT_MESSAGE_THREAD

    juce::String text;
    if (key.startsWith (inlinePrefix))
    {
        text = key.fromFirstOccurrenceOf ("/", false, false); // empty without a "/"
    }
    else
    {
        // The folder in front of a file name does not count: resources are named after the file alone.
        const auto name =
            key.fromLastOccurrenceOf ("/", false, false).removeCharacters ("-").replaceCharacter ('.', '_');
        int size = 0;
        if (const auto* data = EmbeddedResources::find (name.toRawUTF8(), size))
            text = juce::String::createStringFromData (data, size);
    }

    // Our own resources: JUCE's reader takes them as they are.
    const auto element = juce::parseXML (text);
    if (element == nullptr)
        return nullptr;
    return juce::Drawable::createFromSVG (*element);
}

const juce::Path& getIconPath (const juce::String& key, juce::Rectangle<float>& bounds,
                               juce::RectanglePlacement placement, float padding)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // One entry per key for the whole run; entries live on the heap, so a returned reference survives the map's growth.
    static juce::HashMap<juce::String, CachedOutline> cache;

    const auto cacheKey = key.startsWith (inlinePrefix) ? key.upToFirstOccurrenceOf ("/", false, false) : key;
    const auto p = juce::jmin (bounds.getWidth(), bounds.getHeight()) * padding;
    bounds = { bounds.getX() + p, bounds.getY() + p, juce::jmax (0.0f, bounds.getWidth() - 2 * p),
               juce::jmax (0.0f, bounds.getHeight() - 2 * p) };

    auto& entry = cache.getReference (cacheKey);
    if (entry.key == key && entry.bounds == bounds && entry.placement == placement)
        return entry.path;

    // An outline fitted into nothing draws nothing; it never falls back to the SVG's own, often much larger, size.
    entry.path.clear();
    if (! bounds.isEmpty())
    {
        if (const auto drawable = loadIconDrawable (key))
        {
            drawable->setTransformToFit (bounds, placement);
            entry.path = drawable->getOutlineAsPath();
        }
    }
    entry.bounds = bounds;
    entry.placement = placement;
    entry.key = key;
    return entry.path;
}
} // namespace Talvo
