// SPDX-License-Identifier: GPL-3.0-or-later
// JUCE's module sources are compiled into this library through the targets it links;
// this file only gives the library a source of its own.
#include <juce_core/juce_core.h>
