// SPDX-License-Identifier: GPL-3.0-or-later
#include "Core/SessionBus.h"

#include <cstdlib>
#include <cstring>
#include <dbus/dbus.h>
#include <sys/stat.h>

namespace
{
/** An address of a transport no D-Bus library has: libdbus and GLib's GDBus both fail to connect to it at once, and
    neither launches a bus when the address is set. */
constexpr const char* noBus = "disabled:";

juce::String namedAddress()
{
    const char* value = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    if (value == nullptr || *value == 0 || std::strcmp (value, noBus) == 0)
        return {};
    return juce::String::fromUTF8 (value);
}

/** The bus socket in the user's runtime folder, where the libraries look when no address is named. */
juce::String runtimeFolderAddress()
{
    const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
    if (runtime == nullptr || ! juce::File::isAbsolutePath (runtime))
        return {};

    const auto socket = juce::File (juce::String::fromUTF8 (runtime)).getChildFile ("bus").getFullPathName();
    struct stat info = {};
    if (::stat (socket.toRawUTF8(), &info) != 0 || ! S_ISSOCK (info.st_mode))
        return {};

    char* escaped = dbus_address_escape_value (socket.toRawUTF8());
    if (escaped == nullptr)
        return {};
    const auto address = "unix:path=" + juce::String::fromUTF8 (escaped);
    dbus_free (escaped);
    return address;
}
} // namespace

namespace Talvo::SessionBus
{
juce::String address()
{
    const auto named = namedAddress();
    return named.isNotEmpty() ? named : runtimeFolderAddress();
}

void forbidAutolaunch()
{
    if (address().isEmpty())
        ::setenv ("DBUS_SESSION_BUS_ADDRESS", noBus, 1);
}
} // namespace Talvo::SessionBus
