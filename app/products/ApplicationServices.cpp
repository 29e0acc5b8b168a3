// SPDX-License-Identifier: GPL-3.0-or-later
#include "ApplicationServices.h"

const juce::String& serviceRoot()
{
    static const juce::String root = juce::String (LUMORA_SERVICE_ROOT).trimCharactersAtEnd ("/");
    return root;
}

const juce::String& platformName()
{
    static const juce::String name ("windows");
    return name;
}
