// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/EmbeddedResources.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <iterator>
#include <limits>

namespace
{
// Looks up each name of one expected list in the embedded resource table and opens the block the
// way its kind calls for: as text, typeface, image or vector drawing. The same list, in the same
// order, is compared with the table's own list of names, so adding, removing or moving a resource
// means changing both. Further tests check that the named constants and the lookup agree, and that
// unknown names give a null pointer and a size of zero.
enum class Kind
{
    markdown,   // CR LF line ends
    markdownLf, // plain LF line ends
    font,
    png,
    svg
};

struct Resource
{
    const char* name;
    Kind kind;
    // Set for the font entries alone, where it must equal the style name the typeface reports; the
    // other kinds leave it null and never read it.
    const char* fontStyle = nullptr;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Resource. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo (const Resource& resource, std::ostream* out)
{
    *out << resource.name;
}

// Every block the program may ask for, in the table's order.
const Resource resources[] = {
    { "eula_md", Kind::markdown },
    { "InterLight_ttf", Kind::font, "Light" },
    { "InterRegular_ttf", Kind::font, "Regular" },
    { "InterMedium_ttf", Kind::font, "Medium" },
    { "InterSemiBold_ttf", Kind::font, "Semi Bold" },
    { "InterBold_ttf", Kind::font, "Bold" },
    { "appicon_png", Kind::png },
    { "arrowdownarrowupsolid_svg", Kind::svg },
    { "caretdownsolid_svg", Kind::svg },
    { "checkcircleduotone_svg", Kind::svg },
    { "checkcirclesolid_svg", Kind::svg },
    { "lumoradownload_svg", Kind::svg },
    { "cog_svg", Kind::svg },
    { "ellipsisv_svg", Kind::svg },
    { "exclamationtrianglesolid_svg", Kind::svg },
    { "layergroup_svg", Kind::svg },
    { "light_times_svg", Kind::svg },
    { "questioncircle_svg", Kind::svg },
    { "timescircle_svg", Kind::svg },
    { "talvo_logo_svg", Kind::svg },
    { "licensing_md", Kind::markdownLf },
};

/** The table's hash of a name: h = h * 31 + byte, bytes taken as signed, modulo 2^32. */
juce::uint32 hashOf (const char* name)
{
    juce::uint32 hash = 0;
    // For "ab" this gives 97 * 31 + 98 = 3105. The cast to signed char makes byte 0xc3 count as
    // -61 whether or not plain char is signed on the platform.
    for (auto* c = name; *c != 0; ++c)
        hash = hash * 31 + (juce::uint32) (signed char) *c;
    return hash;
}

/** The area the curves really cover: a path's own bounds include its control points. */
juce::Rectangle<float> coveredArea (const juce::Path& path)
{
    // Flattening turns curves into short straight segments whose ends lie on the curve, so control
    // points outside the shape do not widen the result.
    juce::PathFlatteningIterator segment (path);
    // The limits start inside out, so the first segment replaces all four of them. If there is no
    // segment, left stays greater than right, which the return below takes as the sign of an empty
    // path.
    auto left = std::numeric_limits<float>::max(), top = left, right = -left, bottom = -left;
    while (segment.next())
    {
        left = juce::jmin (left, segment.x1, segment.x2);
        right = juce::jmax (right, segment.x1, segment.x2);
        top = juce::jmin (top, segment.y1, segment.y2);
        bottom = juce::jmax (bottom, segment.y1, segment.y2);
    }
    return left <= right ? juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom)
                         : juce::Rectangle<float>();
}

void expectMarkdown (const char* data, int size, bool crlf)
{
    // An ASSERT leaves this helper at once, so bytes that are not UTF-8 never reach the conversion
    // below.
    ASSERT_TRUE (juce::CharPointer_UTF8::isValidString (data, size));
    const auto text = juce::String::fromUTF8 (data, size);
    EXPECT_TRUE (text.startsWith ("# ")) << "the first line is a title";
    // Both counts are differences in length: removing line feeds shortens the text by one for
    // each, and turning CR LF into LF shortens it by one for each pair. "a\r\nb\n" has 2 line
    // feeds but 1 pair, so mixed line ends fail either way.
    const auto lineFeeds = text.length() - text.removeCharacters ("\n").length();
    const auto lineEnds = text.length() - text.replace ("\r\n", "\n").length();
    // Without a minimum, a text with no line feeds at all would pass the comparison below as 0 ==
    // 0.
    EXPECT_GT (lineFeeds, 10);
    if (crlf)
        EXPECT_EQ (lineFeeds, lineEnds) << "every line ends in CR LF";
    else
        EXPECT_EQ (0, lineEnds) << "every line ends in a plain LF";
}

void expectFont (const char* data, int size, const char* style)
{
    // Guards the comparison of four bytes that follows from reading past a shorter block.
    ASSERT_GT (size, 4);
    // The signature contains zero bytes, so it needs memcmp; a string comparison would stop at the
    // first one.
    EXPECT_EQ (0, std::memcmp (data, "\0\1\0\0", 4)) << "TrueType, not CFF";
    const auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    ASSERT_NE (nullptr, typeface);
    EXPECT_EQ (juce::String ("Inter"), typeface->getName());
    EXPECT_EQ (juce::String (style), typeface->getStyle());

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface->getGlyphPositions ("g", glyphs, offsets);
    // One letter must map to one glyph, and the check has to stop here, because glyphs[0] is used
    // next.
    ASSERT_EQ (1, glyphs.size());
    juce::Path outline;
    EXPECT_TRUE (typeface->getOutlineForGlyph (glyphs[0], outline));
    EXPECT_FALSE (outline.isEmpty()) << "the font has outlines";
}

void expectPng (const char* data, int size)
{
    const auto image = juce::ImageFileFormat::loadFrom (data, (size_t) size);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (1024, image.getWidth());
    EXPECT_EQ (1024, image.getHeight());
}

void expectSvg (const char* data, int size)
{
    const auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
    ASSERT_NE (nullptr, xml);
    ASSERT_TRUE (xml->hasTagName ("svg"));
    const auto drawable = juce::Drawable::createFromSVG (*xml);
    ASSERT_NE (nullptr, drawable);

    // The outline is what the icon drawing fills: it must exist and lie within the document's view box.
    const auto viewBox = juce::StringArray::fromTokens (xml->getStringAttribute ("viewBox"), " ", "");
    // The tokens are split at spaces, so a view box written with commas would arrive as one token
    // and fail here.
    ASSERT_EQ (4, viewBox.size());
    const juce::Rectangle<float> box (viewBox[0].getFloatValue(), viewBox[1].getFloatValue(),
                                      viewBox[2].getFloatValue(), viewBox[3].getFloatValue());
    const auto outline = coveredArea (drawable->getOutlineAsPath());
    // The area must be more than an eighth of the box: in a box of 512 by 512 that is more than
    // 32768, so an outline covering 256 by 128 just fails.
    EXPECT_GT (outline.getWidth() * outline.getHeight(), box.getWidth() * box.getHeight() / 8) << "a speck";
    // Rounded glyph corners may overshoot the glyph's box by a hair.
    EXPECT_TRUE (box.expanded (box.getWidth() / 100, box.getHeight() / 100).contains (outline))
        << outline.toString() << " outside " << box.toString();
}

class EmbeddedResourceTable : public ::testing::TestWithParam<Resource>
{
};
} // namespace

TEST_P (EmbeddedResourceTable, FindGivesTheBlockAndItIsUsable)
{
    const auto& resource = GetParam();
    // Starts at a value that fails the check below, so a lookup that returns a block without
    // setting its size is noticed.
    int size = -1;
    const auto* data = EmbeddedResources::find (resource.name, size);
    ASSERT_NE (nullptr, data);
    ASSERT_GT (size, 0);

    switch (resource.kind)
    {
        case Kind::markdown:
        case Kind::markdownLf: expectMarkdown (data, size, resource.kind == Kind::markdown); break;
        case Kind::font: expectFont (data, size, resource.fontStyle); break;
        case Kind::png: expectPng (data, size); break;
        case Kind::svg: expectSvg (data, size); break;
    }
}

// The resource names double as test names, which GoogleTest limits to letters, digits and
// underscores and requires to be unique.
INSTANTIATE_TEST_SUITE_P (AllNames, EmbeddedResourceTable, ::testing::ValuesIn (resources),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (EmbeddedResources, TableHoldsExactlyTheseNamesInOrder)
{
    // Must be an ASSERT: if the table were longer than the list, the loop would read past the end
    // of resources.
    ASSERT_EQ ((int) std::size (resources), EmbeddedResources::namedResourceListSize);
    for (int i = 0; i < EmbeddedResources::namedResourceListSize; ++i)
        EXPECT_STREQ (resources[i].name, EmbeddedResources::namedResourceList[i]);
}

TEST (EmbeddedResources, BlocksAreAlsoReachableAsConstants)
{
    int size = 0;
    // On char pointers EXPECT_EQ compares addresses, so the lookup must return the very block the
    // constant names, not an equal copy.
    EXPECT_EQ (EmbeddedResources::eula_md, EmbeddedResources::find ("eula_md", size));
    EXPECT_EQ (EmbeddedResources::eula_mdSize, size);
    EXPECT_EQ (EmbeddedResources::InterBold_ttf, EmbeddedResources::find ("InterBold_ttf", size));
    EXPECT_EQ (EmbeddedResources::InterBold_ttfSize, size);
}

TEST (EmbeddedResources, UnknownNamesGiveNothing)
{
    // Same hash as "eula_md" ('e' * 31 + 'u' == 'f' * 31 + 'V'): the name itself must decide, not its hash.
    ASSERT_EQ (hashOf ("eula_md"), hashOf ("fVla_md"));

    // Near misses of real names: other case, a trailing space, a missing suffix, punctuation, a
    // hash twin, and a real name followed by two bytes above 0x7f.
    const char* const names[] = {
        nullptr,          "",        "Inter-Bold.ttf",  "interbold_ttf", "InterBold_ttf ", "InterBold",
        "ellipsis-v.svg", "fVla_md", "eula_md\xc3\xa9",
    };

    for (auto* name : names)
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        // A value no lookup here should leave behind, so the zero expected below must have been
        // written by find itself.
        int size = 12345;
        EXPECT_EQ (nullptr, EmbeddedResources::find (name, size));
        EXPECT_EQ (0, size);
    }
}
