// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The operating system's side of the renderer's confinement, in the steps ConfinedRenderer takes them. */
namespace Talvo::Confinement
{
/** The limits before anything is read: ConfinedRenderer lists them. False when one could not be set. */
[[nodiscard]] bool limitProcess (int parentId, juce::int64 maxAddressBytes);

/** From now on, files are opened only where the font files lie (each file's own folder, links followed), and only
    to be read: true once in place, or where the kernel has no Landlock. */
[[nodiscard]] bool limitFilesTo (const juce::Array<juce::File>& fontFiles);

/** The system-call filter; false when it could not be put in place. */
[[nodiscard]] bool limitCalls();

/** True when the kernel restricts files by Landlock: limitFilesTo then holds for the process that called it. */
bool hasFileRestrictions();
} // namespace Talvo::Confinement
