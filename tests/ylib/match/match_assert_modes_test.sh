#!/usr/bin/env bash
# The matchers call the platform's assertion failure directly, so that their
# checks stay in builds with NDEBUG (which the regular builds use). Their own
# declaration of it must also agree with the one <assert.h> makes without
# NDEBUG: both sources are checked that way, <assert.h> seen first, with each
# compiler at hand.
set -u
source_dir=$1
pids=()
names=()
for compiler in g++ clang++; do
  command -v $compiler >/dev/null || continue
  $compiler -std=c++20 -Wall -Wextra -Wshadow -Wformat=2 -Werror -UNDEBUG -I"$source_dir" -include assert.h \
    -fsyntax-only "$source_dir/ylib/match/yrex3.cpp" "$source_dir/ylib/match/y4.cpp" &
  pids+=($!)
  names+=($compiler)
done
status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "FAIL: ${names[$i]} without NDEBUG"
    status=1
  fi
done
[ $status -eq 0 ] && echo "match sources compile without NDEBUG: ${names[*]}"
exit $status
