#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a temporary prefix and checks what landed: the program (which runs), its desktop entry
# (valid, named as the notifications name it, with the window class JUCE gives the main window) and its icon.
# Usage: install_check.sh <build folder>
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_check: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

[ -x "$prefix/bin/lumora" ] || fail "no bin/lumora"
entry="$prefix/share/applications/Talvo-Lumora.desktop"
[ -f "$entry" ] || fail "no desktop entry"
desktop-file-validate "$entry" || fail "desktop-file-validate: $entry"
grep -qx 'StartupWMClass=Talvo Lumora' "$entry" || fail "StartupWMClass is not the application name"
grep -qx 'Exec=lumora' "$entry" || fail "Exec is not the installed program"
grep -qx 'Icon=talvo-lumora' "$entry" || fail "Icon is not the installed icon's name"
icon="$prefix/share/pixmaps/talvo-lumora.png"
[ -f "$icon" ] || fail "no icon"
[ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "the icon is no PNG"

# The installed program runs: its elevated-copy mode needs no display and ends with the script's code.
script="$prefix/copy.sh"
printf 'exit 3\n' > "$script"
digest=$(sha256sum "$script" | cut -d' ' -f1)
env -u DISPLAY HOME="$prefix" XDG_CONFIG_HOME="$prefix/config" "$prefix/bin/lumora" --elevatedfilecopy "$digest" "$script"
code=$?
[ "$code" -eq 3 ] || fail "the installed program answered $code instead of 3"
[ ! -e "$prefix/config" ] || fail "the elevated copy made the data folder"

echo "install_check: binary, desktop entry and icon in place"
