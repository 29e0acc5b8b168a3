// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/SvgRasterizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <optional>

namespace
{
/** Longest text a declared entity may stand for. */
constexpr size_t maxEntityTextBytes = 128;

/** A forward-only scan over the bytes of UTF-8 text: every character that matters to the markup is ASCII. */
class MarkupScanner
{
public:
    MarkupScanner (const char* text, size_t size) : pos (text), end (text + size) {}

    bool isWithinLimits()
    {
        int depth = 0;
        while (moveToNextTag())
        {
            if (startsWith ("<!--"))
            {
                skipPast ("-->");
            }
            else if (startsWith ("<![CDATA["))
            {
                skipPast ("]]>");
            }
            else if (startsWith ("<!"))
            {
                if (! skipDeclaration())
                    return false;
            }
            else if (startsWith ("<?"))
            {
                skipPast ("?>");
            }
            else if (startsWith ("</"))
            {
                depth = juce::jmax (0, depth - 1); // the reader ends one element on any closing tag
                skipTag();
            }
            else
            {
                ++depth;
                if (depth > maxSvgDepth)
                    return false;
                if (skipTag() == '/')
                    --depth;
            }
        }
        return true;
    }

private:
    /** False at the end of the text. */
    bool moveToNextTag()
    {
        pos = find ('<');
        return pos != end;
    }

    const char* find (char c) const
    {
        const auto* found = static_cast<const char*> (std::memchr (pos, c, (size_t) (end - pos)));
        return found != nullptr ? found : end;
    }

    bool startsWith (const char* prefix) const
    {
        const auto length = std::strlen (prefix);
        return (size_t) (end - pos) >= length && std::memcmp (pos, prefix, length) == 0;
    }

    void skipPast (const char* terminator)
    {
        const auto length = std::strlen (terminator);
        for (++pos; pos < end; ++pos)
            if (startsWith (terminator))
            {
                pos += length;
                return;
            }
    }

    /** Moves past the tag's closing '>', stepping over quoted attribute values; returns the character before it. */
    char skipTag()
    {
        char last = 0, quote = 0;
        for (++pos; pos < end; ++pos)
        {
            const auto c = *pos;
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                ++pos;
                return last;
            }
            last = c;
        }
        return last;
    }

    /** A "<!DOCTYPE ...>" with its internal subset. Its quoted texts are what entities expand to: refused when one
        holds markup or another entity, or is long enough to multiply the document when referenced often. */
    bool skipDeclaration()
    {
        int brackets = 0;
        char quote = 0;
        const char* quoteStart = nullptr;
        for (++pos; pos < end; ++pos)
        {
            const auto c = *pos;
            if (quote != 0)
            {
                if (c == quote)
                {
                    if ((size_t) (pos - quoteStart) > maxEntityTextBytes)
                        return false;
                    quote = 0;
                }
                else if (brackets > 0 && (c == '<' || c == '&' || c == '%'))
                {
                    return false;
                }
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
                quoteStart = pos + 1;
            }
            else if (c == '[')
            {
                ++brackets;
            }
            else if (c == ']')
            {
                brackets = juce::jmax (0, brackets - 1);
            }
            else if (c == '%' && brackets > 0)
            {
                return false; // parameter entities are expanded into the declarations themselves
            }
            else if (c == '<' && brackets > 0)
            {
                continue; // a declaration inside the subset
            }
            else if (c == '>' && brackets == 0)
            {
                ++pos;
                return true;
            }
        }
        return true;
    }

    const char* pos;
    const char* const end;
};
} // namespace

bool isSvgWithinLimits (const juce::String& svgText)
{
    const auto size = svgText.getNumBytesAsUTF8();
    return size <= maxSvgBytes && MarkupScanner (svgText.toRawUTF8(), size).isWithinLimits();
}

juce::Image rasterizeSvg (juce::String svgText, int width, int height)
{
    if (width < 1 || height < 1)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, true);
    if (! isSvgWithinLimits (svgText))
        return image;

    const auto element = juce::XmlDocument::parse (svgText);

    // Without a message manager no lock can ever be gained, and waiting for one would never end.
    if (element == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return image;

    // Drawables are components: they are built, drawn and destroyed only while the message thread is locked. Made
    // for this job or thread, the lock stops waiting once it is asked to stop (a pool interrupts its jobs, not its
    // threads); the message thread gains it at once.
    std::optional<juce::MessageManagerLock> held;
    if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
        held.emplace (job);
    else
        held.emplace (juce::Thread::getCurrentThread());
    if (! held->lockWasGained())
        return image;

    if (const auto drawable = juce::Drawable::createFromSVG (*element))
    {
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
    }
    return image;
}
