#!/usr/bin/env bash
# Builds a throw-away project that adds the Tembrix tree with add_subdirectory() and links one of
# its libraries into a small program, as another project would; then runs that program.
# Usage: compose_test.sh <tembrix checkout> <cmake> [generator]
set -euo pipefail
checkout=$1
cmake=$2
generator=${3:-Ninja}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/host"

cat >"$work/host/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(host LANGUAGES C CXX)
add_subdirectory("$checkout" tembrix)
add_executable(host main.cpp)
target_link_libraries(host PRIVATE tembrix_audio)
CMAKE

cat >"$work/host/main.cpp" <<'CPP'
#include "audio/AudioFile.h"

#include <cstdio>

int main() {
    AudioFile file;
    std::puts(file.isOpen() ? "open" : "closed");
    return file.isOpen() ? 1 : 0;
}
CPP

fail() {
  echo "compose_test: $*" >&2
  exit 1
}

"$cmake" -S "$work/host" -B "$work/build" -G "$generator" -DCMAKE_BUILD_TYPE=Debug \
  -DTEMBRIX_BUILD_GUI=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "the host project does not configure"; }

# Tembrix is not the top project here, so its tests and benchmarks stay out of the build.
grep -q '^TEMBRIX_BUILD_TESTS:BOOL=OFF' "$work/build/CMakeCache.txt" ||
  fail "the tests are built by default inside another project"
grep -q '^TEMBRIX_BUILD_BENCH:BOOL=OFF' "$work/build/CMakeCache.txt" ||
  fail "the benchmarks are built by default inside another project"

"$cmake" --build "$work/build" --target host -j 4 >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the host program does not build"; }

[ "$("$work/build/host")" = "closed" ] || fail "the host program does not run"
echo "compose_test: a host project builds and runs against tembrix_audio"
