// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-over of a downloaded installer. The installer job takes it from here; until it exists the hand-over
// is only logged.
#include "ProductManager.h"

#include <Core/Logging.h>

void ProductManager::startInstaller (const juce::File& installer, int productId)
{
    Talvo::Logging::log ("Installer ready for product " + juce::String (productId) + ": "
                             + installer.getFullPathName(),
                         2);
}
