// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/ApplicationServices.h"

namespace
{
// Holds the service root in one function-local static built on first use, so that the getter and
// the setter share a single string and references already handed out stay valid.
juce::String& currentServiceRoot()
{
    static juce::String root = juce::String (LUMORA_SERVICE_ROOT).trimCharactersAtEnd ("/");
    return root;
}
} // namespace

const juce::String& serviceRoot()
{
    return currentServiceRoot();
}

void setServiceRoot (const juce::String& root)
{
    currentServiceRoot() = root.trimCharactersAtEnd ("/");
}

const juce::String& platformName()
{
    static const juce::String name ("windows");
    return name;
}
