// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/folders/ContentFiles.h"

juce::File childOf (const juce::File& folder, const juce::String& relativePath)
{
    auto base = folder.getFullPathName();
    if (! base.endsWithChar ('/')) // the root folder ends in one already
        base << '/';
    return juce::File (base + relativePath.trimCharactersAtStart ("/"));
}
