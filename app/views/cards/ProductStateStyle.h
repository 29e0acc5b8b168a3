// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "products/ProductInstance.h"

#include <juce_graphics/juce_graphics.h>

#include <initializer_list>
#include <unordered_map>
#include <utility>

/** How a product in one state is presented: the word on its card and its colours, the accent of its progress
    ring, and the actions its context menu offers. */
struct ProductStateStyle
{
    juce::String label;        // a name for the state; no view shows it
    juce::Colour accent;       // the progress ring and its percentage text
    juce::String word;         // the action word on the card (drawn upper-cased); empty: no word
    juce::Colour wordColour;   // the word's text; 30% of it tints the word's pill
    juce::Colour secondColour; // no view reads it
    bool canDownload = false;  // the menu offers "Download"
    bool canUninstall = false; // the menu may offer an enabled "Uninstall"
    bool canVerify = false;    // the menu's "Verify" may be enabled
};

/** A fixed table of styles keyed by a state number. Filled once when it is made and never changed after. */
class ProductStateStyleTable
{
public:
    ProductStateStyleTable (std::initializer_list<std::pair<const int, ProductStateStyle>> rows) : styles (rows) {}

    /** The state's style; a state without a row reads as the empty style: no texts, fully transparent colours,
        no actions. */
    const ProductStateStyle& operator[] (int state) const;

private:
    const std::unordered_map<int, ProductStateStyle> styles;

    JUCE_DECLARE_NON_COPYABLE (ProductStateStyleTable)
};

/** The styles by product status (0 not yet known, 1 not available, 2 not installed, 3 installed, 4 update needed,
    5 needs a newer Windows): how an idle product looks, and which actions the menu offers whatever the queue
    state. */
extern const ProductStateStyleTable productStateStyles;

/** The styles by queue state (0 idle, 1 queued, 2 downloading, 3 verifying, 4 being removed): how a product that
    is not idle looks. No row offers an action. */
extern const ProductStateStyleTable queueStateStyles;

/** The style a product is painted with: its status row while it is idle, its queue-state row otherwise. */
const ProductStateStyle& getPaintStyle (const product::Instance& product);
