#!/usr/bin/env bash
# The generator against a standard output that stalls or goes away and a
# disk that is slow (output_faults.py has one case for each): a 4 KiB pipe
# nobody reads, peers resetting file downloads, `| head -1`, a 2 s fsync,
# and a single worker that must not wait for the tick between its bests.
set -u
source "$1/tests/support/shell_prelude.sh"
need python3 cc
harness=$source_dir/tests/generator/output_faults.py
for case in stalled resets head slow-fsync wake; do
  mkdir -p "$scratch/$case"
  python3 "$harness" "$program" "$case" "$scratch/$case" || failures=$((failures + 1))
done
echo "$failures failure(s)"
[ $failures -eq 0 ]
