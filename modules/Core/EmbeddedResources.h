// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Generated at build time from resources/: every block is also reachable directly as a pair of constants,
// its bytes and its size (EmbeddedResources::eula_md and EmbeddedResources::eula_mdSize, ...).
#include <EmbeddedResourcesData.h>

/** The fonts, icons, application icon, logo and licence text that the program carries inside its executable.
    A resource is named after its source file: every "-" removed and the dot before the extension turned into
    "_" ("Inter-Light.ttf" is "InterLight_ttf", "ellipsis-v.svg" is "ellipsisv_svg"). */
namespace EmbeddedResources
{
/** Returns the first byte of the named block and sets size to its length in bytes; returns nullptr and sets
    size to 0 when the name is null, empty or names no block. The bytes live for the whole run and are not
    NUL-terminated, texts included. Any thread may call. */
[[nodiscard]] const char* find (const char* resourceName, int& size);
} // namespace EmbeddedResources
