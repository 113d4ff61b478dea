#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a desktop needs: the program, its
# desktop entry and its icon at three sizes.
# Usage: install_test.sh <cmake> <build dir>
set -uo pipefail
cmake=$1
build=$2

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0

fail() {
  echo "install_test: $*" >&2
  failures=$((failures + 1))
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$prefix/install.log" 2>&1; then
  cat "$prefix/install.log" >&2
  echo "install_test: cmake --install failed" >&2
  exit 1
fi

program=$prefix/bin/tembrix
if [ -x "$program" ]; then
  answer=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" --version)
  [[ $answer == "Tembrix "* ]] || fail "the installed program answers '$answer' to --version"
else
  fail "no program at bin/tembrix"
fi
[ -x "$prefix/bin/tembrix-marks" ] || fail "no marks converter at bin/tembrix-marks"
if [ -x "$prefix/bin/tembrix-render" ]; then
  answer=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$prefix/bin/tembrix-render" --version)
  [[ $answer == "tembrix-render "* ]] || fail "the installed renderer answers '$answer' to --version"
else
  fail "no renderer at bin/tembrix-render"
fi

entry=$prefix/share/applications/tembrix.desktop
if [ -f "$entry" ]; then
  [ "$(head -n 1 "$entry")" = "[Desktop Entry]" ] || fail "the desktop entry has no group header"
  for line in '^Type=Application$' '^Name=Tembrix$' '^Exec=tembrix %F$' '^Icon=tembrix$'; do
    grep -q "$line" "$entry" || fail "the desktop entry has no line $line"
  done
  mime=$(grep '^MimeType=' "$entry" | cut -d= -f2)
  for type in audio/wav audio/x-wav audio/flac audio/x-flac audio/aiff audio/x-aiff audio/basic \
    audio/ogg audio/x-vorbis+ogg audio/opus audio/mpeg audio/x-caf audio/x-w64 audio/x-voc; do
    [[ ";$mime" == *";$type;"* ]] || fail "the desktop entry does not list $type"
  done
  [[ $mime == *";" ]] || fail "the MimeType list does not end with ';'"
else
  fail "no desktop entry at share/applications/tembrix.desktop"
fi

# The width and height of a PNG file, from its header; empty when it is not one.
png_size() {
  local signature
  signature=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  [ "$signature" = "89504e470d0a1a0a" ] || return 0
  echo "$(od -An -tu4 --endian=big -j16 -N4 "$1" | tr -d ' ')x$(od -An -tu4 --endian=big -j20 -N4 "$1" | tr -d ' ')"
}

for size in 48 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/tembrix.png
  if [ -f "$icon" ]; then
    got=$(png_size "$icon")
    [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is '${got:-not a PNG}'"
  else
    fail "no icon at share/icons/hicolor/${size}x${size}/apps/tembrix.png"
  fi
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "install_test: program, desktop entry and icons installed under the prefix"
