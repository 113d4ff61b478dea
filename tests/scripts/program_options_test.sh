#!/usr/bin/env bash
# Runs the program with no display at all and checks its answers to --help, --version and an
# unknown option.
# Usage: program_options_test.sh <program> <version>
set -uo pipefail
program=$1
version=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "program_options_test: $*" >&2
  failures=$((failures + 1))
}

# run <args...>: sets code, and leaves the output in $work/out and $work/err.
run() {
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" "$@" >"$work/out" 2>"$work/err"
  code=$?
}

for option in --help -h; do
  run "$option"
  [ "$code" -eq 0 ] || fail "$option exits $code"
  grep -q '^Usage: tembrix \[OPTION\]\.\.\. \[FILE\]\.\.\.' "$work/out" || fail "$option prints no usage line"
  for word in --help --version FILE; do
    grep -q -e "$word" "$work/out" || fail "$option does not mention $word"
  done
  [ ! -s "$work/err" ] || fail "$option writes to stderr: $(cat "$work/err")"
done

for option in --version -v; do
  run "$option"
  [ "$code" -eq 0 ] || fail "$option exits $code"
  [ "$(cat "$work/out")" = "Tembrix $version" ] || fail "$option prints '$(cat "$work/out")'"
  [ ! -s "$work/err" ] || fail "$option writes to stderr: $(cat "$work/err")"
done

# An option is answered wherever it stands among the files.
run some.wav --version
[ "$code" -eq 0 ] && [ "$(cat "$work/out")" = "Tembrix $version" ] ||
  fail "--version after a file is not answered"

for option in --bogus -x -platform; do
  run "$option"
  [ "$code" -eq 2 ] || fail "$option exits $code, not 2"
  [ ! -s "$work/out" ] || fail "$option writes to stdout"
  head -n 1 "$work/err" | grep -q "^tembrix: .*'$option'" || fail "$option is not named: $(head -n 1 "$work/err")"
  grep -q '^Usage: tembrix' "$work/err" || fail "$option prints no usage to stderr"
done

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "program_options_test: --help, --version and unknown options answered without a display"
