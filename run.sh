#!/usr/bin/env bash
# Builds the generator (optimised, into build-release/ beside this script)
# and starts build-release/sudoku-generator in this terminal with the
# arguments given here: ./run.sh --help, ./run.sh --search climb.
#
# The program runs in the working directory run.sh was started from, so
# the journal (sudoku-results.jsonl unless --journal says otherwise) goes
# there, and the status server serves the files below it; the program's
# start line names both. Started from the source tree, the journal is at
# its root, where .gitignore keeps it out of git status.
#
# RUN_SKIP_BUILD=1 starts build-release/sudoku-generator as it is, without
# configuring or building (the tests use it with a program built elsewhere).
set -eu
source_dir=$(cd "$(dirname "$0")" && pwd)
if [ "${RUN_SKIP_BUILD:-0}" != 1 ]; then
  missing=()
  for p in cmake g++; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  echo "run.sh: building $source_dir/build-release/sudoku-generator" >&2
  cmake -S "$source_dir" -B "$source_dir/build-release" -DCMAKE_BUILD_TYPE=Release -DYTESTS=OFF -DYBENCH=OFF >/dev/null
  cmake --build "$source_dir/build-release" -j"$(nproc)" >/dev/null
fi
exec "$source_dir/build-release/sudoku-generator" "$@"
