#!/usr/bin/env bash
# Installs a finished build into a staging folder (DESTDIR) as `cmake --install` would install
# it on a machine, checks what a desktop reads of it (the desktop entry, the AppStream
# metainfo, the MIME type of share files and the program that opens them, the icons), then
# builds the Debian package, checks it with lintian and lists it.
#   install-check.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${DROVANEL_BUILD_DIR:-$root/build}}" && pwd)"
id=com.qelbra.drovanel
mime=application/x-drovanel-share

stage="$(mktemp -d -t drovanel-install.XXXXXX)"
trap 'rm -rf "$stage"' EXIT
fail() { echo "install-check: $*" >&2; exit 1; }

prefix="$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")"
[ -n "$prefix" ] || fail "no install prefix in $build/CMakeCache.txt"
DESTDIR="$stage/root" cmake --install "$build" >"$stage/install.log" \
  || { cat "$stage/install.log" >&2; fail "cmake --install failed"; }
tree="$stage/root$prefix"
share="$tree/share"

echo "install-check: installed under $prefix:"
(cd "$stage/root" && find . -type f | sort | sed 's/^\./  /')

[ -x "$tree/bin/drovanel" ] || fail "no program in $prefix/bin"
# The program looks for its web process extension at this place relative to itself.
[ -f "$tree/bin/../lib/drovanel/web-extension/libdrovanel-web-extension.so" ] \
  || fail "no web process extension in $prefix/lib/drovanel/web-extension"
entry="$share/applications/$id.desktop"
metainfo="$share/metainfo/$id.metainfo.xml"
for f in "$entry" "$metainfo" "$share/mime/packages/$id.xml" \
         "$share/icons/hicolor/32x32/apps/$id.png" "$share/icons/hicolor/128x128/apps/$id.png"; do
  [ -f "$f" ] || fail "missing ${f#"$stage/root"}"
done
for size in 32 128; do
  file "$share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size" \
    || fail "the ${size}x${size} icon is not a $size × $size PNG"
done

desktop-file-validate "$entry" || fail "desktop-file-validate refused the entry"
grep -qxF "Exec=\"$prefix/bin/drovanel\" %f" "$entry" || fail "the entry does not start $prefix/bin/drovanel"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused the metainfo"

# What a file manager does with a double-clicked share file: the type from its name, then the
# default program for that type, whose command line takes the file. GLib skips entries whose
# program is missing, so this install goes straight into a prefix of its own (no DESTDIR), which
# also brings the MIME and desktop caches up to date as an install on a machine does. The
# prefix has a blank in it, which the entry's quoted Exec must hold.
own="$stage/own prefix"
cmake --install "$build" --prefix "$own" >"$stage/install-own.log" \
  || { cat "$stage/install-own.log" >&2; fail "cmake --install --prefix failed"; }
[ -f "$own/share/mime/mime.cache" ] && [ -f "$own/share/applications/mimeinfo.cache" ] \
  || fail "the install did not update the MIME and desktop caches"
XDG_DATA_DIRS="$own/share:/usr/share" XDG_DATA_HOME="$stage/nohome" XDG_CONFIG_HOME="$stage/nohome" \
  XDG_CONFIG_DIRS="$stage/nohome" /usr/bin/python3 - "$mime" "$id" "$own" <<'EOF' \
  || fail "a .dvx file is not handed to the program"
import sys
from gi.repository import GLib, Gio
mime, app_id, prefix = sys.argv[1:]
for name in ("macro.dvx", "MACRO.DVX"):
    guessed, _ = Gio.content_type_guess(name, None)
    assert guessed == mime, f"{name}: {guessed}"
app = Gio.AppInfo.get_default_for_type(mime, False)
assert app is not None and app.get_id() == app_id + ".desktop", app and app.get_id()
assert app.get_commandline() == f'"{prefix}/bin/drovanel" %f', app.get_commandline()
# A launch splits the command line as a shell does: the program is one word, blank and all.
ok, argv = GLib.shell_parse_argv(app.get_commandline())
assert ok and argv[0] == prefix + "/bin/drovanel", argv
print(f"install-check: macro.dvx is {mime}, opened by {app.get_id()} ({app.get_commandline()})")
EOF

# The Debian package, from the same install rules under /usr.
pkgdir="$stage/package"
(cd "$build" && cpack -G DEB -B "$pkgdir" >"$stage/cpack.log") \
  || { cat "$stage/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb="$(ls "$pkgdir"/*.deb)"
echo "install-check: $(basename "$deb"):"
dpkg-deb -c "$deb"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "  Depends: $depends"
for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libsqlite3-0 libcurl4; do
  grep -q "$lib" <<<"$depends" || fail "the package does not depend on $lib"
done
dpkg-deb -x "$deb" "$stage/deb"
grep -qxF 'Exec="/usr/bin/drovanel" %f' "$stage/deb/usr/share/applications/$id.desktop" \
  || fail "the package's entry does not start /usr/bin/drovanel"
[ -x "$stage/deb/usr/bin/drovanel" ] || fail "no program in the package"
desktop-file-validate "$stage/deb/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$stage/deb/usr/share/metainfo/$id.metainfo.xml" >/dev/null
grep -Eq '(^|, )fonts-noto-cjk( |,|$)' <<<"$depends" || fail "the package pulls in no CJK font"
# Errors fail; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors in the package"
echo "install-check: passed"
