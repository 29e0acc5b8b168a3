// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/EmbeddedResources.h"

#include <cstring>

const char* EmbeddedResources::find (const char* resourceName, int& size)
{
    // The generated lookup picks a block by a 32-bit hash of the name alone, so another name with the same
    // hash would get that block; only a name that really is in the table reaches it.
    if (resourceName != nullptr)
        for (int i = 0; i < namedResourceListSize; ++i)
            if (std::strcmp (resourceName, namedResourceList[i]) == 0)
                return getNamedResource (resourceName, size);

    size = 0;
    return nullptr;
}
