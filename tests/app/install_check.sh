#!/bin/sh
# Installs the build into a scratch prefix as the README says and checks
# that it is installed like an application: a stripped program and its
# preview's reader, its rule set, its icon in the icon theme and a valid
# menu entry that names it.
#   install_check.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
for program in bin/ombrix libexec/ombrix/ombrix-preview; do
  test -x "$prefix/$program"
  if readelf -S "$prefix/$program" | grep -Eq '\.(symtab|debug_info)'; then
    echo "$program still has its symbols" >&2
    exit 1
  fi
done
test -f "$prefix/share/ombrix/rules.default.json"
test -f "$prefix/share/icons/hicolor/scalable/apps/ombrix.svg"
desktop-file-validate "$prefix/share/applications/ombrix.desktop"
grep -qx 'Icon=ombrix' "$prefix/share/applications/ombrix.desktop"
