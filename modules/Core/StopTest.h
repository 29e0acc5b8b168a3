// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace Talvo
{
/** Answers true once the work should end: asked between its steps (items, files, the chunks of a file's content,
    the waits of an elevated run), from the thread doing the work. The one stop test of the folder moves, the
    elevated file operations and the product manager's jobs. */
using StopTest = std::function<bool()>;
} // namespace Talvo
