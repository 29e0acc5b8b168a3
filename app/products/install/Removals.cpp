// SPDX-License-Identifier: GPL-3.0-or-later
#include "products/install/Removals.h"

// Pairs each begin with an end under one lock, so overlapping removals keep a product marked until
// the last ends.
void Removals::begin (int productId)
{
    const std::lock_guard<std::mutex> guard (lock);
    ++counts[productId];
}

void Removals::end (int productId)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Erased at zero because isUnderWay tests for the key, not its count.
    if (--counts[productId] <= 0)
        counts.erase (productId);
}

bool Removals::isUnderWay (int productId) const
{
    const std::lock_guard<std::mutex> guard (lock);
    return counts.count (productId) > 0;
}
