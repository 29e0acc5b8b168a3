// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gui/SvgRebuilder.h"

#include "Core/Logging.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
// Turns SVG text into a small new document of the shapes, groups, gradients and attributes this
// code can read, with numbers clamped and work budgeted. MarkupReader splits the text into start
// and end tokens; Rebuilder keeps a stack of open elements, has attribute values read through
// ValueScanner and the parse functions, and appends what it keeps to a flat node list that toXml()
// links into XML at the end. A gradient has to be read before the shape that names it. Markup that
// cannot be read drops the whole document, while a bad value costs at most its element.
constexpr int maxElements = 1000;
constexpr int maxAttributes = 64; // read from one element, its style properties included
constexpr int maxGradients = 32;
constexpr int maxStops = 16;
// Counted in repeats of the dash pattern, which need not be whole numbers. Sixteen elements at the
// limit of 256 use up the document's 4096.
constexpr double maxDashesPerElement = 256;
constexpr double maxDashes = 4096;
constexpr int maxDashEntries = 16;
constexpr int maxLoggedNames = 12;

/** How far beyond the view box, in view-box sizes, anything may be drawn: it keeps every coordinate JUCE's geometry
    meets within a few thousand times the drawn picture's size. */
constexpr double reach = 16.0;

/** The largest factor a transform, accumulated down the tree, may scale by, and the smallest determinant. */
constexpr double maxScale = 1.0e4;
// A uniform scale by 1.0e-6 has just this determinant; anything flatter is treated as having no
// inverse.
constexpr double minDeterminant = 1.0e-12;

constexpr double pi = 3.14159265358979323846;

// The four characters XML counts as white space, whatever the locale says.
bool isSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The result is a view into the same characters as the argument, so it lasts only as long as they
// do.
std::string_view trim (std::string_view s)
{
    while (! s.empty() && isSpace (s.front()))
        s.remove_prefix (1);
    while (! s.empty() && isSpace (s.back()))
        s.remove_suffix (1);
    return s;
}

// Nine significant digits, so 1234567.891 becomes 1234567.89. Negative zero, infinities and NaN
// all become a plain 0, which keeps words such as inf or nan out of the attributes written with
// it.
std::string formatNumber (double v)
{
    if (v == 0.0 || ! std::isfinite (v))
        return "0";
    char buffer[32];
    std::snprintf (buffer, sizeof (buffer), "%.9g", v);
    return buffer;
}

//==============================================================================
/** A forward-only reader of the markup: elements with their attributes, everything else stepped over. */
class MarkupReader
{
public:
    // The name points into the document's text, while the value is a copy of its own, because
    // replacing references changes its characters.
    struct Attribute
    {
        std::string_view name;
        std::optional<std::string> value; // none: a reference it does not know
    };

    // After start and end, the reader's name holds the element's name. The caller has to stop at
    // malformed, as the position is then somewhere inside the broken markup; finished says only
    // that no further tag was found, not that every element was closed.
    enum class Token
    {
        start,
        end,
        finished,
        malformed
    };

    // A UTF-8 byte order mark is stepped over. The text is not copied: it has to outlive the
    // reader and every name taken from it.
    explicit MarkupReader (std::string_view textToRead) : text (textToRead)
    {
        if (text.substr (0, 3) == "\xef\xbb\xbf")
            pos = 3;
    }

    // Moves to the next tag and reports it; character data is passed over by searching for the
    // next angle bracket. The name and attributes belong to the latest tag and are overwritten by
    // a later call, so a caller uses them before asking again.
    Token next()
    {
        // An element closed in its own start tag, such as a circle ending in a slash, is reported
        // as a start and then, on the following call, as an end. The name is still that of the
        // start tag, so callers need no case of their own for it.
        if (pendingEnd)
        {
            pendingEnd = false;
            return Token::end;
        }
        for (;;)
        {
            pos = text.find ('<', pos);
            if (pos == std::string_view::npos)
                return Token::finished;

            const auto rest = text.substr (pos);
            // Comments and CDATA sections are tested before the general declaration, whose two
            // opening characters they share. Taken as declarations, they would end at the first
            // unquoted closing bracket inside them.
            if (rest.substr (0, 4) == "<!--")
            {
                if (! skipPast ("-->", 4))
                    return Token::malformed;
            }
            else if (rest.substr (0, 9) == "<![CDATA[")
            {
                if (! skipPast ("]]>", 9))
                    return Token::malformed;
            }
            else if (rest.substr (0, 2) == "<?")
            {
                if (! skipPast ("?>", 2))
                    return Token::malformed;
            }
            else if (rest.substr (0, 2) == "<!")
            {
                if (! skipDeclaration())
                    return Token::malformed;
            }
            else if (rest.substr (0, 2) == "</")
            {
                pos += 2;
                name = readName();
                skipSpaces();
                // White space is allowed between the name and the closing bracket of an end tag,
                // but nothing else is.
                if (name.empty() || pos >= text.size() || text[pos] != '>')
                    return Token::malformed;
                ++pos;
                return Token::end;
            }
            else
            {
                return readStartTag();
            }
        }
    }

    std::string_view name;
    std::vector<Attribute> attributes;
    bool tooManyAttributes = false;

private:
    // The search begins `from` characters after the opening, so that the opening cannot serve as
    // its own terminator: in a comment, the two opening dashes do not count as the closing ones.
    // When no terminator follows, the position stays where it was.
    bool skipPast (std::string_view terminator, size_t from)
    {
        const auto found = text.find (terminator, pos + from);
        if (found == std::string_view::npos)
            return false;
        pos = found + terminator.size();
        return true;
    }

    /** A document type with its internal subset, stepped over whole: nothing it declares is used. */
    bool skipDeclaration()
    {
        // A closing bracket ends the declaration only outside quotes and square brackets. In a
        // document type whose subset declares an entity with the value "a>b", the one in the
        // quotes and the one ending the entity are both passed over, and the one after the square
        // bracket ends it.
        int brackets = 0;
        char quote = 0;
        for (pos += 2; pos < text.size(); ++pos)
        {
            const auto c = text[pos];
            if (quote != 0)
                quote = c == quote ? 0 : quote;
            else if (c == '"' || c == '\'')
                quote = c;
            else if (c == '[')
                ++brackets;
            else if (c == ']')
                --brackets;
            else if (c == '>' && brackets <= 0)
            {
                ++pos;
                return true;
            }
        }
        return false;
    }

    // Bytes from 0x80 up are let through unchecked, so names with UTF-8 letters are read whole. A
    // name may also begin with a digit or a dash here, as only membership of this set is tested.
    static bool isNameChar (char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == '.' || c == ':' || (unsigned char) c >= 0x80;
    }

    // Returns an empty view, without moving, when no name character is next; the callers treat
    // that as malformed markup.
    std::string_view readName()
    {
        const auto start = pos;
        while (pos < text.size() && isNameChar (text[pos]))
            ++pos;
        return text.substr (start, pos - start);
    }

    void skipSpaces()
    {
        while (pos < text.size() && isSpace (text[pos]))
            ++pos;
    }

    // Expects the position on the opening bracket. Each turn of the loop either finds the tag's
    // end or reads one name, equals sign and quoted value; an attribute without a value, or with
    // an unquoted one, makes the markup malformed.
    Token readStartTag()
    {
        ++pos;
        name = readName();
        if (name.empty())
            return Token::malformed;
        attributes.clear();
        tooManyAttributes = false;
        for (;;)
        {
            // Remembered to see whether any white space was skipped. The test comes after those
            // for the tag's end, which needs no space before it: a="1"b="2" is malformed, but
            // a="1" followed directly by the closing bracket is not.
            const auto before = pos;
            skipSpaces();
            if (pos >= text.size())
                return Token::malformed;
            if (text[pos] == '>')
            {
                ++pos;
                return Token::start;
            }
            if (text.compare (pos, 2, "/>") == 0)
            {
                pos += 2;
                pendingEnd = true;
                return Token::start;
            }
            if (pos == before)
                return Token::malformed; // attributes are separated by whitespace
            const auto attributeName = readName();
            skipSpaces();
            if (attributeName.empty() || pos >= text.size() || text[pos] != '=')
                return Token::malformed;
            ++pos;
            skipSpaces();
            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\''))
                return Token::malformed;
            // The value runs to the next quote of the same kind, so the other kind may stand
            // inside it.
            const auto quote = text[pos++];
            const auto end = text.find (quote, pos);
            if (end == std::string_view::npos)
                return Token::malformed;
            const auto raw = text.substr (pos, end - pos);
            pos = end + 1;

            // An attribute past the limit has been read like the others before it is dropped. The
            // position therefore stays right for the rest of the tag, and broken syntax there is
            // still found.
            if ((int) attributes.size() == maxAttributes)
            {
                tooManyAttributes = true;
                continue;
            }
            // The first of several attributes with one name is kept. Comparing each with all
            // before it stays cheap because at most maxAttributes are stored.
            const auto isDuplicate = std::any_of (attributes.begin(), attributes.end(),
                                                  [&] (const Attribute& a) { return a.name == attributeName; });
            if (isDuplicate)
                continue;
            attributes.push_back ({ attributeName, decode (raw) });
        }
    }

    // Expects a code point that decode() has already checked: not above 0x10ffff and no surrogate.
    // For example, 0xe9 becomes the two bytes 0xc3 0xa9.
    static void appendUtf8 (std::string& out, juce::uint32 c)
    {
        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
            out += { (char) (0xc0 | (c >> 6)), (char) (0x80 | (c & 0x3f)) };
        else if (c < 0x10000)
            out += { (char) (0xe0 | (c >> 12)), (char) (0x80 | ((c >> 6) & 0x3f)), (char) (0x80 | (c & 0x3f)) };
        else
            out += { (char) (0xf0 | (c >> 18)), (char) (0x80 | ((c >> 12) & 0x3f)), (char) (0x80 | ((c >> 6) & 0x3f)),
                     (char) (0x80 | (c & 0x3f)) };
    }

    /** The value with its references replaced and its line ends and tabs made spaces, as XML reads an attribute. */
    static std::optional<std::string> decode (std::string_view raw)
    {
        // One reference that cannot be read makes the whole value none, rather than leaving a hole
        // in it. Properties::get() then answers as if the attribute were absent.
        std::string out;
        out.reserve (raw.size());
        for (size_t i = 0; i < raw.size(); ++i)
        {
            const auto c = raw[i];
            if (c != '&')
            {
                out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
                continue;
            }
            // A reference may have at most eleven characters between the ampersand and the
            // semicolon, which leaves room for the longest code point, #x10FFFF, and a few leading
            // zeros.
            const auto semicolon = raw.find (';', i);
            if (semicolon == std::string_view::npos || semicolon - i > 12)
                return std::nullopt;
            const auto entity = raw.substr (i + 1, semicolon - i - 1);
            // The loop's own increment then goes on with the character after the semicolon.
            i = semicolon;
            if (entity == "lt")
                out += '<';
            else if (entity == "gt")
                out += '>';
            else if (entity == "amp")
                out += '&';
            else if (entity == "quot")
                out += '"';
            else if (entity == "apos")
                out += '\'';
            else if (entity.size() > 1 && entity[0] == '#')
            {
                const auto hex = entity[1] == 'x';
                const auto digits = entity.substr (hex ? 2 : 1);
                juce::uint32 code = 0;
                // The digits have to be used up completely, so 12z is refused. Zero, surrogates
                // and values above 0x10ffff are refused too, which is what appendUtf8() relies on.
                const auto [end, error] =
                    std::from_chars (digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
                if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || code == 0
                    || code > 0x10ffff || (code >= 0xd800 && code < 0xe000))
                    return std::nullopt;
                appendUtf8 (out, code);
            }
            else
                return std::nullopt;
        }
        return out;
    }

    std::string_view text;
    size_t pos = 0;
    bool pendingEnd = false;
};

//==============================================================================
/** Strict reading of the numbers, lengths and lists inside attribute values. */
class ValueScanner
{
public:
    // Holds a view only, so the value scanned has to stay alive. The position moves forward as
    // things are read; number() puts it back when it fails, though only to after the spaces it
    // skipped.
    explicit ValueScanner (std::string_view s) : text (s) {}

    // Skips trailing spaces first, so it moves the position as well as testing it.
    bool atEnd()
    {
        skipSpaces();
        return pos >= text.size();
    }

    void skipSpaces()
    {
        while (pos < text.size() && isSpace (text[pos]))
            ++pos;
    }

    /** Spaces, then at most one comma with spaces around it. */
    void skipSeparator()
    {
        skipSpaces();
        if (pos < text.size() && text[pos] == ',')
        {
            ++pos;
            skipSpaces();
        }
    }

    // Gives 0 at the end of the text. Call advance() only after peek() has shown a character:
    // accept() compares from the position, and that throws once the position lies beyond the end.
    char peek() const { return pos < text.size() ? text[pos] : 0; }
    void advance() { ++pos; }

    // Tests a prefix and not a whole word: "scale" is also accepted at the start of "scales", and
    // it is the caller's next test, for the bracket, that refuses it.
    bool accept (std::string_view word)
    {
        if (text.compare (pos, word.size(), word) != 0)
            return false;
        pos += word.size();
        return true;
    }

    /** [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)? */
    bool number (double& value)
    {
        skipSpaces();
        const auto start = pos;
        auto at = pos;
        // The sign is kept apart, because std::from_chars takes no leading plus.
        bool negative = false;
        if (at < text.size() && (text[at] == '+' || text[at] == '-'))
            negative = text[at++] == '-';
        // Reading stops at the first character that cannot continue the number, so numbers need no
        // separator where none is needed to tell them apart: "1.5.5" gives 1.5 and then 0.5, and
        // "10-5" gives 10 and then -5.
        const auto digitsFrom = at;
        while (at < text.size() && isDigit (text[at]))
            ++at;
        auto digits = at - digitsFrom;
        if (at < text.size() && text[at] == '.')
        {
            const auto fractionFrom = ++at;
            while (at < text.size() && isDigit (text[at]))
                ++at;
            digits += at - fractionFrom;
        }
        // A sign or a point without digits is no number.
        if (digits == 0)
        {
            pos = start;
            return false;
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
        {
            // An exponent is taken only when digits follow the letter. In "2em" the number ends
            // after the 2 and "em" is left over as a unit.
            auto exponent = at + 1;
            if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
                ++exponent;
            const auto exponentDigits = exponent;
            while (exponent < text.size() && isDigit (text[exponent]))
                ++exponent;
            if (exponent > exponentDigits)
                at = exponent;
        }

        std::string plain (text.substr (digitsFrom, at - digitsFrom));
        if (plain.front() == '.')
            plain.insert (0, "0");
        double magnitude = 0;
        const auto [end, error] = std::from_chars (plain.data(), plain.data() + plain.size(), magnitude);
        // The text was a proper number but does not fit a double. A negative exponent makes it
        // zero, as in 1e-999; otherwise, as in 1e999, it becomes a huge finite value that later
        // clamps can still handle, where infinity would spoil the sums.
        if (error == std::errc::result_out_of_range)
            magnitude = plain.find_first_of ("eE") != std::string::npos
                                && plain.find ('-', plain.find_first_of ("eE")) != std::string::npos
                            ? 0.0
                            : 1.0e300;
        else if (error != std::errc() || end != plain.data() + plain.size())
        {
            pos = start;
            return false;
        }
        value = negative ? -magnitude : magnitude;
        pos = at;
        return true;
    }

    /** A path's arc flag: one character, 0 or 1. */
    bool flag (bool& value)
    {
        // Just one character is taken, because flags may be run together with what follows: in
        // "0110 20" the flags are 0 and 1, and the point after them is 10, 20.
        skipSpaces();
        if (pos >= text.size() || (text[pos] != '0' && text[pos] != '1'))
            return false;
        value = text[pos++] == '1';
        return true;
    }

    // Limited to the text's length, since substr() throws for a start beyond the end.
    std::string_view remaining() const { return text.substr (std::min (pos, text.size())); }

private:
    static bool isDigit (char c) { return c >= '0' && c <= '9'; }

    std::string_view text;
    size_t pos = 0;
};

/** A number alone, or a length with a unit: user units, or a share of the reference size for a percentage. */
std::optional<double> parseLength (std::string_view value, double percentOf)
{
    // The caller chooses what a percentage is of: "50%" is 100 with a reference of 200 and 0.5
    // with a reference of 1. Absolute units count 96 user units to the inch, so 12pt is 16. Units
    // are matched in lower case only, and font-relative ones such as em give none.
    ValueScanner s (value);
    double n = 0;
    if (! s.number (n))
        return std::nullopt;
    const auto unit = trim (s.remaining());
    if (unit.empty() || unit == "px")
        return n;
    if (unit == "%")
        return n * 0.01 * percentOf;
    if (unit == "in")
        return n * 96.0;
    if (unit == "cm")
        return n * 96.0 / 2.54;
    if (unit == "mm")
        return n * 96.0 / 25.4;
    if (unit == "pt")
        return n * 96.0 / 72.0;
    if (unit == "pc")
        return n * 16.0;
    return std::nullopt;
}

// For values that take no unit: anything but spaces after the number, a percent sign included,
// gives none.
std::optional<double> parsePlainNumber (std::string_view value)
{
    ValueScanner s (value);
    double n = 0;
    if (! s.number (n) || ! s.atEnd())
        return std::nullopt;
    return n;
}

//==============================================================================
/** A 2-D affine transform as SVG writes it: x' = a x + c y + e, y' = b x + d y + f. */
struct Matrix
{
    // The defaults make the identity, so a frame without transforms needs no special case.
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    /** This one applied after the other. */
    Matrix after (const Matrix& m) const
    {
        return { a * m.a + c * m.b, b * m.a + d * m.b,     a * m.c + c * m.d,
                 b * m.c + d * m.d, a * m.e + c * m.f + e, b * m.e + d * m.f + f };
    }

    double determinant() const { return a * d - b * c; }
    // How far a result coordinate can move at most when x and y each move by at most one.
    // startDrawn() divides by it to turn a distance in the view box into one in the element's own
    // coordinates.
    double rowSum() const { return std::max (std::abs (a) + std::abs (c), std::abs (b) + std::abs (d)); }
    // The root of the squares' sum is never less than the largest stretch the matrix gives a
    // length, so it serves as an upper bound. For the identity it is about 1.41, not 1.
    double norm() const { return std::sqrt (a * a + b * b + c * c + d * d); }

    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }

    // None for a matrix that flattens everything, or nearly so, and for one whose determinant is
    // not finite, so the divisions below stay meaningful.
    std::optional<Matrix> inverse() const
    {
        const auto det = determinant();
        if (! std::isfinite (det) || std::abs (det) < minDeterminant)
            return std::nullopt;
        return Matrix { d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det };
    }

    std::string toString() const
    {
        return "matrix(" + formatNumber (a) + " " + formatNumber (b) + " " + formatNumber (c) + " " + formatNumber (d)
               + " " + formatNumber (e) + " " + formatNumber (f) + ")";
    }
};

/** A transform list: matrix, translate, scale, rotate, skewX and skewY. */
std::optional<Matrix> parseTransform (std::string_view value)
{
    // Functions are read from left to right and multiplied in that order, so the last one written
    // acts on a point first: "translate(10 20) scale(2)" takes (1, 1) to (2, 2) and then to (12,
    // 22). An empty list is the identity, while one unreadable function makes the whole list none.
    ValueScanner s (value);
    Matrix result;
    bool first = true;
    while (! s.atEnd())
    {
        if (! first)
            s.skipSeparator();
        first = false;
        // Each name comes with the most numbers it takes. Reading stops at that count, so one
        // number too many is found where the closing bracket should be.
        static const std::pair<const char*, int> functions[] = { { "matrix", 6 }, { "translate", 2 }, { "scale", 2 },
                                                                 { "rotate", 3 }, { "skewX", 1 },     { "skewY", 1 } };
        const char* function = nullptr;
        int most = 0;
        for (const auto& [name, count] : functions)
            if (s.accept (name))
            {
                function = name;
                most = count;
                break;
            }
        if (function == nullptr)
            return std::nullopt;
        s.skipSpaces();
        if (s.peek() != '(')
            return std::nullopt;
        s.advance();
        double n[6] = {};
        int count = 0;
        while (count < most && s.number (n[count]))
        {
            ++count;
            s.skipSeparator();
        }
        s.skipSpaces();
        if (s.peek() != ')')
            return std::nullopt;
        s.advance();

        const std::string_view name (function);
        Matrix m;
        if (name == "matrix" && count == 6)
            m = { n[0], n[1], n[2], n[3], n[4], n[5] };
        else if (name == "translate" && count >= 1)
            m = { 1, 0, 0, 1, n[0], count > 1 ? n[1] : 0 };
        else if (name == "scale" && count >= 1)
            m = { n[0], 0, 0, count > 1 ? n[1] : n[0], 0, 0 };
        else if (name == "rotate" && (count == 1 || count == 3))
        {
            // Whole turns are removed first, which keeps the sine and cosine accurate for very
            // large angles.
            const auto angle = std::fmod (n[0], 360.0) * pi / 180.0;
            const Matrix turn { std::cos (angle), std::sin (angle), -std::sin (angle), std::cos (angle), 0, 0 };
            // Moves the centre of rotation to the origin, turns, and moves it back. With a single
            // argument n[1] and n[2] are still zero, and both moves are the identity.
            const Matrix to { 1, 0, 0, 1, n[1], n[2] }, back { 1, 0, 0, 1, -n[1], -n[2] };
            m = to.after (turn.after (back));
        }
        else if (name == "skewX" && count == 1)
            m = { 1, 0, std::tan (std::fmod (n[0], 180.0) * pi / 180.0), 1, 0, 0 };
        else if (name == "skewY" && count == 1)
            m = { 1, std::tan (std::fmod (n[0], 180.0) * pi / 180.0), 0, 1, 0, 0 };
        else
            return std::nullopt;
        result = result.after (m);
    }
    return result;
}

//==============================================================================
/** Colours as hex, `none` and `currentColor` (which JUCE draws in the element's default colour). */
std::optional<std::string> parseColour (std::string_view value)
{
    // The result is a spelling of its own, never the file's text: a hex colour or one of the two
    // keywords. None means the value is not understood.
    value = trim (value);
    const auto hex = [] (juce::Colour c)
    {
        char buffer[16];
        if (c.getAlpha() == 255)
            std::snprintf (buffer, sizeof (buffer), "#%02x%02x%02x", c.getRed(), c.getGreen(), c.getBlue());
        else
            std::snprintf (buffer, sizeof (buffer), "#%02x%02x%02x%02x", c.getRed(), c.getGreen(), c.getBlue(),
                           c.getAlpha());
        return std::string (buffer);
    };
    const auto lower = juce::String (juce::CharPointer_UTF8 (value.data()), value.size()).toLowerCase();
    if (lower == "none")
        return std::string ("none");
    if (lower == "currentcolor")
        return std::string ("currentColor");

    if (! value.empty() && value.front() == '#')
    {
        const auto digits = value.substr (1);
        if ((digits.size() != 3 && digits.size() != 6)
            || digits.find_first_not_of ("0123456789abcdefABCDEF") != std::string_view::npos)
            return std::nullopt;
        const auto v = juce::String (juce::CharPointer_UTF8 (digits.data()), digits.size()).getHexValue32();
        // A single digit stands for itself doubled, which is the same as times 17: "#f80" gives
        // 255, 136 and 0, the same as "#ff8800".
        if (digits.size() == 3)
            return hex (juce::Colour ((juce::uint8) (((v >> 8) & 15) * 17), (juce::uint8) (((v >> 4) & 15) * 17),
                                      (juce::uint8) ((v & 15) * 17)));
        return hex (juce::Colour ((juce::uint8) (v >> 16), (juce::uint8) (v >> 8), (juce::uint8) v));
    }

    if (lower.startsWith ("rgb"))
    {
        // Everything starting with rgb is settled here. "rgba(" ends at the bracket test, since an
        // "a" stands where the bracket has to be.
        ValueScanner s (value.substr (3));
        s.skipSpaces();
        if (s.peek() != '(')
            return std::nullopt;
        s.advance();
        int channels[3] = {};
        // Set by the first channel; the others have to match it, so numbers and percentages cannot
        // be mixed. "rgb(100%, 50%, 0%)" gives 255, 128 and 0, the middle one rounded from 127.5.
        std::optional<bool> percentages;
        for (auto& channel : channels)
        {
            double n = 0;
            if (&channel != channels)
            {
                s.skipSpaces();
                if (s.peek() != ',')
                    return std::nullopt;
                s.advance();
            }
            if (! s.number (n))
                return std::nullopt;
            const bool percent = s.accept ("%");
            if (percentages.has_value() && *percentages != percent)
                return std::nullopt;
            percentages = percent;
            channel = juce::roundToInt (juce::jlimit (0.0, 255.0, percent ? n * 255.0 / 100.0 : n));
        }
        s.skipSpaces();
        if (s.peek() != ')')
            return std::nullopt;
        s.advance();
        if (! s.atEnd())
            return std::nullopt;
        return hex (juce::Colour ((juce::uint8) channels[0], (juce::uint8) channels[1], (juce::uint8) channels[2]));
    }

    // Only plain letters of a limited length are looked up as a colour name.
    if (lower.isEmpty() || lower.length() > 24 || ! lower.containsOnly ("abcdefghijklmnopqrstuvwxyz"))
        return std::nullopt;
    // An unknown name gives back the default that was passed in. Looking it up twice with
    // different defaults tells an unknown name from a colour that happens to equal the first
    // default.
    const auto found = juce::Colours::findColourForName (lower, juce::Colour (0x01020304));
    if (found != juce::Colour (0x01020304)
        || juce::Colours::findColourForName (lower, juce::Colour (0x05060708)) != juce::Colour (0x05060708))
        return hex (found);
    return std::nullopt;
}

//==============================================================================
/** What the rebuilt document is made of before it becomes XML: children follow their parents. */
struct Node
{
    const char* tag;
    // The parent's index in Rebuilder::nodes, smaller than the node's own, or -1 for the root. The
    // tag and the attribute keys are bare pointers, so they have to be string literals or
    // otherwise outlive the node.
    int parent;
    std::vector<std::pair<const char*, std::string>> attributes;
};

/** Where an element's own coordinates may lie: around the point its transform takes to the view box's centre, as
    far as keeps them within reach of the view box once transformed. */
struct Bounds
{
    // A square around (x, y) reaching `half` each way. Lengths are limited to its full side and
    // never negative.
    double x = 0, y = 0, half = 0;

    double clampX (double v) const { return juce::jlimit (x - half, x + half, v); }
    double clampY (double v) const { return juce::jlimit (y - half, y + half, v); }
    double clampLength (double v) const { return juce::jlimit (0.0, 2 * half, v); }
};

// Attributes and stops are kept ready to be written out, so that a later gradient linking to this
// one can copy them. The positions are kept as numbers too, because the later gradient lends
// itself just those it lacks.
struct Gradient
{
    bool radial = false;
    std::vector<std::pair<const char*, std::string>> attributes;
    std::vector<std::vector<std::pair<const char*, std::string>>> stops;
    std::unordered_map<std::string, double> positions;
};

// Holds the state of one document and is used for one only, since nothing resets it between calls.
// The frames stack mirrors the elements open in the text, while nodes grows with what is kept.
class Rebuilder
{
public:
    // Null for malformed markup, a top element other than svg, elements left open, or a document
    // in which no shape was kept. Frames hold names that point into `text`, so it has to last
    // through the call.
    std::unique_ptr<juce::XmlElement> rebuild (std::string_view text, const juce::String& source)
    {
        MarkupReader reader (text);
        for (;;)
        {
            const auto token = reader.next();
            if (token == MarkupReader::Token::malformed)
                return {};
            if (token == MarkupReader::Token::finished)
                break;
            if (token == MarkupReader::Token::start)
            {
                if (finishedRoot)
                    return {}; // a second top element: no XML document
                if (! start (reader))
                    return {};
            }
            else if (! end (reader.name))
            {
                return {};
            }
        }
        if (! finishedRoot || shapes == 0)
            return {};

        // What was left out is told in one line for the whole document, and only when a document
        // comes out of it.
        if (! leftOut.empty())
        {
            juce::String names;
            for (const auto& name : leftOut)
                names << (names.isEmpty() ? "" : ", ") << juce::String (juce::CharPointer_UTF8 (name.c_str()));
            Talvo::Logging::log ("SVG " + source + ": left out " + names + (moreLeftOut ? ", ..." : ""), 3);
        }
        return toXml();
    }

private:
    enum class Kind
    {
        root,
        group,    // its drawn children go into node
        defs,     // steps into its children for gradients, draws nothing
        shape,    // no children of its own
        gradient, // only stops
        stop
    };

    // One open element that is not being skipped. The transform leads from its own coordinates to
    // the view box and includes those of its ancestors; the node is -1 where nothing is drawn.
    // Children copy what they inherit from the frame on top of the stack.
    struct Frame
    {
        Kind kind;
        std::string_view name;
        int node = -1;
        bool inDefs = false;
        Matrix transform;
        Bounds bounds;
        double dashPeriod = 0; // the dash pattern's length that the element inherits; 0: no dashes
    };

    //==============================================================================
    bool start (const MarkupReader& reader)
    {
        // Returns false only when the document as a whole is refused; leaving out an element still
        // returns true. While something is skipped, each start tag inside it just adds a level,
        // which end() takes off again.
        if (skipDepth > 0)
        {
            ++skipDepth;
            return true;
        }
        if (reader.tooManyAttributes)
            note ("attributes beyond " + std::to_string (maxAttributes));

        const auto tag = localName (reader.name);
        Properties properties (reader.attributes);

        // Only the top element may be svg. One further down is neither a group nor a shape and is
        // left out with its content.
        if (frames.empty())
        {
            if (tag != "svg")
                return false;
            startRoot (reader.name, properties);
            return true;
        }

        auto& parent = frames.back();
        // Opens a skip at this element: one level, and the name its end tag has to have. No frame
        // is pushed, so the stack stays as it was. An empty reason leaves no note.
        const auto skip = [&] (const std::string& why)
        {
            if (! why.empty())
                note (why);
            skipDepth = 1;
            skippedName = reader.name;
        };

        if ((int) frames.size() >= maxSvgDepth)
            return skip ("elements nested deeper than " + std::to_string (maxSvgDepth)), true;
        // Tested before the element's kind is looked at, so a hidden gradient or defs is dropped
        // as well, and references to such a gradient find nothing.
        if (properties.isHidden())
            return skip (""), true;

        if (parent.kind == Kind::gradient)
        {
            if (tag == "stop")
                addStop (reader.name, properties);
            else
                skip ("<" + std::string (tag) + ">");
            return true;
        }
        if (parent.kind == Kind::shape || parent.kind == Kind::stop)
            return skip (""), true; // titles and animations inside a shape

        // A gradient is read wherever it stands, in a defs or directly among the drawn elements.
        // Its node goes under the document's one defs either way.
        if (tag == "linearGradient" || tag == "radialGradient")
        {
            startGradient (reader.name, tag == "radialGradient", properties);
            return true;
        }
        // Neither a defs nor a group inside one gets a node: their frames exist to reach the
        // gradients within and to match the end tags.
        if (tag == "defs" || (parent.inDefs && tag == "g"))
        {
            frames.push_back ({ Kind::defs, reader.name, -1, true, parent.transform, parent.bounds, 0 });
            return true;
        }
        if (parent.inDefs)
            return skip (""), true; // drawn only where something names it, which nothing does
        if (tag == "g" || isShape (tag))
        {
            // The count covers all nodes so far: the root, its defs, gradients and their stops as
            // well as groups and shapes. Gradients have limits of their own and are not stopped
            // here.
            if (nodes.size() >= (size_t) maxElements)
                return skip ("elements beyond " + std::to_string (maxElements)), true;
            // startDrawn() has pushed no frame when it returns false and has made any note itself.
            // The silent skip then takes care of the element's children and its end tag.
            if (! startDrawn (reader.name, tag, properties))
                skip ("");
            return true;
        }
        // Titles, descriptions and metadata draw nothing anywhere: left out without a word.
        const auto isNote = tag == "title" || tag == "desc" || tag == "metadata";
        skip (isNote ? std::string() : "<" + std::string (tag) + ">");
        return true;
    }

    // Elements have to close in the order they were opened, under the same full name, prefix
    // included. Inside a skipped element only the outermost end tag's name is compared.
    bool end (std::string_view name)
    {
        if (skipDepth > 0)
        {
            // Inside what is left out only the count of levels matters.
            --skipDepth;
            return skipDepth > 0 || name == skippedName;
        }
        if (frames.empty() || frames.back().name != name)
            return false;
        // All stops have been read by now, so the gradient can be stored and become available to
        // what follows.
        if (frames.back().kind == Kind::gradient)
            finishGradient();
        frames.pop_back();
        finishedRoot = frames.empty();
        return true;
    }

    // Only the literal prefix svg: is recognised; namespace declarations are not consulted. Other
    // prefixes stay part of the name, and such elements match none of the known tags.
    static std::string_view localName (std::string_view name)
    {
        if (name.substr (0, 4) == "svg:")
            return name.substr (4);
        return name;
    }

    // These names have to agree with those in shapeTag(), which turns them into lasting strings.
    static bool isShape (std::string_view tag)
    {
        return tag == "path" || tag == "rect" || tag == "circle" || tag == "ellipse" || tag == "line"
               || tag == "polyline" || tag == "polygon";
    }

    //==============================================================================
    /** An element's attributes and style properties by name; an attribute wins over a style property of its name,
        as JUCE's reader has it. */
    class Properties
    {
    public:
        // The style attribute is set aside until all others are in, whatever its place in the tag,
        // so that attributes win. Within the style list the first property of a name is the one
        // kept.
        explicit Properties (const std::vector<MarkupReader::Attribute>& attributes)
        {
            for (const auto& a : attributes)
            {
                if (a.name == "style")
                {
                    if (a.value.has_value())
                        style = *a.value;
                    continue;
                }
                entries.push_back ({ std::string (a.name), a.value, false });
            }
            std::string_view list (style);
            // Past the budget the rest of the list is not looked at: each name is compared with those before it.
            while (! list.empty() && entries.size() < (size_t) maxAttributes * 2)
            {
                // Without a semicolon the rest of the list is the item, and the list becomes
                // empty. Items without a colon are passed over.
                const auto semicolon = std::min (list.find (';'), list.size());
                const auto item = list.substr (0, semicolon);
                list.remove_prefix (std::min (semicolon + 1, list.size()));
                const auto colon = item.find (':');
                if (colon == std::string_view::npos)
                    continue;
                const auto key = std::string (trim (item.substr (0, colon)));
                if (find (key) == nullptr)
                    entries.push_back ({ key, std::string (trim (item.substr (colon + 1))), false });
            }
        }

        /** The value, or none when it is absent or holds a reference the reader does not know. */
        std::optional<std::string_view> get (std::string_view key)
        {
            // Asking also marks the entry as known, even when its value cannot be read, so
            // noteUnused() will not report it. The view returned points into this object and lasts
            // as long as it does.
            auto* entry = find (key);
            if (entry == nullptr)
                return std::nullopt;
            entry->used = true;
            if (! entry->value.has_value())
                return std::nullopt;
            return std::string_view (*entry->value);
        }

        bool isHidden()
        {
            const auto display = get ("display");
            return display.has_value() && trim (*display) == "none";
        }

        /** The names of what was not asked for, apart from what is harmless to leave out unmentioned. */
        template <typename Note>
        void noteUnused (Note&& note) const
        {
            // To be called after everything wanted has been asked for with get(), since whatever
            // is still unmarked then counts as left out.
            for (const auto& entry : entries)
            {
                const std::string_view name (entry.name);
                if (! entry.used && name != "id" && name != "version" && name.substr (0, 5) != "xmlns"
                    && name.substr (0, 4) != "xml:" && name.substr (0, 5) != "data-")
                    note (entry.name);
            }
        }

    private:
        struct Entry
        {
            std::string name;
            std::optional<std::string> value;
            bool used;
        };

        Entry* find (std::string_view key)
        {
            for (auto& entry : entries)
                if (entry.name == key)
                    return &entry;
            return nullptr;
        }

        std::vector<Entry> entries;
        std::string style;
    };

    //==============================================================================
    void startRoot (std::string_view name, Properties& properties)
    {
        // The root is always node 0, which startRoot() and toXml() count on. The reference taken
        // next is used only until another node is added, as that may move them all.
        nodes.push_back ({ "svg", -1, { { "xmlns", "http://www.w3.org/2000/svg" } } });
        auto& root = nodes.back();

        // The sizes as JUCE's reader works them out: the view box, or else the width and height.
        double width = 512, height = 512;
        const auto size = [&] (const char* key, double& into)
        {
            if (const auto value = properties.get (key))
            {
                if (const auto n = parseLength (*value, 0.0))
                {
                    // A percentage is taken of 0 here and so ends up, like zero and negative
                    // sizes, as 100. A size that is absent or cannot be read stays at 512 and is
                    // not written.
                    into = *n > 0 && std::isfinite (*n) ? std::min (*n, 1.0e6) : 100.0;
                    root.attributes.push_back ({ key, formatNumber (into) });
                }
            }
        };
        size ("width", width);
        size ("height", height);

        box = { 0, 0, width, height };
        if (const auto viewBox = properties.get ("viewBox"))
        {
            ValueScanner s (*viewBox);
            double v[4] = {};
            bool read = true;
            for (auto& n : v)
            {
                // After the first number that fails no more are read, and the rejection below
                // covers it. A view box that is refused is noted, and the box made from width and
                // height stays in force.
                read = read && s.number (n);
                s.skipSeparator();
            }
            if (read && s.atEnd() && v[2] > 1.0e-3 && v[3] > 1.0e-3 && v[2] <= 1.0e6 && v[3] <= 1.0e6
                && std::abs (v[0]) <= 1.0e6 && std::abs (v[1]) <= 1.0e6)
            {
                box = { v[0], v[1], v[2], v[3] };
                root.attributes.push_back ({ "viewBox", formatNumber (v[0]) + " " + formatNumber (v[1]) + " "
                                                            + formatNumber (v[2]) + " " + formatNumber (v[3]) });
            }
            else
            {
                note ("viewBox");
            }
        }
        const auto extent = std::max (box.getWidth(), box.getHeight());
        Frame frame { Kind::root, name, 0, false, {}, {}, 0 };
        // Measured from the centre: half a box to its edge and `reach` boxes beyond. A 100 by 100
        // box at the origin allows coordinates from -1600 to 1700.
        frame.bounds = { box.getCentreX(), box.getCentreY(), (reach + 0.5) * extent };
        frames.push_back (frame);
        addPresentation (frames.back(), properties, 0);
        properties.noteUnused ([this] (const std::string& n) { note (n); });

        nodes.push_back ({ "defs", 0, {} }); // the gradients, first, where JUCE's lookups find them soonest
    }

    /** A group or a shape; false when it is left out. */
    bool startDrawn (std::string_view name, std::string_view tag, Properties& properties)
    {
        // Valid only until a frame is pushed, so the new frame copies everything it inherits now.
        const auto& parent = frames.back();
        Frame frame { isShape (tag) ? Kind::shape : Kind::group,
                      name,
                      -1,
                      false,
                      parent.transform,
                      parent.bounds,
                      parent.dashPeriod };

        std::optional<Matrix> local;
        if (const auto value = properties.get ("transform"))
        {
            // An element whose transform cannot be read is still drawn, without it.
            local = parseTransform (*value);
            if (! local.has_value())
            {
                note ("transform");
            }
            else if (! local->isIdentity())
            {
                // The element's own transform acts first and the ancestors' after it. The limits
                // below are set on this product, so a deep nest of modest scales cannot get past
                // them.
                frame.transform = parent.transform.after (*local);
                const auto& t = frame.transform;
                const auto extent = std::max (box.getWidth(), box.getHeight());
                const auto far = 1024.0 * extent + std::abs (box.getX()) + std::abs (box.getY());
                const auto inverse = t.inverse();
                if (! inverse.has_value()
                    || std::max ({ std::abs (t.a), std::abs (t.b), std::abs (t.c), std::abs (t.d) }) > maxScale
                    || std::abs (t.e) > far || std::abs (t.f) > far)
                {
                    note ("a transform beyond reach of the view box");
                    return false;
                }
                const auto& i = *inverse;
                const auto cx = box.getCentreX(), cy = box.getCentreY();
                // The view box's centre is taken back into the element's coordinates, and the
                // distance shrinks by the transform's largest growth. With "scale(2)" on a 100 by
                // 100 box the centre is 25 and the half 825: -800 to 850, which the transform
                // makes -1600 to 1700.
                frame.bounds = { i.a * cx + i.c * cy + i.e, i.b * cx + i.d * cy + i.f,
                                 (reach + 0.5) * extent / t.rowSum() };
            }
        }

        const auto index = (int) nodes.size();
        // Added before the geometry is read, because addGeometry() writes to the last node. Both
        // failures below take it off again, so that no half-made element stays behind.
        nodes.push_back ({ tag == "g" ? "g" : shapeTag (tag), parent.node, {} });
        if (local.has_value() && ! local->isIdentity())
            nodes.back().attributes.push_back ({ "transform", local->toString() });
        frame.node = index;

        double length = 0;
        int segments = 0;
        if (frame.kind == Kind::shape && ! addGeometry (tag, properties, frame.bounds, length, segments))
        {
            nodes.pop_back();
            return false;
        }
        // Points and path data stop being read one segment past what is left of the budget, so
        // this sum shows whether there was too much. The element is then dropped whole and its
        // segments are not charged.
        if (segmentsUsed + segments > maxSvgSegments)
        {
            nodes.pop_back();
            note ("path segments beyond " + std::to_string (maxSvgSegments));
            return false;
        }
        segmentsUsed += segments;

        // Pushed before the presentation is read, which may change the dash period that this
        // element's children inherit.
        frames.push_back (frame);
        addPresentation (frames.back(), properties, index);
        if (frame.kind == Kind::shape)
        {
            ++shapes;
            // The norm makes this an upper bound of the outline's length in the view box: 100
            // units under the identity count as about 141.
            limitDashes (frames.back(), length * frame.transform.norm());
        }
        properties.noteUnused ([this] (const std::string& n) { note (n); });
        return true;
    }

    // Gives a string literal equal to the tag, since a node keeps only a pointer and the tag
    // itself is a view without a terminator.
    static const char* shapeTag (std::string_view tag)
    {
        for (const auto* known : { "path", "rect", "circle", "ellipse", "line", "polyline", "polygon" })
            if (tag == known)
                return known;
        return "path";
    }

    /** Dashes JUCE would cut the outline into: past the element's or the document's budget the outline is drawn
        whole instead. */
    void limitDashes (Frame& frame, double outlineLength)
    {
        // Zero means that no dashes apply: none were set, they were turned off, or the pattern is
        // a lone zero.
        if (frame.dashPeriod <= 0)
            return;
        // An outline length of 3000 with a pattern of 10 gives 300 repeats, beyond the limit for
        // one element. Dashes inherited from a group are charged to each shape that draws them.
        const auto dashes = outlineLength / frame.dashPeriod;
        if (std::isfinite (dashes) && dashes <= maxDashesPerElement && dashesUsed + dashes <= maxDashes)
        {
            dashesUsed += dashes;
            return;
        }
        note ("dashes beyond " + std::to_string ((int) maxDashesPerElement) + " an element or "
              + std::to_string ((int) maxDashes) + " a picture");
        auto& attributes = nodes[(size_t) frame.node].attributes;
        // Simply removing the attribute would not do, as the pattern may come from a group above.
        // An explicit none on the shape overrides that one.
        attributes.erase (std::remove_if (attributes.begin(), attributes.end(),
                                          [] (const auto& a)
                                          { return std::string_view (a.first) == "stroke-dasharray"; }),
                          attributes.end());
        attributes.push_back ({ "stroke-dasharray", "none" });
        frame.dashPeriod = 0;
    }

    //==============================================================================
    void addPresentation (Frame& frame, Properties& properties, int index)
    {
        // Writes the values that could be read and notes the keys of the others, which are left to
        // inherit. The reference stays valid because nothing called from here adds a node.
        auto& attributes = nodes[(size_t) index].attributes;
        const auto& b = frame.bounds;
        const auto extent = std::max (box.getWidth(), box.getHeight());
        const auto put = [&] (const char* key, std::optional<std::string> value)
        {
            if (value.has_value())
                attributes.push_back ({ key, std::move (*value) });
            else
                note (key);
        };

        for (const auto* key : { "fill", "stroke" })
            if (const auto value = properties.get (key))
                put (key, paint (*value));
        for (const auto* key : { "fill-opacity", "stroke-opacity", "opacity" })
            if (const auto value = properties.get (key))
                put (key, fraction (*value));
        if (const auto value = properties.get ("fill-rule"))
            put ("fill-rule", oneOf (*value, { "nonzero", "evenodd" }));
        if (const auto value = properties.get ("stroke-linecap"))
            put ("stroke-linecap", oneOf (*value, { "butt", "round", "square" }));
        if (const auto value = properties.get ("stroke-linejoin"))
            put ("stroke-linejoin", oneOf (*value, { "miter", "round", "bevel" }));
        if (const auto value = properties.get ("stroke-width"))
        {
            // A percentage is of the view box's longer side. A negative width is clamped to zero.
            const auto n = parseLength (*value, extent);
            put ("stroke-width", n.has_value() ? std::optional (formatNumber (b.clampLength (*n))) : std::nullopt);
        }
        if (const auto value = properties.get ("stroke-miterlimit"))
        {
            const auto n = parsePlainNumber (*value);
            put ("stroke-miterlimit",
                 n.has_value() ? std::optional (formatNumber (juce::jlimit (1.0, 100.0, *n))) : std::nullopt);
        }
        if (const auto value = properties.get ("stroke-dashoffset"))
        {
            const auto n = parseLength (*value, extent);
            put ("stroke-dashoffset", n.has_value()
                                          ? std::optional (formatNumber (juce::jlimit (-2 * b.half, 2 * b.half, *n)))
                                          : std::nullopt);
        }
        // Also updates the frame's dash period. When the list cannot be read, both the attribute
        // and the period stay as inherited, so the two keep matching.
        if (const auto value = properties.get ("stroke-dasharray"))
            put ("stroke-dasharray", dashArray (*value, frame));
    }

    // Returns the word from the list, never the file's own text. The comparison is exact, upper
    // and lower case included.
    static std::optional<std::string> oneOf (std::string_view value, std::initializer_list<const char*> words)
    {
        value = trim (value);
        for (const auto* word : words)
            if (value == word)
                return std::string (word);
        return std::nullopt;
    }

    static std::optional<std::string> fraction (std::string_view value)
    {
        const auto n = parsePlainNumber (value);
        if (! n.has_value())
            return std::nullopt;
        return formatNumber (juce::jlimit (0.0, 1.0, *n));
    }

    /** A colour, or `url(#id)` to a gradient already read, with an optional colour after it for when it is not. */
    std::optional<std::string> paint (std::string_view value)
    {
        value = trim (value);
        if (value.substr (0, 4) != "url(")
            return parseColour (value);
        const auto close = value.find (')');
        if (close == std::string_view::npos)
            return std::nullopt;
        // The reference has to be a bare #id. One in quotes begins with the quote and is refused.
        auto id = trim (value.substr (4, close - 4));
        const auto fallback = trim (value.substr (close + 1));
        if (id.empty() || id.front() != '#')
            return std::nullopt;
        id.remove_prefix (1);
        // The file's id is replaced by the one finishGradient() made, so ids from the file are not
        // written out. A gradient further down is not in the map yet and counts as missing.
        if (const auto found = gradientIds.find (std::string (id)); found != gradientIds.end())
            return "url(#" + found->second + ")";
        note ("a reference to no gradient before it");
        // With no colour to fall back on, the answer is none, so the shape goes without this paint
        // instead of getting the one it would inherit.
        return fallback.empty() ? std::string ("none") : parseColour (fallback);
    }

    /** The dash lengths, and the frame's pattern length as JUCE will use it. */
    std::optional<std::string> dashArray (std::string_view value, Frame& frame)
    {
        if (trim (value) == "none")
        {
            frame.dashPeriod = 0;
            return std::string ("none");
        }
        ValueScanner s (value);
        std::string out;
        std::vector<double> lengths;
        const auto extent = std::max (box.getWidth(), box.getHeight());
        while (! s.atEnd())
        {
            double n = 0;
            if (! s.number (n))
                return std::nullopt;
            // Percentages and px are the units taken here. After any other unit the next number()
            // fails on its letters, and the whole list is refused.
            if (s.accept ("%"))
                n *= 0.01 * extent;
            else
                s.accept ("px");
            if (n < 0 || (int) lengths.size() == maxDashEntries)
                return std::nullopt;
            lengths.push_back (frame.bounds.clampLength (n));
            out += (out.empty() ? "" : ",") + formatNumber (lengths.back());
            s.skipSeparator();
        }
        if (lengths.empty())
            return std::nullopt;
        // A lone zero draws no dashes; other zeros become dashes a thousandth of a unit long.
        double period = 0;
        // Counted the way the dashes will be drawn: "5,0" has a period of 5.001, while a single
        // "0" has a period of 0 and is not limited.
        for (const auto n : lengths)
            period += lengths.size() == 1 ? n : std::max (n, 0.001);
        frame.dashPeriod = period;
        return out;
    }

    //==============================================================================
    /** The shape's geometry, its outline's length (a bound: the control polygon's length bounds a curve's) and its
        number of segments; false when it has none to draw. */
    bool addGeometry (std::string_view tag, Properties& properties, const Bounds& b, double& length, int& segments)
    {
        // The shape's own node, which startDrawn() has just added. Nothing here adds another, so
        // the reference holds.
        auto& attributes = nodes.back().attributes;
        const auto w = box.getWidth(), h = box.getHeight();
        std::unordered_map<std::string_view, double> v;
        const auto read = [&] (const char* key, char kind) // x, y, or l for a length
        {
            // An absent attribute is not written, and get() below gives 0 for it. A number read is
            // both written and remembered after clamping, so the length is worked out from what
            // will be drawn.
            const auto value = properties.get (key);
            if (! value.has_value())
                return;
            const auto n = parseLength (*value, kind == 'y' ? h : w);
            if (! n.has_value())
                return note (key);
            const auto clamped = kind == 'x' ? b.clampX (*n) : kind == 'y' ? b.clampY (*n) : b.clampLength (*n);
            v[key] = clamped;
            attributes.push_back ({ key, formatNumber (clamped) });
        };
        const auto get = [&v] (const char* key) { return v.count (key) != 0 ? v[key] : 0.0; };

        if (tag == "rect")
        {
            for (const auto& [key, kind] : { std::pair { "x", 'x' },
                                             { "y", 'y' },
                                             { "width", 'l' },
                                             { "height", 'l' },
                                             { "rx", 'l' },
                                             { "ry", 'l' } })
                read (key, kind);
            // The plain perimeter, which rounded corners only shorten. The eight segments are four
            // sides and four corners.
            length = 2 * (get ("width") + get ("height"));
            segments = 8;
        }
        else if (tag == "circle")
        {
            for (const auto& [key, kind] : { std::pair { "cx", 'x' }, { "cy", 'y' }, { "r", 'l' } })
                read (key, kind);
            length = 2 * pi * get ("r");
            segments = 4;
        }
        else if (tag == "ellipse")
        {
            for (const auto& [key, kind] : { std::pair { "cx", 'x' }, { "cy", 'y' }, { "rx", 'l' }, { "ry", 'l' } })
                read (key, kind);
            // The circle around the larger radius is at least as long as the ellipse.
            length = 2 * pi * std::max (get ("rx"), get ("ry"));
            segments = 4;
        }
        else if (tag == "line")
        {
            for (const auto& [key, kind] : { std::pair { "x1", 'x' }, { "y1", 'y' }, { "x2", 'x' }, { "y2", 'y' } })
                read (key, kind);
            length = std::hypot (get ("x2") - get ("x1"), get ("y2") - get ("y1"));
            segments = 1;
        }
        else if (tag == "polyline" || tag == "polygon")
        {
            const auto value = properties.get ("points");
            if (! value.has_value())
                return false;
            ValueScanner s (*value);
            std::string out;
            double x = 0, y = 0, firstX = 0, firstY = 0, lastX = 0, lastY = 0;
            // Lets in one point more than the budget has left, which startDrawn() then sees as too
            // many. Every point counts as a segment.
            while (segments <= maxSvgSegments - segmentsUsed && s.number (x))
            {
                s.skipSeparator();
                // An x without its y ends the list, and the points before it are kept.
                if (! s.number (y))
                    break;
                s.skipSeparator();
                x = b.clampX (x);
                y = b.clampY (y);
                if (segments > 0)
                    length += std::hypot (x - lastX, y - lastY);
                else
                    firstX = x, firstY = y;
                lastX = x;
                lastY = y;
                out += (out.empty() ? "" : " ") + formatNumber (x) + "," + formatNumber (y);
                ++segments;
            }
            if (segments == 0)
                return false;
            // The side that closes a polygon is not among its points but is part of its outline.
            if (tag == "polygon")
                length += std::hypot (firstX - lastX, firstY - lastY);
            attributes.push_back ({ "points", std::move (out) });
        }
        else
        {
            const auto value = properties.get ("d");
            if (! value.has_value())
                return false;
            auto d = pathData (*value, b, length, segments);
            if (d.empty())
                return false;
            attributes.push_back ({ "d", std::move (d) });
        }
        return true;
    }

    /** The path data in absolute M, L, C, Q, A and Z commands, as far as it reads correctly. */
    std::string pathData (std::string_view value, const Bounds& b, double& length, int& segments)
    {
        // Reads one segment a turn and writes it in absolute form. The state carried along is the
        // current point, the start of the subpath for Z, and the last control point and command,
        // which S and T need for their reflection.
        ValueScanner s (value);
        std::string out;
        double x = 0, y = 0, startX = 0, startY = 0, controlX = 0, controlY = 0;
        char command = 0, previous = 0;

        const auto point = [&] (double& px, double& py, bool relative)
        {
            if (! s.number (px))
                return false;
            s.skipSeparator();
            if (! s.number (py))
                return false;
            s.skipSeparator();
            // Relative to the current point, which was clamped itself, so an error cannot build up
            // over many relative steps. Every point of one curve starts from the same current
            // point, because step() is called only once all of them are read.
            if (relative)
            {
                px += x;
                py += y;
            }
            px = b.clampX (px);
            py = b.clampY (py);
            return true;
        };
        const auto emit = [&] (char letter, std::initializer_list<double> numbers)
        {
            // Called only after all of a segment's numbers were read, so the output holds complete
            // commands. The space after each command separates it from the next.
            out += letter;
            for (const auto n : numbers)
                (out += ' ') += formatNumber (n);
            out += ' ';
            ++segments;
        };
        const auto step = [&] (double toX, double toY)
        {
            // For a curve this is called for each control point in turn, which adds up the control
            // polygon, never shorter than the curve.
            length += std::hypot (toX - x, toY - y);
            x = toX;
            y = toY;
        };

        // Past the document's budget of segments the element is left out: the rest is not read.
        while (segments <= maxSvgSegments - segmentsUsed && ! s.atEnd())
        {
            const auto c = s.peek();
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            {
                // Numbers without a letter before them repeat the last command. Z takes no numbers
                // and cannot repeat: it would use up no text, and the loop would not move on.
                command = c;
                s.advance();
                s.skipSpaces();
            }
            else if (command == 0 || command == 'Z' || command == 'z')
            {
                break;
            }
            // Path data has to begin with a move; otherwise nothing is drawn.
            if (out.empty() && command != 'M' && command != 'm')
                break;

            const bool relative = command >= 'a';
            double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
            const auto upper = (char) (relative ? command - 32 : command);
            bool ok = true;
            switch (upper)
            {
                case 'M':
                    if ((ok = point (x1, y1, relative)))
                    {
                        emit ('M', { x1, y1 });
                        x = startX = x1;
                        y = startY = y1;
                        // "M0 0 10 10" is a move followed by a line to (10, 10). Lines keep the
                        // case of the move, and so stay relative after a small m.
                        command = relative ? 'l' : 'L'; // pairs that follow draw lines
                    }
                    break;
                case 'L':
                    if ((ok = point (x1, y1, relative)))
                    {
                        emit ('L', { x1, y1 });
                        step (x1, y1);
                    }
                    break;
                case 'H':
                case 'V':
                {
                    double n = 0;
                    if ((ok = s.number (n)))
                    {
                        s.skipSeparator();
                        // The coordinate that is not given comes from the current point, so the
                        // line can be written as an ordinary L.
                        if (upper == 'H')
                            x1 = b.clampX (relative ? x + n : n), y1 = y;
                        else
                            x1 = x, y1 = b.clampY (relative ? y + n : n);
                        emit ('L', { x1, y1 });
                        step (x1, y1);
                    }
                    break;
                }
                case 'C':
                case 'S':
                    if (upper == 'S')
                    {
                        // The first control point mirrors the previous curve's last one through
                        // the current point: at (10, 0), after a control point at (8, 3), it is
                        // (12, -3). After any other command it is the current point itself.
                        const bool follows = previous == 'C' || previous == 'S';
                        x1 = b.clampX (follows ? 2 * x - controlX : x);
                        y1 = b.clampY (follows ? 2 * y - controlY : y);
                        ok = point (x2, y2, relative) && point (x3, y3, relative);
                    }
                    else
                    {
                        ok = point (x1, y1, relative) && point (x2, y2, relative) && point (x3, y3, relative);
                    }
                    if (ok)
                    {
                        emit ('C', { x1, y1, x2, y2, x3, y3 });
                        step (x1, y1);
                        step (x2, y2);
                        step (x3, y3);
                        controlX = x2;
                        controlY = y2;
                    }
                    break;
                case 'Q':
                case 'T':
                    if (upper == 'T')
                    {
                        // Like S, but only after Q or T. The mirrored point is stored as the
                        // control point in its turn, so a chain of T commands goes on mirroring.
                        const bool follows = previous == 'Q' || previous == 'T';
                        x1 = b.clampX (follows ? 2 * x - controlX : x);
                        y1 = b.clampY (follows ? 2 * y - controlY : y);
                        ok = point (x2, y2, relative);
                    }
                    else
                    {
                        ok = point (x1, y1, relative) && point (x2, y2, relative);
                    }
                    if (ok)
                    {
                        emit ('Q', { x1, y1, x2, y2 });
                        step (x1, y1);
                        step (x2, y2);
                        controlX = x1;
                        controlY = y1;
                    }
                    break;
                case 'A':
                {
                    double rx = 0, ry = 0, angle = 0;
                    bool large = false, sweep = false;
                    // The separators are skipped inside the condition, each just before the value
                    // it precedes, and the first value that fails ends the reading.
                    ok = s.number (rx) && (s.skipSeparator(), s.number (ry)) && (s.skipSeparator(), s.number (angle))
                         && (s.skipSeparator(), s.flag (large)) && (s.skipSeparator(), s.flag (sweep))
                         && (s.skipSeparator(), point (x1, y1, relative));
                    if (! ok)
                        break;
                    rx = b.clampLength (std::abs (rx));
                    ry = b.clampLength (std::abs (ry));
                    const auto chord = std::hypot (x1 - x, y1 - y);
                    // An arc with a zero radius becomes a straight line to its end point.
                    if (rx == 0 || ry == 0)
                        emit ('L', { x1, y1 });
                    else
                        emit ('A', { rx, ry, std::fmod (angle, 360.0), large ? 1.0 : 0.0, sweep ? 1.0 : 0.0, x1, y1 });
                    length += pi * std::max ({ rx, ry, chord });
                    x = x1;
                    y = y1;
                    break;
                }
                case 'Z':
                    emit ('Z', {});
                    // The current point returns to where the subpath began, so a relative command
                    // after Z is measured from there.
                    step (startX, startY);
                    break;
                default: ok = false; break;
            }
            // The segments before the faulty one stay in the output, and the rest of the data is
            // ignored.
            if (! ok)
                break;
            previous = upper;
        }
        // Takes off the space after the last command.
        if (! out.empty())
            out.pop_back();
        return out;
    }

    //==============================================================================
    void startGradient (std::string_view name, bool radial, Properties& properties)
    {
        // Only one gradient is open at a time, as its frame admits nothing but stops. It is built
        // up in the members below until its end tag hands it to finishGradient().
        Frame frame { Kind::gradient, name, -1, true, {}, frames.back().bounds, 0 };
        frames.push_back (frame);
        gradient = Gradient();
        gradient.radial = radial;
        gradientId.clear();
        if (const auto id = properties.get ("id"))
            gradientId = std::string (trim (*id));

        // The gradient it names, when read before: its attributes and stops, unless this one has its own.
        const Gradient* linked = nullptr;
        // When both spellings name a known gradient, xlink:href has the last word. A gradient
        // cannot link to itself or in a circle, because only gradients that have already ended are
        // in the map.
        for (const auto* key : { "href", "xlink:href" })
            if (const auto value = properties.get (key))
            {
                const auto target = trim (*value);
                if (! target.empty() && target.front() == '#')
                    if (const auto found = gradients.find (std::string (target.substr (1))); found != gradients.end())
                        linked = &found->second;
                if (linked == nullptr)
                    note ("a gradient's link to no gradient before it");
            }

        const auto extent = std::max (box.getWidth(), box.getHeight());
        const auto units = properties.get ("gradientUnits");
        // The attribute is stored only for user space, so finding its name is enough. This
        // gradient's own gradientUnits, when present, decides over the linked one's.
        const auto linkedUserSpace =
            linked != nullptr
            && std::any_of (linked->attributes.begin(), linked->attributes.end(),
                            [] (const auto& a) { return std::string_view (a.first) == "gradientUnits"; });
        const bool userSpace = units.has_value() ? trim (*units) == "userSpaceOnUse" : linkedUserSpace;
        if (userSpace)
            gradient.attributes.push_back ({ "gradientUnits", "userSpaceOnUse" });
        else if (units.has_value() && trim (*units) != "objectBoundingBox")
            note ("gradientUnits");

        // Positions in the view box's units, or as shares of the shape's bounds; each within reach. A linked
        // gradient of the same kind lends those this one lacks.
        const auto position = [&] (const char* key, bool vertical, const char* fallback)
        {
            if (! properties.get (key).has_value() && linked != nullptr && linked->radial == radial)
                if (const auto found = linked->positions.find (key); found != linked->positions.end())
                    return found->second;
            const auto text = properties.get (key).value_or (std::string_view (fallback));
            const auto reference = vertical ? box.getHeight() : box.getWidth();
            // In user space "50%" of a 200-wide view box is 100; as a share of the shape's bounds
            // it is 0.5.
            auto n = parseLength (text, userSpace ? reference : 1.0);
            if (! n.has_value())
            {
                note (key);
                n = parseLength (fallback, userSpace ? reference : 1.0);
            }
            const auto limit = userSpace ? (reach + 1) * extent + std::abs (vertical ? box.getY() : box.getX()) : reach;
            return juce::jlimit (-limit, limit, *n);
        };
        const auto put = [this, userSpace] (const char* key, double n)
        {
            gradient.positions[key] = n;
            // JUCE's reader takes a radius given as a number for user units even when the others are shares of
            // the shape's bounds: as a percentage it is a share too.
            const auto isShare = ! userSpace && std::string_view (key) == "r";
            gradient.attributes.push_back ({ key, isShare ? formatNumber (n * 100) + "%" : formatNumber (n) });
        };
        // A radius of (almost) nothing, or ends (almost) together, divide JUCE's gradient scale by (almost)
        // nothing; ends together exactly make it draw the last colour.
        const auto least = userSpace ? 1.0e-3 * extent : 1.0e-3;
        if (radial)
        {
            put ("cx", position ("cx", false, "50%"));
            put ("cy", position ("cy", true, "50%"));
            put ("r", std::max (least, std::abs (position ("r", false, "50%"))));
        }
        else
        {
            const auto x1 = position ("x1", false, "0%"), y1 = position ("y1", true, "0%");
            auto x2 = position ("x2", false, "100%"), y2 = position ("y2", true, "0%");
            // Ends that nearly meet are made to meet exactly.
            if (std::hypot (x2 - x1, y2 - y1) < least)
                x2 = x1, y2 = y1;
            put ("x1", x1);
            put ("y1", y1);
            put ("x2", x2);
            put ("y2", y2);
        }

        auto transform = properties.get ("gradientTransform");
        if (transform.has_value())
        {
            const auto m = parseTransform (*transform);
            const auto far = 1024.0 * extent + std::abs (box.getX()) + std::abs (box.getY());
            // Put under the same limits as an element's transform, and it needs an inverse too.
            // One that fails is left out with a note, and the linked gradient's is not used in its
            // place.
            if (m.has_value() && m->inverse().has_value()
                && std::max ({ std::abs (m->a), std::abs (m->b), std::abs (m->c), std::abs (m->d) }) <= maxScale
                && std::abs (m->e) <= far && std::abs (m->f) <= far)
                gradient.attributes.push_back ({ "gradientTransform", m->toString() });
            else
                note ("gradientTransform");
        }
        else if (linked != nullptr)
        {
            for (const auto& [k, v] : linked->attributes)
                if (std::string_view (k) == "gradientTransform")
                    gradient.attributes.push_back ({ k, v });
        }
        // Borrowed for now: linkedStops tells addStop() to clear them at this gradient's first own
        // stop.
        if (linked != nullptr)
            gradient.stops = linked->stops;
        linkedStops = linked != nullptr && ! linked->stops.empty();
        // The focus is not carried over. Asking for it marks it as known, so it is left out
        // without a note.
        properties.get ("fx");
        properties.get ("fy");
        properties.noteUnused ([this] (const std::string& n) { note (n); });
    }

    void addStop (std::string_view name, Properties& properties)
    {
        // Pushed first, so that the end tag finds its frame even when the stop itself is not kept.
        frames.push_back ({ Kind::stop, name, -1, true, {}, frames.back().bounds, 0 });
        if (linkedStops)
        {
            // Its own stops replace those of the gradient it names.
            gradient.stops.clear();
            linkedStops = false;
        }
        if ((int) gradient.stops.size() == maxStops)
            return note ("stops beyond " + std::to_string (maxStops));

        double offset = 0;
        if (const auto value = properties.get ("offset"))
        {
            if (const auto n = parseLength (*value, 1.0))
                offset = juce::jlimit (0.0, 1.0, *n);
            else
                note ("offset");
        }
        std::string colour = "#000000";
        if (const auto value = properties.get ("stop-color"))
        {
            // The two keywords are no use as a stop's colour, so they leave it black, like a
            // colour that cannot be read.
            if (auto c = parseColour (*value); c.has_value() && *c != "none" && *c != "currentColor")
                colour = *c;
            else
                note ("stop-color");
        }
        std::string opacity = "1";
        if (const auto value = properties.get ("stop-opacity"))
            if (auto n = fraction (*value))
                opacity = *n;
        gradient.stops.push_back (
            { { "offset", formatNumber (offset) }, { "stop-color", colour }, { "stop-opacity", opacity } });
        properties.noteUnused ([this] (const std::string& n) { note (n); });
    }

    void finishGradient()
    {
        // A gradient over the limit is not stored at all, so references to it find nothing and use
        // their fallback.
        if ((int) gradients.size() == maxGradients)
            return note ("gradients beyond " + std::to_string (maxGradients));

        // Every gradient kept adds exactly one entry to the map, so its size gives ids that do not
        // repeat: g0, g1 and so on.
        const auto id = "g" + std::to_string (gradients.size());
        // Parent 1 is the defs that startRoot() adds right after the root. The attributes are
        // copied and not moved, because the gradient goes into the map below for later links.
        nodes.push_back ({ gradient.radial ? "radialGradient" : "linearGradient", 1, gradient.attributes });
        nodes.back().attributes.insert (nodes.back().attributes.begin(), { "id", id });
        const auto index = (int) nodes.size() - 1;
        for (const auto& stop : gradient.stops)
            nodes.push_back ({ "stop", index, stop });

        // The first of a name is the one JUCE's lookup would find.
        if (! gradientId.empty() && gradients.count (gradientId) == 0)
        {
            gradientIds[gradientId] = id;
            gradients[gradientId] = std::move (gradient);
        }
        else
        {
            gradients["\n" + id] = std::move (gradient); // counted, never named
        }
    }

    //==============================================================================
    void note (const std::string& name)
    {
        // Names come from the file: only a short, plain form of them reaches the log.
        std::string what;
        for (const auto c : name.substr (0, 40))
            what += (std::isalnum ((unsigned char) c) != 0
                     || std::string_view ("<>:-_. ,").find (c) != std::string_view::npos)
                        ? c
                        : '?';
        // Compared in the shortened form, so each name is told once however often it occurs. Past
        // maxLoggedNames only the fact that there were more is kept.
        if (std::find (leftOut.begin(), leftOut.end(), what) != leftOut.end())
            return;
        if ((int) leftOut.size() == maxLoggedNames)
            moreLeftOut = true;
        else
            leftOut.push_back (what);
    }

    /** The nodes as XML, each parent's children put in front of each other from the last: no walk along the lists. */
    std::unique_ptr<juce::XmlElement> toXml()
    {
        // An unused defs is not written. It has no children then, as finishGradient() is what puts
        // nodes under it.
        const bool noGradients = nodes.size() < 2 || gradients.empty();
        std::vector<std::unique_ptr<juce::XmlElement>> elements (nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
        {
            elements[i] = std::make_unique<juce::XmlElement> (nodes[i].tag);
            for (const auto& [key, value] : nodes[i].attributes)
                elements[i]->setAttribute (key, juce::String (juce::CharPointer_UTF8 (value.c_str())));
        }
        // Goes from the last node to the first. Children come after their parents, so an element
        // has received all its children by the time it is handed to its own parent, and putting
        // each in front restores the document's order.
        for (auto i = nodes.size(); --i > 0;)
        {
            if (i == 1 && noGradients)
                continue;
            // Ownership passes to the parent here, and in the end the root alone owns the tree.
            elements[(size_t) nodes[i].parent]->prependChildElement (elements[i].release());
        }
        return std::move (elements[0]);
    }

    std::vector<Frame> frames;
    std::vector<Node> nodes;
    juce::Rectangle<double> box;
    // The open levels of the element being left out, itself included; 0 while elements are read
    // normally.
    int skipDepth = 0;
    std::string_view skippedName;
    bool finishedRoot = false;
    // Only shapes that were kept count, in both numbers.
    int shapes = 0, segmentsUsed = 0;
    double dashesUsed = 0;

    Gradient gradient;
    std::string gradientId;
    bool linkedStops = false;
    // Keyed by the file's ids, for links between gradients, while gradientIds leads from the same
    // ids to the new ones that paint() writes.
    std::unordered_map<std::string, Gradient> gradients;
    std::unordered_map<std::string, std::string> gradientIds;

    std::vector<std::string> leftOut;
    bool moreLeftOut = false;
};
} // namespace

// The size is checked before any reading, in UTF-8 bytes and not in characters. The rebuilder
// works on views into svgText, while the tree returned has strings of its own and does not depend
// on it.
std::unique_ptr<juce::XmlElement> rebuildSvg (const juce::String& svgText, const juce::String& source)
{
    const auto size = svgText.getNumBytesAsUTF8();
    if (size > maxSvgBytes)
    {
        Talvo::Logging::log ("SVG " + source + ": larger than " + juce::String (maxSvgBytes) + " bytes", 3);
        return {};
    }
    return Rebuilder().rebuild (std::string_view (svgText.toRawUTF8(), size), source);
}
