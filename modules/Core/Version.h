// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The build passes the project's version to every target that links the core.
#ifndef LUMORA_VERSION
#error "LUMORA_VERSION must come from the build"
#endif

namespace Talvo
{
/** The application's version, as the service addresses, the batch downloads' user agent, the crash reports and
    the log give it. */
inline constexpr const char* applicationVersion = LUMORA_VERSION;
} // namespace Talvo
