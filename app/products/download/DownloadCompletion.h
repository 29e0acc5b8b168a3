// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductManager.h"

/** The text of the "Download Complete" toast for the display names of the products finished, in finishing order:
    the first two by name and the rest counted; "" for none. */
juce::String getDownloadCompleteText (const juce::StringArray& names);
