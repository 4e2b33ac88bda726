#!/usr/bin/env bash
# Installs the build into a scratch root and packs the .deb, then checks that a
# desktop sees a program: binary, a valid menu entry with its MIME types, icons.
#   tests/install/check_install.sh BUILD_DIR
set -euo pipefail
build="$1"
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() { echo "install check failed: $*" >&2; exit 1; }

DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
for file in usr/bin/moorglass usr/share/applications/moorglass.desktop \
            usr/share/icons/hicolor/512x512/apps/moorglass.png usr/share/icons/hicolor/scalable/apps/moorglass.svg; do
    [ -f "$root/$file" ] || fail "missing /$file"
done
[ -x "$root/usr/bin/moorglass" ] || fail "/usr/bin/moorglass is not executable"
desktop="$root/usr/share/applications/moorglass.desktop"
desktop-file-validate "$desktop" || fail "invalid desktop entry"
grep -qx 'MimeType=text/plain;text/csv;application/json;text/x-log;' "$desktop" || fail "MIME types"
grep -qx 'Icon=moorglass' "$desktop" || fail "icon name"
# "Open with" hands the chosen file to the program as its one argument.
grep -qx 'Exec=moorglass %f' "$desktop" || fail "command line passes the file"

(cd "$build" && cpack -G DEB -B "$root/package" >/dev/null)
deb=$(ls "$root"/package/moorglass_*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q './usr/bin/moorglass$' <<<"$contents" || fail "the package lacks the binary"
grep -q './usr/share/applications/moorglass.desktop$' <<<"$contents" || fail "the package lacks the desktop entry"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "the package does not depend on Qt Widgets"
echo "installed layout and package: ok ($(basename "$deb"))"
