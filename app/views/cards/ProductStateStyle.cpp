// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/cards/ProductStateStyle.h"

namespace
{
// Builds two constant tables of card styles keyed by state number and picks the row a product is
// painted with. Each row goes through this helper, which turns plain literals into a style and
// leaves the three actions off unless the row sets them. Lookups hand out references, either into
// a table or to one shared empty style.
ProductStateStyle style (const char* label, juce::uint32 accent, const char* word, juce::uint32 wordColour,
                         juce::uint32 secondColour, bool canDownload = false, bool canUninstall = false,
                         bool canVerify = false)
{
    return { label,
             juce::Colour (accent),
             juce::String (word),
             juce::Colour (wordColour),
             juce::Colour (secondColour),
             canDownload,
             canUninstall,
             canVerify };
}
} // namespace

// The trailing flags are download, uninstall, verify: status 5 can be removed or verified but not
// downloaded.
const ProductStateStyleTable productStateStyles {
    { 0, style ("", 0xff000000, "unknown", 0xff666666, 0xff222222) },
    { 3, style ("", 0xff00ff00, "installed", 0xff666666, 0xff222222, false, true, true) },
    { 4, style ("outdated", 0xffff0000, "update", 0xff01e789, 0xffffffff, true, true, true) },
    { 2, style ("", 0xff000000, "download", 0xff01e789, 0xffffffff, true, false, false) },
    { 1, style ("", 0xff000000, "not available", 0xff666666, 0xff222222) },
    { 5, style ("incompatible", 0xffff0000, "not available", 0xff666666, 0xffffffff, false, true, true) },
};

const ProductStateStyleTable queueStateStyles {
    { 0, style ("", 0xff000000, "", 0xff666666, 0xff222222) },
    { 3, style ("", 0xfffaa020, "", 0xfffaa020, 0xc0000000) },
    { 4, style ("", 0xffff662a, "", 0xffff662a, 0xc0000000) },
    { 2, style ("downloading", 0xff01e789, "cancel", 0xffff662a, 0xc0000000) },
    { 1, style ("queued", 0xffff00bb, "unqueue", 0xffff662a, 0xc0000000) },
};

const ProductStateStyle& ProductStateStyleTable::operator[] (int state) const
{
    // Static, because the reference returned below must outlive the call.
    static const ProductStateStyle empty;
    const auto found = styles.find (state);
    return found != styles.end() ? found->second : empty;
}

const ProductStateStyle& getPaintStyle (const product::Instance& product)
{
    // A busy product with status 4 and queue state 2 reads "cancel", not "update".
    return product.isIdle() ? productStateStyles[product.status] : queueStateStyles[product.queueState];
}
