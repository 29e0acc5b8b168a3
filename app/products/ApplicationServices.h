// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/*  Process-wide values of the application that the product code needs. The data folder is
    Talvo::applicationDataFolder() (Core/KnownFolders.h). */

/** The HTTPS root of Talvo's account service, without a trailing "/": the build's LUMORA_SERVICE_ROOT.
    Classes that talk to the service take their root as an argument; this is what the application hands them. */
const juce::String& serviceRoot();

/** Puts another root in place of the build's (trailing "/" removed), for the application's start-up settings.
    Call on the message thread before anything asks for serviceRoot(); the returned references then see it. */
void setServiceRoot (const juce::String& root);

/** The platform name in the file-list and product-list addresses: "windows", the platform whose products
    Lumora installs. */
const juce::String& platformName();
