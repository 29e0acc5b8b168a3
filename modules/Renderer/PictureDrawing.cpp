// SPDX-License-Identifier: GPL-3.0-or-later
#include "Renderer/PictureDrawing.h"

#include "Renderer/ImageFileFormats.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <utility>
#include <vector>

namespace Talvo::PictureDrawing
{
namespace
{
    /** True when JUCE's reader takes the element for an image: by its name in any case, or without its namespace. */
    bool isImage (const juce::XmlElement& element)
    {
        // The two tests differ in case: "svg:image" passes the first, "IMAGE" the second, and
        // "svg:IMAGE" neither.
        return element.getTagNameWithoutNamespace() == "image" || element.getTagName().equalsIgnoreCase ("image");
    }

    juce::Image drawSvg (const PictureProtocol::RequestHeader& request, const void* bytes,
                         juce::Rectangle<int>& sourceSize)
    {
        const auto text = juce::String::createStringFromData (bytes, (int) request.byteCount);
        const auto document = juce::XmlDocument::parse (text);
        if (document == nullptr)
            return {};
        // Has to run before the drawable is built, because building it is when image links are
        // followed.
        dropFileReferences (*document);
        const auto drawable = juce::Drawable::createFromSVG (*document);
        if (drawable == nullptr)
            return {};

        const auto bounds = drawable->getDrawableBounds();
        // Infinite or NaN lengths become 0, and the cap keeps the cast within int's range; 10.2
        // gives 11.
        const auto side = [] (float length)
        { return std::isfinite (length) ? (int) juce::jlimit (0.0f, 1.0e9f, std::ceil (length)) : 0; };
        sourceSize = { side (bounds.getWidth()), side (bounds.getHeight()) };

        const auto width = (int) request.width, height = (int) request.height;
        juce::Image image (juce::Image::ARGB, width, height, true);
        {
            juce::Graphics g (image);
            // No placement flags means the drawing keeps its proportions and is centred: one of
            // 200 x 100 in a 100 x 100 request is halved to 100 x 50, leaving 25 transparent rows
            // above and below.
            drawable->drawWithin (g, { 0.0f, 0.0f, (float) width, (float) height }, juce::RectanglePlacement (0), 1.0f);
        }
        return image;
    }

    juce::Image drawRaster (const PictureProtocol::RequestHeader& request, const void* bytes,
                            juce::Rectangle<int>& sourceSize)
    {
        auto image = ImageFileFormats::loadFrom (bytes, request.byteCount);
        if (! image.isValid())
            return {};
        // Taken before any scaling, so the caller learns the picture's own size.
        sourceSize = image.getBounds();

        const auto size = PictureProtocol::fittedSize ((PictureProtocol::Fit) request.fit, image.getWidth(),
                                                       image.getHeight(), (int) request.width, (int) request.height);
        if (size != image.getBounds())
            image = image.rescaled (size.getWidth(), size.getHeight(), juce::Graphics::highResamplingQuality);
        // Decoders may give RGB, as for a JPEG; converting makes the result ARGB like drawSvg's.
        return image.convertedToFormat (juce::Image::ARGB);
    }
} // namespace

bool dropFileReferences (juce::XmlElement& document)
{
    // Walked with a list rather than by recursion: a document may nest as deep as its parser went.
    std::vector<juce::XmlElement*> parents { &document };
    // Removal waits until the walk is over, since unlinking a child would break the sibling chain
    // being iterated.
    std::vector<std::pair<juce::XmlElement*, juce::XmlElement*>> dropped; // parent, child
    while (! parents.empty())
    {
        auto* parent = parents.back();
        parents.pop_back();
        for (auto* child : parent->getChildIterator())
        {
            // A missing link reads as an empty string, so that image goes too. A dropped element's
            // children are not walked, so no pair below names a parent already deleted.
            if (isImage (*child) && ! child->getStringAttribute ("xlink:href").startsWith ("data:"))
                dropped.emplace_back (parent, child);
            else
                parents.push_back (child);
        }
    }
    for (const auto& [parent, child] : dropped)
        parent->removeChildElement (child, true);
    return ! dropped.empty();
}

juce::Image draw (const PictureProtocol::RequestHeader& request, const void* bytes, juce::Rectangle<int>& sourceSize)
{
    // Cleared first, so a picture that fails to load leaves an empty size.
    sourceSize = {};
    return request.kind == PictureProtocol::svg ? drawSvg (request, bytes, sourceSize)
                                                : drawRaster (request, bytes, sourceSize);
}
} // namespace Talvo::PictureDrawing
