#!/usr/bin/env bash
# The batch renderer's speed goal beside sox's spectrogram on the same file in the same run: a
# one-hour stereo 44.1 kHz 16-bit file at transform size 2048, step 256, scaled to 2000 pixels of
# time, PNG writing included. Three runs of each, with the load average before each run.
# Usage: render_vs_sox.sh [tembrix-render] [runs]   (default: build/release/app/tembrix-render, 3)
# Skips (exit 0) when sox is missing, since sox also makes the test file.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
render=${1:-$here/build/release/app/tembrix-render}
runs=${2:-3}

if ! command -v sox >/dev/null; then
  echo "render_vs_sox: sox is not installed; skipped"
  exit 0
fi
if [ ! -x "$render" ]; then
  echo "render_vs_sox: no renderer at $render (build the release configuration first)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sound=$work/hour.wav
# Pink noise with a tone in each channel: every bin busy, as in a real recording.
sox -n -r 44100 -c 2 -b 16 "$sound" synth 3600 pinknoise sine 1000 vol 0.5
echo "file: one hour, stereo, 44100 Hz, 16-bit ($(du -h "$sound" | cut -f1)); $(nproc) cores"
# Read once so that every run finds it in the page cache.
cat "$sound" >/dev/null

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

load() {
  cut -d' ' -f1-3 /proc/loadavg
}

for i in $(seq "$runs"); do
  l=$(load)
  t=$(seconds "$render" --fft 2048 --step 256 --height 2000 "$sound" -o "$work/render")
  printf 'tembrix-render  run %d: %6.2f s   (load %s)\n' "$i" "$t" "$l"
done
for i in $(seq "$runs"); do
  l=$(load)
  # -y 1025 makes sox use a 2048-point transform; -x 2000 pixels of time for the hour.
  t=$(seconds sox "$sound" -n spectrogram -x 2000 -y 1025 -o "$work/sox.png")
  printf 'sox spectrogram run %d: %6.2f s   (load %s)\n' "$i" "$t" "$l"
done
echo "pictures: tembrix-render $(file -b "$work/render/hour.png" | cut -d, -f2), sox $(file -b "$work/sox.png" | cut -d, -f2)"
