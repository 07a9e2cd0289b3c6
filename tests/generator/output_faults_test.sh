#!/usr/bin/env bash
# The generator against a standard output that stalls or goes away and a
# disk that is slow (output_faults.py has one case for each): a 4 KiB pipe
# nobody reads, peers resetting file downloads, `| head -1`, a 2 s fsync,
# and a single worker that must not wait for the tick between its bests.
# cases: stalled resets head slow-fsync wake wake-flat
set -u
source "$1/tests/support/shell_prelude.sh"
need python3 cc
harness=$source_dir/tests/generator/output_faults.py
faults() { python3 "$harness" "$program" "$1" "$scratch" || failures=$((failures + 1)); }
case_stalled() { faults stalled; }
case_resets() { faults resets; }
case_head() { faults head; }
case_slow_fsync() { faults slow-fsync; }
case_wake() { faults wake; }
case_wake_flat() { faults wake-flat; }
run_cases
