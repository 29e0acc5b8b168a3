// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pictures as a hostile service could send them, shared by the suites of every place that decodes pictures from the
// network: SVG documents whose references loop, chain or multiply, and PNG, JPEG and GIF files that declare far
// more pixels than they hold.

#include <juce_graphics/juce_graphics.h>

#include <sys/resource.h>
#include <fstream>
#include <unistd.h>

#include <string>
#include <vector>

namespace HostilePictures
{
/** A picture JUCE takes seconds to draw at any size (20,000 translucent ellipses over one another, each filled with
    a gradient), told apart by its number. */
inline juce::String costlyPicture (int number)
{
    juce::MemoryOutputStream svg;
    svg << R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><!-- )" << number << " -->"
        << R"(<linearGradient id="a"><stop offset="0" stop-color="#204060"/><stop offset="1" stop-color="#e0c080"/>)"
        << R"(</linearGradient><radialGradient id="b"><stop offset="0" stop-color="#ff8800"/>)"
        << R"(<stop offset="1" stop-color="#0088ff"/></radialGradient>)";
    for (int e = 0; e < 20000; ++e)
        svg << "<ellipse cx=\"50\" cy=\"50\" rx=\"" << (50 - e % 40) << "\" ry=\"" << (50 - e % 23) << "\" fill=\"url(#"
            << (e % 2 == 0 ? "a" : "b") << ")\" fill-opacity=\"0.3\"/>";
    return svg.toString() + "</svg>";
}

/** An SVG document 10 x 10 units large around the body. */
inline juce::String svgDocument (const juce::String& body)
{
    return R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )~"
           R"~(width="10" height="10" viewBox="0 0 10 10">)~"
           + body + "</svg>";
}

/** A red square over the whole view box: what every document that is drawn shows. */
inline const char* const redSquare = R"~(<rect x="0" y="0" width="10" height="10" fill="#ff0000"/>)~";

/** `<use>` elements each naming the one before, the first naming a square: drawing the last follows `links`
    references in a row (and fills the square red, as a `<use>` fills what it names with its own colour). */
inline juce::String useChain (int links)
{
    juce::String body = R"~(<defs><rect id="u0" x="0" y="0" width="10" height="10"/>)~";
    for (int i = 1; i < links; ++i)
        body << "<use id=\"u" << i << "\" xlink:href=\"#u" << (i - 1) << "\"/>";
    return svgDocument (body + "</defs><use fill=\"#ff0000\" xlink:href=\"#u" + juce::String (links - 1) + "\"/>");
}

/** Clip paths each made of `width` parts clipped by the next one, `levels` deep: width ^ levels parts to build. */
inline juce::String multiplyingClips (int levels, int width)
{
    juce::String body = "<defs>";
    for (int level = 0; level < levels; ++level)
    {
        body << "<clipPath id=\"c" << level << "\"><g>";
        for (int i = 0; i < width; ++i)
        {
            body << "<rect width=\"10\" height=\"10\"";
            if (level + 1 < levels)
                body << " clip-path=\"url(#c" << (level + 1) << ")\"";
            body << "/>";
        }
        body << "</g></clipPath>";
    }
    return svgDocument (body + "</defs><rect width=\"10\" height=\"10\" fill=\"#ff0000\" clip-path=\"url(#c0)\"/>");
}

/** A red square 100,000 units wide with a line across it as long, in dashes of a hundredth of a unit: ten million
    of them. */
inline juce::String dashedLine (int strokeWidth)
{
    return R"~(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100000 100000">)~"
           R"~(<rect width="100000" height="100000" fill="#ff0000"/><line x1="0" y1="10000" x2="100000" y2="10000" )~"
           R"~(stroke="#00ff00" stroke-dasharray="0.01" stroke-width=")~"
           + juce::String (strokeWidth) + "\"/></svg>";
}

//==============================================================================
/** CRC-32 as PNG chunks carry it. */
inline juce::uint32 pngCrc (const juce::uint8* data, size_t size)
{
    juce::uint32 crc = 0xffffffff;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void putBigEndian (juce::uint8* at, juce::uint32 value)
{
    at[0] = (juce::uint8) (value >> 24);
    at[1] = (juce::uint8) (value >> 16);
    at[2] = (juce::uint8) (value >> 8);
    at[3] = (juce::uint8) value;
}

/** A sound 4 x 4 PNG with alpha whose header then declares the size given (its checksum put right): a few hundred
    bytes that would make a decoder trusting the header allocate width x height x 4. */
inline juce::MemoryBlock png (int width, int height)
{
    juce::Image image (juce::Image::ARGB, 4, 4, false);
    image.clear (image.getBounds(), juce::Colours::red.withAlpha (0.5f));
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    auto block = out.getMemoryBlock();
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    // The signature (8), then IHDR: length (4), type (4), width, height, ..., CRC over type and data.
    putBigEndian (bytes + 16, (juce::uint32) width);
    putBigEndian (bytes + 20, (juce::uint32) height);
    putBigEndian (bytes + 29, pngCrc (bytes + 12, 17));
    return block;
}

/** A sound 8 x 8 JPEG whose frame header then declares the size given. */
inline juce::MemoryBlock jpeg (int width, int height)
{
    juce::Image image (juce::Image::RGB, 8, 8, false);
    image.clear (image.getBounds(), juce::Colours::red);
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat().writeImageToStream (image, out);
    auto block = out.getMemoryBlock();
    auto* bytes = static_cast<juce::uint8*> (block.getData());
    for (size_t i = 2; i + 9 < block.getSize(); ++i)
        if (bytes[i] == 0xff && bytes[i + 1] == 0xc0) // the baseline frame: length (2), precision, height, width
        {
            bytes[i + 5] = (juce::uint8) (height >> 8);
            bytes[i + 6] = (juce::uint8) height;
            bytes[i + 7] = (juce::uint8) (width >> 8);
            bytes[i + 8] = (juce::uint8) width;
            break;
        }
    return block;
}

/** A GIF whose logical screen and first picture declare the sizes given, with a red and a blue colour and the
    2 x 2 pixels red, blue, blue, red coded as plain codes: sound when both sizes are 2 x 2. */
inline juce::MemoryBlock gif (int screenWidth, int screenHeight, int width, int height)
{
    std::vector<juce::uint8> bytes { 'G', 'I', 'F', '8', '9', 'a' };
    const auto addLittleEndian = [&bytes] (int v) {
        bytes.insert (bytes.end(), { (juce::uint8) v, (juce::uint8) (v >> 8) });
    };
    addLittleEndian (screenWidth);
    addLittleEndian (screenHeight);
    bytes.insert (bytes.end(), { 0x80, 0, 0, 0xff, 0, 0, 0, 0, 0xff, ',', 0, 0, 0, 0 });
    addLittleEndian (width);
    addLittleEndian (height);
    // Flags, then the codes of 2-bit indices (clear 4, 0, 1, 1, 0, end 5; three bits wide, four from the fifth on),
    // packed from the low bit up.
    bytes.insert (bytes.end(), { 0, 2, 3, 0x44, 0x02, 0x05, 0, ';' });
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

/** The file with one byte's bits flipped, counted from its end. */
inline juce::MemoryBlock flipped (juce::MemoryBlock block, size_t fromEnd)
{
    static_cast<juce::uint8*> (block.getData())[block.getSize() - fromEnd] ^= 0xff;
    return block;
}

/** A PNG whose pixel data fails its checksum (JUCE's own decoder crashes on it). */
inline juce::MemoryBlock damagedPng()
{
    return flipped (png (4, 4), 13); // the last byte of the pixel chunk's checksum, before the 12-byte end chunk
}

/** A sound 4 x 4 PNG followed by a text chunk that claims the length given and holds a few bytes: a decoder that
    believes the chunk allocates that much before it finds the file ends. */
inline juce::MemoryBlock pngWithTextClaiming (juce::uint32 length)
{
    auto block = png (4, 4);
    block.setSize (block.getSize() - 12); // without its end chunk
    juce::uint8 chunk[12] = { 0, 0, 0, 0, 't', 'E', 'X', 't', 'a', 0, 'b', 'c' };
    putBigEndian (chunk, length);
    block.append (chunk, sizeof (chunk));
    return block;
}

/** The peak resident memory of this process since the last reset, in bytes. */
inline juce::int64 peakResidentBytes()
{
    const auto status = juce::File ("/proc/self/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmHWM:", false, false).trim().getLargeIntValue() * 1024;
}

/** Starts the peak resident memory again from what the process holds now. */
inline bool resetPeakResident()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return ! clear.fail();
}

/** An `<image>` at (0, 0) of the size given carrying the bytes. */
inline juce::String embedded (const juce::MemoryBlock& bytes, const char* mime = "image/png", int width = 2,
                              int height = 2)
{
    return "<image x=\"0\" y=\"0\" width=\"" + juce::String (width) + "\" height=\"" + juce::String (height)
           + "\" xlink:href=\"data:" + mime + ";base64," + juce::Base64::toBase64 (bytes.getData(), bytes.getSize())
           + "\"/>";
}

struct SvgCase
{
    const char* name;
    juce::String svg;
};

/** Documents whose references loop, chain or multiply, whose clip paths name themselves in the spellings JUCE's
    reader accepts, whose dashes number millions, or that carry hostile pictures; and sound ones of each kind beside
    them. JUCE's reader draws them in the picture renderer's process, whatever they do to it: each is drawn or
    absent. */
inline std::vector<SvgCase> svgCases()
{
    const juce::String red = redSquare;
    const juce::String redStops = R"~(<stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#ff0000"/>)~";
    const auto selfClip = [&red] (const juce::String& reference)
    {
        return svgDocument (R"~(<clipPath id="c"><g><rect width="10" height="10" )~" + reference + "/></g></clipPath>"
                            + red + R"~(<rect width="4" height="4" fill="#ff0000" )~" + reference + "/>");
    };
    juce::String attributes;
    for (int i = 0; i < 70; ++i)
        attributes << " data-" << i << "=\"1\"";
    return {
        // Cycles of references.
        { "use_naming_itself", svgDocument (red + R"~(<use id="a" xlink:href="#a"/>)~") },
        { "plain_href_naming_itself", svgDocument (red + R"~(<use id="a" href="#a"/>)~") },
        { "two_uses_naming_each_other",
          svgDocument (red + R"~(<use id="a" xlink:href="#b"/><use id="b" xlink:href="#a"/>)~") },
        { "use_naming_its_group", svgDocument (red + R"~(<g id="g"><use xlink:href="#g"/></g>)~") },
        { "use_naming_itself_alone", svgDocument (R"~(<use id="a" xlink:href="#a"/>)~") },
        { "gradients_naming_each_other",
          svgDocument (red + R"~(<linearGradient id="a" xlink:href="#b"/><linearGradient id="b" xlink:href="#a"/>)~"
                       + R"~(<rect width="1" height="1" fill="url(#a)"/>)~") },
        { "gradient_naming_itself",
          svgDocument (red
                       + R"~(<radialGradient id="a" xlink:href="#a"/><rect width="1" height="1" fill="url(#a)"/>)~") },
        { "pattern_filled_with_itself",
          svgDocument (red + R"~(<pattern id="p" width="1" height="1"><rect width="1" height="1" fill="url(#p)"/>)~"
                       + R"~(</pattern><rect width="1" height="1" fill="url(#p)"/>)~") },
        { "clip_path_inside_what_it_clips",
          svgDocument (R"~(<g clip-path="url(#c)">)~" + red
                       + R"~(<clipPath id="c"><g><rect width="10" height="10"/></g></clipPath></g>)~") },
        { "style_sheet_clip_inside_its_own_class",
          svgDocument (R"~(<style>.k{clip-path:url(#c)}</style>)~" + red
                       + R"~(<clipPath id="c"><g><rect class="k" width="10" height="10"/></g></clipPath>)~"
                       + R"~(<rect class="k" width="1" height="1"/>)~") },
        { "upper_case_style_sheet_clip_inside_its_own_class",
          svgDocument (R"~(<defs><STYLE>.k{clip-path:url(#c)}</STYLE></defs>)~" + red
                       + R"~(<clipPath id="c"><g><rect class="k" width="10" height="10"/></g></clipPath>)~"
                       + R"~(<rect class="k" width="1" height="1"/>)~") },
        // A clip path naming itself in the spellings JUCE's reader follows.
        { "clip_named_without_brackets_in_a_style", selfClip (R"~(style="clip-path:url#c")~") },
        { "clip_named_with_a_space_in_a_style", selfClip (R"~(style="clip-path:url (#c)")~") },
        { "clip_named_with_a_vertical_tab", selfClip (R"~(clip-path="url(#c&#11;)")~") },
        { "clip_named_without_brackets_in_a_style_sheet",
          svgDocument (R"~(<style>.k{clip-path:url#c}</style><clipPath id="c"><g><rect class="k" width="10" )~"
                       R"~(height="10"/></g></clipPath>)~"
                       + red + R"~(<rect class="k" width="4" height="4" fill="#ff0000"/>)~") },
        // Dashes: a line 100,000 units long cut into pieces of a hundredth, drawn thin and wide.
        { "dashes_by_the_million", dashedLine (10) },
        { "wide_dashes_by_the_million", dashedLine (20000) },
        // Chains and multiplication.
        { "use_chain_of_1000", useChain (1000) },
        { "use_chain_of_16", useChain (16) },
        { "clips_multiplying", multiplyingClips (8, 10) },
        { "clips_nested_a_little", multiplyingClips (3, 3) },
        { "more_elements_than_the_element_budget", svgDocument (red + juce::String::repeatedString ("<g/>", 10000)) },
        { "attributes_past_the_budget", svgDocument (red + "<g" + attributes + "/>") },
        // Path data JUCE's reader would read beyond.
        { "path_ending_in_an_empty_line_command", svgDocument (red + R"~(<path d="M0 0L1 1h , "/>)~") },
        { "path_with_its_line_commands_complete", svgDocument (red + R"~(<path d="M0 0h1v1H0z"/>)~") },
        // Pictures inside.
        { "image_naming_a_file", svgDocument (red + R"~(<image xlink:href="/etc/hostname" width="2" height="2"/>)~") },
        { "embedded_png", svgDocument (red + embedded (png (4, 4))) },
        { "embedded_png_declaring_65535", svgDocument (red + embedded (png (65535, 65535))) },
        { "embedded_jpeg_declaring_20000", svgDocument (red + embedded (jpeg (20000, 20000), "image/jpeg")) },
        { "embedded_png_damaged", svgDocument (red + embedded (damagedPng())) },
        { "embedded_png_damaged_in_an_upper_case_tag",
          svgDocument (red + "<defs><IMAGE id=\"i\"" + embedded (damagedPng()).substring (6)
                       + "</defs><use xlink:href=\"#i\"/>") },
        { "embedded_png_alone", svgDocument (embedded (png (4, 4))) },
        // References as drawings use them.
        { "use_of_a_rect",
          svgDocument (
              R"~(<defs><rect id="r" width="10" height="10"/></defs><use xlink:href="#r" fill="#ff0000"/>)~") },
        { "gradient_with_the_stops_of_another",
          svgDocument (R"~(<linearGradient id="s">)~" + redStops
                       + R"~(</linearGradient><linearGradient id="g" xlink:href="#s"/>)~"
                       + R"~(<rect width="10" height="10" fill="url(#g)"/>)~") },
        { "style_sheet_class_beside_a_fill",
          svgDocument (R"~(<style>.a{fill:url(#g)}</style><linearGradient id="g">)~" + redStops
                       + R"~(</linearGradient><rect class="a" width="10" height="10" fill="#ff0000"/>)~") },
        { "fill_naming_a_later_gradient_falls_back",
          svgDocument (R"~(<g fill="url(#g) #ff0000"><linearGradient id="g"><stop stop-color="#0000ff"/>)~"
                       R"~(</linearGradient><rect width="10" height="10"/></g>)~") },
        { "clip_path_beside_what_it_clips",
          svgDocument (R"~(<clipPath id="c"><rect width="10" height="10"/></clipPath><g clip-path="url(#c)">)~" + red
                       + "</g>") },
        { "reference_to_nothing", svgDocument (red + R"~(<use xlink:href="#nothing"/>)~") },
    };
}

struct RasterCase
{
    const char* name;
    juce::MemoryBlock bytes;
    const char* extension;
    int width; // 0: refused
};

/** Files that declare 20000 x 20000 or 65535 x 65535 pixels, and sound files of each kind beside them. */
inline std::vector<RasterCase> rasterCases()
{
    return {
        { "png_4x4", png (4, 4), ".png", 4 },
        { "png_20000", png (20000, 20000), ".png", 0 },
        { "png_65535", png (65535, 65535), ".png", 0 },
        { "png_65535_wide", png (65535, 1), ".png", 0 },
        { "jpeg_8x8", jpeg (8, 8), ".jpg", 8 },
        { "jpeg_20000", jpeg (20000, 20000), ".jpg", 0 },
        { "jpeg_65535", jpeg (65535, 65535), ".jpg", 0 },
        { "gif_2x2", gif (2, 2, 2, 2), ".gif", 2 },
        { "gif_screen_20000", gif (20000, 20000, 2, 2), ".gif", 0 },
        { "gif_frame_20000", gif (2, 2, 20000, 20000), ".gif", 0 },
        { "gif_65535", gif (65535, 65535, 65535, 65535), ".gif", 0 },
        { "png_damaged", damagedPng(), ".png", 0 },
        { "jpeg_cut_short", juce::MemoryBlock (jpeg (8, 8).getData(), 200), ".jpg", 0 },
    };
}

//==============================================================================
/** The documents of JUCE's geometry at its costliest, within every size limit, by name: what the picture renderer
    must survive (each is drawn or absent, whatever it does to the renderer). A list of names, so that a suite can
    name its cases without building a document: geometryDocument builds one when a case asks for it. */
inline const char* const geometryCaseNames[] = {
    "edge_row",
    "stroked_curves_in_a_huge_view_box",
    "stroked_circles_in_a_huge_view_box",
    "long_diagonals",
    "near_full_arcs",
    "nan_transform",
    "extreme_arc_radius_ratio",
    "tiny_root_without_view_box",
    "gradient_position_lent_through_href",
    "gradient_far_from_its_shape",
    "clip_path_cycle",
    "billion_laughs",
};

/** The document of geometryCaseNames named so; empty for any other name. Built in one buffer grown by doubling:
    a juce::String grows by exactly what each append needs, so the 20,000-part documents would copy their whole text
    at every part. */
inline juce::String geometryDocument (const std::string& name)
{
    const auto svg = [] (const char* viewBox, const std::string& body)
    {
        return juce::String (R"~(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )~"
                             R"~(viewBox=")~")
               + viewBox + "\">" + juce::String (body) + "</svg>";
    };
    const auto repeated = [] (int count, const auto& part)
    {
        std::string body;
        body.reserve ((size_t) count * 80);
        for (int i = 0; i < count; ++i)
            body += part (i);
        return body;
    };
    const auto number = [] (auto value) { return std::to_string (value); };
    const std::string redStops = R"~(<stop offset="0" stop-color="#ff0000"/><stop offset="1" stop-color="#0000ff"/>)~";

    if (name == "edge_row") // 20,000 segments one pixel high, all in one pixel row: the edge table's size in int wraps
        return svg ("0 0 216 216",
                    "<path fill=\"#ff0000\" d=\"M0 100"
                        + repeated (20000,
                                    [] (int i) {
                                        return " L" + juce::String ((i + 1) * 216.0 / 20000.0, 4).toStdString()
                                               + ((i + 1) % 2 ? " 101" : " 100");
                                    })
                        + "Z\"/>");
    if (name == "stroked_curves_in_a_huge_view_box")
        return svg ("0 0 1000000 1000000",
                    repeated (100,
                              [&] (int i)
                              {
                                  return "<path fill=\"none\" stroke=\"#0000ff\" stroke-width=\"3\" d=\"M0 "
                                         + number (i * 10000) + " C1000000 0 0 1000000 1000000 "
                                         + number (1000000 - i * 10000) + "\"/>";
                              }));
    if (name == "stroked_circles_in_a_huge_view_box")
        return svg ("0 0 1000000 1000000",
                    repeated (1000,
                              [&] (int i)
                              {
                                  return "<circle cx=\"500000\" cy=\"500000\" r=\"" + number (400000 + i * 100)
                                         + "\" fill=\"none\" stroke=\"#00ff00\" stroke-width=\"2\"/>";
                              }));
    if (name == "long_diagonals")
        return svg ("0 0 10 10", repeated (1000,
                                           [&] (int i)
                                           {
                                               return "<path stroke=\"#000000\" stroke-width=\"1\" d=\"M-1000000 "
                                                      "-1000000 L1000000 1000000 L-1000000 "
                                                      + number (1000000 - i) + " L1000000 -1000000Z\"/>";
                                           }));
    if (name == "near_full_arcs")
        return svg ("0 0 10 10",
                    "<path fill=\"none\" stroke=\"#ff00ff\" d=\"M5 1"
                        + repeated (20000, [] (int i)
                                    { return std::string (i % 2 ? " A4 4 0 1 1 5.001 1" : " A4 4 0 1 1 5 1"); })
                        + "\"/>");
    if (name == "nan_transform")
        return svg ("0 0 10 10", std::string ("<g transform=\"rotate(90 1e308 1e308)\">") + redSquare + "</g>");
    if (name == "extreme_arc_radius_ratio")
        return svg ("0 0 10 10", "<path fill=\"#ff0000\" d=\"M0 5 A1e-30 1e30 0 1 1 10 5 A1e30 1e-30 45 1 0 0 5Z\"/>");
    if (name == "tiny_root_without_view_box")
        return juce::String (R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1e-38" height="1e-38">)~") + redSquare
               + "</svg>";
    if (name == "gradient_position_lent_through_href")
        return svg ("0 0 10 10", R"~(<linearGradient id="a" x1="1e30" y1="-1e30" x2="-1e30" y2="1e30" )~"
                                 R"~(gradientUnits="userSpaceOnUse"/><linearGradient id="b" xlink:href="#a">)~"
                                     + redStops
                                     + R"~(</linearGradient><rect width="10" height="10" fill="url(#b)"/>)~");
    if (name == "gradient_far_from_its_shape")
        return svg ("0 0 10 10", R"~(<radialGradient id="g" cx="1e9" cy="1e9" r="2e9" fx="-1e9" fy="-1e9" )~"
                                 R"~(gradientUnits="userSpaceOnUse">)~"
                                     + redStops
                                     + R"~(</radialGradient><rect width="10" height="10" fill="url(#g)"/>)~");
    if (name == "clip_path_cycle")
        return svg ("0 0 10 10", R"~(<clipPath id="a" clip-path="url(#b)"><rect width="10" height="10"/></clipPath>)~"
                                 R"~(<clipPath id="b" clip-path="url(#a)"><rect width="5" height="5"/></clipPath>)~"
                                 R"~(<rect width="10" height="10" fill="#ff0000" clip-path="url(#a)"/>)~");
    if (name == "billion_laughs")
    {
        std::string laughs =
            "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY l0 \"lol lol lol lol lol lol lol lol lol\">";
        for (int i = 1; i < 10; ++i)
            laughs += "<!ENTITY l" + number (i) + " \""
                      + repeated (10, [&] (int) { return "&l" + number (i - 1) + ";"; }) + "\">";
        return juce::String (laughs
                             + "]><svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><text>&l9;</text>"
                             + redSquare + "</svg>");
    }
    return {};
}

//==============================================================================
/** Caps the process's address space at what it uses now plus a headroom, for as long as it lives: an allocation of
    the size a hostile header declares (1.6 GB for 20000 x 20000) fails instead of succeeding lazily, so a decoder
    that trusts the header shows. Does nothing under a sanitizer, which reserves terabytes of address space. */
class AddressSpaceCap
{
public:
    explicit AddressSpaceCap (size_t headroomBytes = 512u * 1024 * 1024)
    {
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
        const auto statm = juce::File ("/proc/self/statm").loadFileAsString();
        const auto usedBytes = (rlim_t) statm.getLargeIntValue() * (rlim_t)::sysconf (_SC_PAGESIZE);
        if (usedBytes > 0 && ::getrlimit (RLIMIT_AS, &saved) == 0)
        {
            auto capped = saved;
            capped.rlim_cur = usedBytes + headroomBytes;
            active = ::setrlimit (RLIMIT_AS, &capped) == 0;
        }
#else
        juce::ignoreUnused (headroomBytes);
#endif
    }

    ~AddressSpaceCap()
    {
        if (active)
            ::setrlimit (RLIMIT_AS, &saved);
    }

    bool isActive() const
    {
        return active;
    }

private:
    rlimit saved {};
    bool active = false;
};
} // namespace HostilePictures
