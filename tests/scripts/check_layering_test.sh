#!/usr/bin/env bash
# Runs the layering check over small made-up trees: a clean one passes, and each kind of fault
# (an include pointing up, Qt in a model library, a list compiling another folder's file) fails
# naming the file.
set -euo pipefail
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"/{core,audio,views,gui}
  echo '#pragma once' >"$work/tree/core/Record.h"
  printf '#include "core/Record.h"\n#include <vector>\n' >"$work/tree/audio/Block.h"
  printf '#include "audio/Block.h"\n#include <QWidget>\n' >"$work/tree/views/View.cpp"
  printf '#include "views/View.h"\n' >"$work/tree/gui/Window.cpp"
  echo 'add_library(a STATIC Block.cpp)' >"$work/tree/audio/CMakeLists.txt"
}

expect() { # pass|fail, what must appear in the output, description
  local want=$1 text=$2 what=$3 out rc=0
  out=$("$check" "$work/tree" 2>&1) || rc=$?
  if [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL: $what: expected to pass, got: $out"
    exit 1
  fi
  if [ "$want" = fail ] && { [ $rc -eq 0 ] || [[ $out != *"$text"* ]]; }; then
    echo "FAIL: $what: expected a failure naming '$text', got (rc $rc): $out"
    exit 1
  fi
  echo "ok: $what"
}

make_tree
expect pass "" "a tree whose includes point down"

make_tree
echo '#include "gui/Window.h"' >>"$work/tree/audio/Block.h"
expect fail 'audio/Block.h:3: audio may not include a header of gui' "an upward include"

make_tree
echo '#include <QString>' >>"$work/tree/core/Record.h"
expect fail 'core/Record.h:2: core may not use Qt' "Qt in the core"

make_tree
echo 'add_library(b STATIC ${PROJECT_SOURCE_DIR}/core/Record.cpp)' >>"$work/tree/audio/CMakeLists.txt"
expect fail 'audio/CMakeLists.txt:2: audio compiles a file of another folder' "a list naming another folder's file"
