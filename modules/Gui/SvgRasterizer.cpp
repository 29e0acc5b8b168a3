// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/SvgRasterizer.h"

#include "Gui/ImageFileFormats.h"
#include "Gui/JpegImageFormat.h"
#include "Gui/PngImageFormat.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

bool isXmlSpace (char c)
{
    return c == ' ' || (c >= 9 && c <= 13);
}

/** JUCE's XML reader takes for the document type what follows whitespace, comments and instructions at the start if
    it begins "<!DOCTYPE", up to the '>' that balances every '<' and '>' since, quoted or not, and reads entities from
    its words (split at whitespace outside double quotes), quoted or not: an entity whose value holds '&' expands
    without end, a parameter entity ('%') is expanded into the declarations, and a long value multiplies the text at
    each reference. True when that document type holds '&' or '%', or a word longer than an entity's text may be.
    Where the reader's document type ends is not where a quote-aware scan ends it, hence this look of its own. */
bool hasUnsafeDocumentType (std::string_view text)
{
    size_t at = 0;
    for (;;)
    {
        while (at < text.size() && isXmlSpace (text[at]))
            ++at;
        const bool isComment = text.compare (at, 4, "<!--") == 0;
        if (! isComment && text.compare (at, 2, "<?") != 0)
            break;
        const auto end = text.find (isComment ? "-->" : "?>", at + (isComment ? 4 : 2));
        if (end == std::string_view::npos)
            return false; // the reader runs out of text
        at = end + (isComment ? 3 : 2);
    }

    if (text.compare (at, 9, "<!DOCTYPE") != 0)
        return false;
    const auto start = at += 9;
    for (int open = 1; open > 0; ++at)
    {
        if (at == text.size())
            return false; // unbalanced: the reader refuses the document
        open += text[at] == '<' ? 1 : text[at] == '>' ? -1 : 0;
    }
    const auto type = text.substr (start, at - 1 - start);
    if (type.find_first_of ("&%") != std::string_view::npos)
        return true;

    size_t word = 0;
    bool quoted = false;
    for (const auto c : type)
    {
        if (c == '"')
            quoted = ! quoted;
        if (! quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r'))
            word = 0;
        else if (++word > maxEntityTextBytes + 2) // the quotes around it
            return true;
    }
    return false;
}

/** Inside an element, JUCE's XML reader steps over whitespace, comments and processing instructions to see what comes
    next and, when that is text, steps back over all of them to read it as text, where it stops at once at an
    instruction's '<': round and round for ever. True when some "<?...?>" is followed, after what that reader steps
    over, by anything but '<' or the end. Every "<?" counts, wherever it stands (inside a tag the reader gave up on,
    its text is content): more than the reader would take for instructions, never less. Linear in the text. */
bool hasInstructionBeforeText (std::string_view text)
{
    const auto positionsOf = [text] (std::string_view what)
    {
        std::vector<size_t> found;
        for (auto at = text.find (what); at != std::string_view::npos; at = text.find (what, at + 1))
            found.push_back (at);
        return found;
    };
    const auto instructionEnds = positionsOf ("?>"), commentEnds = positionsOf ("-->");

    // Past the first terminator at or after from, as the reader searches; the end of the text when there is none.
    const auto pastFirst = [&text] (const std::vector<size_t>& ends, size_t from, size_t length)
    {
        const auto it = std::lower_bound (ends.begin(), ends.end(), from);
        return it == ends.end() ? text.size() : *it + length;
    };

    // Where the reader's stepping over whitespace, comments and instructions stops, from each place it starts;
    // remembered, so that a run of many instructions is walked once.
    std::unordered_map<size_t, size_t> stops;
    const auto stopFrom = [&] (size_t start)
    {
        std::vector<size_t> path;
        auto at = start;
        size_t stop = text.size();
        for (;;)
        {
            if (const auto known = stops.find (at); known != stops.end())
            {
                stop = known->second;
                break;
            }
            path.push_back (at);
            auto next = at;
            while (next < text.size() && isXmlSpace (text[next]))
                ++next;
            if (next < text.size() && text.compare (next, 4, "<!--") == 0)
                next = pastFirst (commentEnds, next + 4, 3);
            else if (next < text.size() && text.compare (next, 2, "<?") == 0)
                next = pastFirst (instructionEnds, next + 2, 2);
            else
            {
                stop = next;
                break;
            }
            at = next;
        }
        for (const auto place : path)
            stops[place] = stop;
        return stop;
    };

    for (auto at = text.find ("<?"); at != std::string_view::npos; at = text.find ("<?", at + 1))
    {
        const auto afterInstruction = pastFirst (instructionEnds, at + 2, 2);
        if (afterInstruction >= text.size())
            continue; // unterminated: the reader runs out of text
        const auto stop = stopFrom (afterInstruction);
        if (stop < text.size() && text[stop] != '<')
            return true;
    }
    return false;
}

//==============================================================================
/** The most `<image>` elements with data of their own that one SVG may carry. */
constexpr int maxSvgPictures = 64;

/** The pixels that the pictures an SVG carries may take in all, decoded and scaled, at each use. */
constexpr juce::int64 maxSvgPicturePixels =
    2 * (juce::int64) Talvo::ImageFileFormats::maxImageSide * Talvo::ImageFileFormats::maxImageSide;

/** JUCE's reader scans the whole style sheet for each style property it looks up on an element with a class (and on
    each ancestor of it with a class): counted as one element's work per this many bytes. */
constexpr juce::int64 styleSheetBytesPerStep = 2048;

/** A reference's lookup walks the document: counted as one element's work per this many elements walked. */
constexpr juce::int64 lookupElementsPerStep = 256;

std::string_view trimmed (std::string_view text)
{
    const auto isSpace = [] (char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (! text.empty() && isSpace (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isSpace (text.back()))
        text.remove_suffix (1);
    return text;
}

std::string_view view (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

/** The prefix given in lower case. */
bool startsWithIgnoringCase (std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if ((text[i] >= 'A' && text[i] <= 'Z' ? (char) (text[i] - 'A' + 'a') : text[i]) != prefix[i])
            return false;
    return true;
}

/** The ids that `url(#id)` references in a value name: as JUCE's reader takes them (a value beginning "url" names
    what lies between its first '#' and its last ')'), and every `url(...)` in it as a style list holds them. */
void addUrlIds (std::string_view value, std::vector<std::string>& ids)
{
    if (startsWithIgnoringCase (value, "url"))
        if (const auto hash = value.find ('#'); hash != std::string_view::npos)
        {
            auto rest = value.substr (hash + 1);
            if (const auto close = rest.rfind (')'); close != std::string_view::npos)
                rest = rest.substr (0, close);
            ids.emplace_back (trimmed (rest));
        }

    for (size_t i = 0; i + 4 <= value.size(); ++i)
    {
        if (! startsWithIgnoringCase (value.substr (i), "url("))
            continue;
        auto inner = value.substr (i + 4);
        inner = trimmed (inner.substr (0, inner.find (')')));
        while (! inner.empty() && (inner.front() == '"' || inner.front() == '\''))
            inner.remove_prefix (1);
        while (! inner.empty() && (inner.back() == '"' || inner.back() == '\''))
            inner.remove_suffix (1);
        if (! inner.empty() && inner.front() == '#')
            ids.emplace_back (trimmed (inner.substr (1)));
        i += 3;
    }
}

bool isHrefName (std::string_view name)
{
    return name == "href" || (name.size() > 5 && name.substr (name.size() - 5) == ":href");
}

/** Whether JUCE's own decoders may be handed these bytes from an `<image>`: they pick PNG, JPEG or GIF by the same
    look as here, and crash on a damaged file. A PNG or JPEG passes when ours decode it whole within the budget (the
    same libraries, so JUCE's run then meets no error either); a GIF never does; bytes no decoder takes draw nothing.
    The pixels decoded are added to the area. */
bool isSafeEmbeddedPicture (const juce::MemoryBlock& bytes, juce::int64& area, int& width, int& height)
{
    juce::MemoryInputStream probe (bytes, false);
    const auto understood = [&] (juce::ImageFileFormat&& format)
    {
        probe.setPosition (0);
        return format.canUnderstand (probe);
    };

    juce::Image image;
    if (understood (juce::PNGImageFormat()))
    {
        juce::MemoryInputStream in (bytes, false);
        image = Talvo::PngImageFormat().decodeImage (in);
    }
    else if (understood (juce::JPEGImageFormat()))
    {
        juce::MemoryInputStream in (bytes, false);
        image = Talvo::JpegImageFormat().decodeImage (in);
    }
    else
    {
        return ! understood (juce::GIFImageFormat());
    }

    if (! image.isValid())
        return false;
    width = image.getWidth();
    height = image.getHeight();
    area += (juce::int64) width * height;
    return true;
}

/** Follows the references of a parsed SVG document the way JUCE's drawable reader would, without recursing beyond
    maxSvgReferenceDepth: it refuses a cycle, a chain too long, too much work, `<image>` elements the reader could not
    draw safely, and path data its path reader would read beyond.

    Drawing an element means drawing its subtree, and each element drawn resolves its own references (`href`, every
    `url(#id)`, those of the style sheet when it has a class) and those its ancestors' style passes down; resolving a
    reference is a walk over the document followed by drawing the element named. A gradient is the exception: the
    reader takes only its stops and the gradient its `href` names. Every element with the id counts as named. */
class SvgDocumentCheck
{
public:
    explicit SvgDocumentCheck (const juce::XmlElement& root)
    {
        addNodes (root);
        if (! failed)
            addReferences();
    }

    bool isSafe()
    {
        if (failed)
            return false;
        const auto cost = drawnAsTarget (0, 0);
        return ! failed && cost.depth <= maxSvgReferenceDepth && cost.work <= maxSvgWork
               && cost.pixels <= maxSvgPicturePixels;
    }

private:
    struct Cost
    {
        juce::int64 work = 0, pixels = 0;
        int depth = 0; // the longest chain of references followed

        void add (const Cost& other)
        {
            // Saturating: references that multiply reach any count.
            work = juce::jmin (work + other.work, maxSvgWork + 1);
            pixels = juce::jmin (pixels + other.pixels, maxSvgPicturePixels + 1);
            depth = juce::jmax (depth, other.depth);
        }
    };

    enum class State
    {
        unknown,
        working,
        known
    };

    struct Memo
    {
        State state = State::unknown;
        Cost cost;
    };

    struct Node
    {
        const juce::XmlElement* xml;
        int parent, end; // end: one past the last node of its subtree, in document order
        std::vector<int> hrefTargets, urlTargets;
        bool usesStyleSheet = false, isGradient = false;
        int classDepth = 0; // elements with a class from the root down to this one
        juce::int64 pixels = 0;
        Memo asTarget, visit, inherited;
    };

    void addNodes (const juce::XmlElement& root)
    {
        // Iterative: the text scan has bounded the nesting, but nothing here needs the stack.
        std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, -1 } };
        while (! pending.empty() && ! failed)
        {
            const auto [xml, parent] = pending.back();
            pending.pop_back();

            // Closes the subtrees that ended before this node.
            const auto index = (int) nodes.size();
            for (auto open = lastOpen; open != parent && open >= 0; open = nodes[(size_t) open].parent)
                nodes[(size_t) open].end = index;

            // Each element is built at least once.
            if (xml->getNumAttributes() > maxSvgAttributes || (juce::int64) index >= maxSvgWork)
                failed = true;

            Node node { xml, parent, -1, {}, {}, false, false, 0, 0, {}, {}, {} };
            node.usesStyleSheet = xml->hasAttribute ("class");
            node.classDepth = (parent >= 0 ? nodes[(size_t) parent].classDepth : 0) + (node.usesStyleSheet ? 1 : 0);
            const auto tag = xml->getTagNameWithoutNamespace();
            node.isGradient = tag == "linearGradient" || tag == "radialGradient";
            // JUCE's reader compares some tag names in any case: these are looked for in any case too.
            if (tag.equalsIgnoreCase ("style"))
            {
                const auto text = xml->getAllSubText();
                styleSheetBytes += (juce::int64) text.getNumBytesAsUTF8();
                addUrlIds (view (text), styleSheetIds);
            }
            if (const auto id = xml->getStringAttribute ("id"); id.isNotEmpty())
                idTargets[id.toStdString()].push_back (index);
            nodes.push_back (std::move (node));
            lastOpen = index;

            // Children pushed last first, so that they come off in document order.
            std::vector<const juce::XmlElement*> children;
            for (auto* child : xml->getChildIterator())
                if (! child->isTextElement())
                    children.push_back (child);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.emplace_back (*it, index);
        }
        for (auto open = lastOpen; open >= 0; open = nodes[(size_t) open].parent)
            nodes[(size_t) open].end = (int) nodes.size();
    }

    /** The elements the ids name, each once: two readings of one reference resolve it once. */
    void addTargets (const std::vector<std::string>& ids, std::vector<int>& targets) const
    {
        for (const auto& id : ids)
            if (const auto found = idTargets.find (id); found != idTargets.end())
                targets.insert (targets.end(), found->second.begin(), found->second.end());
        std::sort (targets.begin(), targets.end());
        targets.erase (std::unique (targets.begin(), targets.end()), targets.end());
    }

    void addReferences()
    {
        addTargets (styleSheetIds, styleSheetTargets);

        int pictures = 0;
        for (auto& node : nodes)
        {
            std::vector<std::string> hrefIds, urlIds;
            const auto& xml = *node.xml;
            for (int i = 0; i < xml.getNumAttributes(); ++i)
            {
                if (xml.getAttributeName (i) == "d" && endsInAnEmptyLineCommand (xml.getAttributeValue (i)))
                {
                    failed = true;
                    return;
                }
                const auto value = view (xml.getAttributeValue (i));
                if (isHrefName (view (xml.getAttributeName (i))) && ! value.empty() && value.front() == '#')
                {
                    hrefIds.emplace_back (value.substr (1));
                    hrefIds.emplace_back (trimmed (value.substr (1)));
                }
                addUrlIds (value, urlIds);
            }
            addTargets (hrefIds, node.hrefTargets);
            addTargets (urlIds, node.urlTargets);

            if (xml.getTagNameWithoutNamespace().equalsIgnoreCase ("image")
                && (++pictures > maxSvgPictures || ! checkPicture (node)))
            {
                failed = true;
                return;
            }
        }
    }

    /** JUCE's reader of path data steps over a character when a horizontal or vertical line command finds no
        number, and so past the end of the text when nothing but whitespace and commas follow the command: it then
        reads on through whatever memory lies beyond. */
    static bool endsInAnEmptyLineCommand (const juce::String& pathData)
    {
        auto end = pathData.getCharPointer().findTerminatingNull();
        const auto start = pathData.getCharPointer();
        while (end != start)
        {
            auto previous = end;
            const auto c = *--previous;
            if (! juce::CharacterFunctions::isWhitespace (c) && c != ',')
                return c == 'H' || c == 'h' || c == 'V' || c == 'v';
            end = previous;
        }
        return false;
    }

    /** An `<image>`: JUCE's reader opens any name that is not a data address as a file, decodes the data with its
        own decoders, and scales the picture to its width and height attributes. */
    static bool checkPicture (Node& node)
    {
        const auto& xml = *node.xml;
        int width = 0, height = 0;
        for (int i = 0; i < xml.getNumAttributes(); ++i)
        {
            if (! isHrefName (view (xml.getAttributeName (i))))
                continue;
            const auto& link = xml.getAttributeValue (i);
            if (link.isEmpty())
                continue;
            if (! link.startsWith ("data:"))
                return false; // a picture from the network never reads this machine's files

            juce::MemoryOutputStream bytes;
            const auto base64 = link.fromFirstOccurrenceOf (",", false, false).removeCharacters ("\t\n\r ");
            if (juce::Base64::convertFromBase64 (bytes, base64)
                && ! isSafeEmbeddedPicture (bytes.getMemoryBlock(), node.pixels, width, height))
                return false;
        }

        // Scaled by the reader to its attributes (or its own size), as floats cut to whole pixels.
        const auto side = [&xml] (const char* name, int own)
        {
            const auto value = xml.hasAttribute (name) ? xml.getStringAttribute (name).getFloatValue() : (float) own;
            return std::isfinite (value) ? std::abs (value) : 0.0f;
        };
        const auto scaledWidth = side ("width", width), scaledHeight = side ("height", height);
        if (scaledWidth > (float) Talvo::ImageFileFormats::maxImageSide
            || scaledHeight > (float) Talvo::ImageFileFormats::maxImageSide)
            return false;
        node.pixels += (juce::int64) scaledWidth * (juce::int64) scaledHeight;
        return true;
    }

    /** Runs a memoised computation; re-entering one under way means the references lead back into themselves. */
    template <typename Compute>
    Cost memoised (Memo& memo, int level, Compute&& compute)
    {
        if (failed)
            return {};
        if (memo.state == State::known)
            return memo.cost;
        if (memo.state == State::working || level > maxSvgReferenceDepth)
        {
            failed = true;
            return {};
        }
        memo.state = State::working;
        const auto cost = compute();
        if (cost.work > maxSvgWork || cost.pixels > maxSvgPicturePixels || cost.depth > maxSvgReferenceDepth)
            failed = true;
        memo = { State::known, cost };
        return cost;
    }

    /** A reference resolved: a walk over the document, then the element named drawn. */
    Cost resolved (int target, int level)
    {
        auto cost = drawnAsTarget (target, level + 1);
        cost.work = juce::jmin (cost.work + 1 + (juce::int64) nodes.size() / lookupElementsPerStep, maxSvgWork + 1);
        ++cost.depth;
        return cost;
    }

    void addResolved (Cost& cost, const std::vector<int>& targets, int level)
    {
        for (const auto target : targets)
            if (! failed)
                cost.add (resolved (target, level));
    }

    /** The references an element resolves for its descendants: its own url() ones and, with a class, the sheet's. */
    void addPassedDown (Cost& cost, const Node& node, int level)
    {
        addResolved (cost, node.urlTargets, level);
        if (node.usesStyleSheet)
            addResolved (cost, styleSheetTargets, level);
    }

    Cost drawnAsTarget (int index, int level)
    {
        auto& node = nodes[(size_t) index];
        return memoised (node.asTarget, level,
                         [&, index, level]
                         {
                             Cost cost;
                             if (node.isGradient)
                             {
                                 cost.work = 1;
                                 addResolved (cost, node.hrefTargets, level);
                                 return cost;
                             }
                             for (int i = index; i < node.end && ! failed; ++i)
                             {
                                 cost.add (visited (i, level));
                                 if (cost.work > maxSvgWork)
                                     failed = true;
                             }
                             return cost;
                         });
    }

    /** One element drawn, without its children: its own references and those its ancestors pass down. */
    Cost visited (int index, int level)
    {
        auto& node = nodes[(size_t) index];
        return memoised (node.visit, level,
                         [&, level]
                         {
                             Cost cost;
                             cost.work = 1 + styleSheetBytes / styleSheetBytesPerStep * node.classDepth;
                             cost.pixels = node.pixels;
                             addResolved (cost, node.hrefTargets, level);
                             addPassedDown (cost, node, level);
                             if (node.parent >= 0)
                                 cost.add (inherited (node.parent, level));
                             return cost;
                         });
    }

    /** What every descendant of the element resolves for the style that the element and its ancestors pass down. */
    Cost inherited (int index, int level)
    {
        // Walks up to the nearest element already known, then works back down, without recursing per level.
        std::vector<int> path;
        for (int i = index; i >= 0 && nodes[(size_t) i].inherited.state != State::known; i = nodes[(size_t) i].parent)
            path.push_back (i);

        for (auto it = path.rbegin(); it != path.rend() && ! failed; ++it)
        {
            auto& node = nodes[(size_t) *it];
            memoised (node.inherited, level,
                      [&, level]
                      {
                          Cost cost;
                          if (node.parent >= 0)
                              cost = nodes[(size_t) node.parent].inherited.cost;
                          addPassedDown (cost, node, level);
                          return cost;
                      });
        }
        return failed ? Cost() : nodes[(size_t) index].inherited.cost;
    }

    std::vector<Node> nodes;
    int lastOpen = -1;
    std::unordered_map<std::string, std::vector<int>> idTargets;
    std::vector<std::string> styleSheetIds;
    std::vector<int> styleSheetTargets;
    juce::int64 styleSheetBytes = 0;
    bool failed = false;
};
} // namespace

bool isSvgWithinLimits (const juce::String& svgText)
{
    const auto size = svgText.getNumBytesAsUTF8();
    const std::string_view text (svgText.toRawUTF8(), size);
    return size <= maxSvgBytes && MarkupScanner (text.data(), size).isWithinLimits() && ! hasUnsafeDocumentType (text)
           && ! hasInstructionBeforeText (text);
}

std::unique_ptr<juce::XmlElement> parseSvgWithinLimits (const juce::String& svgText)
{
    if (! isSvgWithinLimits (svgText))
        return {};

    auto element = juce::XmlDocument::parse (svgText);
    if (element == nullptr || ! SvgDocumentCheck (*element).isSafe())
        return {};
    return element;
}

juce::Image rasterizeSvg (juce::String svgText, int width, int height)
{
    if (width < 1 || height < 1)
        return {};

    juce::Image image (juce::Image::ARGB, width, height, true);
    const auto element = parseSvgWithinLimits (svgText);

    // Without a message manager no lock can ever be gained, and waiting for one would never end.
    if (element == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return image;

    // Drawables are components: they are built and destroyed only while the message thread is locked, as both
    // reach the desktop's shared state (focus, the mouse). A drawable never put on the desktop may be drawn without
    // the lock, so the message thread waits only for the building, never for the pixels. Made for this job or
    // thread, the lock stops waiting once it is asked to stop (a pool interrupts its jobs, not its threads); the
    // message thread gains it at once.
    const auto lockMessageThread = [] (std::optional<juce::MessageManagerLock>& held)
    {
        if (auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob())
            held.emplace (job);
        else
            held.emplace (juce::Thread::getCurrentThread());
        return held->lockWasGained();
    };

    std::unique_ptr<juce::Drawable> drawable;
    {
        std::optional<juce::MessageManagerLock> held;
        if (! lockMessageThread (held))
            return image;
        drawable = juce::Drawable::createFromSVG (*element);
    }
    if (drawable == nullptr)
        return image;

    {
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
    }

    // Destroyed under the lock too. When it can no longer be gained (this job is being stopped), the drawable goes
    // without it: a tree that never reached the desktop sends no events and has no focus to give away.
    std::optional<juce::MessageManagerLock> held;
    lockMessageThread (held);
    drawable.reset();
    return image;
}
