#!/usr/bin/env bash
# Builds the generator (optimised) and starts it in this terminal.
set -eu
cd "$(dirname "$0")"
missing=()
for p in cmake g++; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DYTESTS=OFF -DYBENCH=OFF >/dev/null
cmake --build build-release -j"$(nproc)" >/dev/null
exec build-release/sudoku-generator
