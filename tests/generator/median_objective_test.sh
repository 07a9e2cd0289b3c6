#!/usr/bin/env bash
# --objective median end to end: a short run's journal lines carry their
# score beside the complexity, and --rate with the journal's seed and K
# gives each score byte for byte as isomorph_median; every best has one
# solution and a true minimal label (the tests' own count); --resume goes on
# from the journal's score and refuses, with exit 2, a journal ranked
# otherwise; bad uses of --objective and --givens exit 2 with a reason.
# cases: scores refusals
set -u
source "$1/tests/support/shell_prelude.sh"

# A median run (ARGS) into median.jsonl and OUT until its journal holds a
# best, then Ctrl-C: a run of fixed length may end before its first best
# on a slow build, since a stop gives up the attempt in progress. The exit
# status is the run's.
median_until_best() {
  local out=$1; shift
  "$program" --unique --objective median --isomorphs 5 --seed 31 --duration 10m --plain --port 0 \
    --journal median.jsonl "$@" >"$out" 2>&1 &
  local pid=$!
  wait_for 300 test -s median.jsonl
  kill -INT $pid
  wait $pid
}

case_scores() {
median_until_best run.txt --workers 2; rc=$?
check "a median run ends on Ctrl-C with 130" test $rc -eq 130
check "the summary names the best score" grep -q "^Best score: .* (the median of 5 isomorphs)" run.txt
check "each announcement shows the score" grep -q "^Score: [0-9]* (the median of 5 isomorphs, seed 31)" run.txt
"$program" --rate --seed 31 --isomorphs 5 --rate-cap 100000000000000 --workers 1 median.jsonl >rated.jsonl
if $python - median.jsonl rated.jsonl <<'PY'; then
import json, sys
bests = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
rated = [json.loads(l) for l in open(sys.argv[2]) if l.strip()]
assert bests and len(bests) == len(rated), (len(bests), len(rated))
scores = [b["score"] for b in bests]
assert scores == sorted(set(scores)), scores  # every new best scores higher
for b, r in zip(bests, rated):
    assert b["objective"] == "median" and b["score_isomorphs"] == 5 and b["score_seed"] == 31, b
    assert r["complexity"] == b["complexity"] and r["isomorphs_capped"] == 0, (b, r)
    assert str(b["score"]) == str(r["isomorph_median"]), (b, r)
    assert r["solutions"] == 1 and b["minimal"] == r["minimal"], (b, r)
PY
  pass "every score is --rate's isomorph median for the journal's seed and K"
else
  fail "every score is --rate's isomorph median for the journal's seed and K"
fi
UNIQUE_BEST_JOURNALS=median.jsonl "$binary_dir/unique_run_test" --gtest_filter='*every_best*' >oracle.txt 2>&1
check "every best has one solution and a true minimal label by the reference count" grep -q "PASSED" oracle.txt

best=$($python -c 'import json,sys; print([json.loads(l) for l in open(sys.argv[1])][-1]["score"])' median.jsonl)
"$program" --unique --objective median --isomorphs 5 --resume --workers 1 --duration 2s --plain --port 0 \
  --journal median.jsonl >resumed.txt 2>&1; rc=$?
check "a resume under the same objective runs" test $rc -eq 0
check "it starts from the journal's score" grep -q "^Score: $best " resumed.txt
last=$($python -c 'import json,sys; print([json.loads(l) for l in open(sys.argv[1])][-1]["score"])' median.jsonl)
check "a resumed run's new bests beat the journal's score" test "$last" -ge "$best"
}

case_refusals() {
# A journal of the median objective for the resume cases.
median_until_best run.txt --workers 1
check "a short median run leaves a journal line" test -s median.jsonl
while IFS='|' read -r words reason; do
  # shellcheck disable=SC2086
  "$program" $words --duration 1s --plain --port 0 --journal median.jsonl >refused.txt 2>&1; rc=$?
  check "'$words' exits 2" test $rc -eq 2
  check "'$words' says: $reason" grep -q -- "$reason" refused.txt
done <<'CASES'
--unique --resume|ranks by the own complexity
--unique --objective=median --isomorphs 6 --resume|the median of 6 isomorphs
--objective median|add --unique
--unique --search random --objective median|not --search random
--givens 0-9|MIN must be at least 1
--givens 12-81|MAX must be at most 80
--givens 9-3|MIN must not exceed MAX
--unique --givens 6-14|seeded searches
CASES
}

run_cases
