#!/usr/bin/env bash
# sudoku-generator --rate end to end: a file of good and bad lines rated on
# several threads in input order (every output line valid JSON), the same
# from standard input on one thread, exit 0 only when every line was rated,
# an unreadable file, the seed shown and reproducing the figures, and bad
# values of the rating's options.
set -u
source "$1/tests/support/shell_prelude.sh"
cd "$scratch"

easy=...4..1.3...83..94.....6.....6.5.9....81.2.4.........16.....3...9.....67.75.2....
easier=....9.....5...8164..1....8...5..6...7.....6..4......72.8.97.........24.9.3...4.2.
zeros=${easy//./0}
{
  echo "$easy"
  echo
  echo "not a puzzle"
  echo "{\"complexity\":9,\"puzzle\":\"$easier\",\"solution\":\"$(printf '1%.0s' {1..81})\"}"
  printf '  %s\r\n' "$zeros"
  echo "11${easy:2}"
} >input.txt

"$program" --rate --seed 5 --isomorphs 3 --workers 3 input.txt >threads.jsonl 2>err.txt; rc=$?
check "a file with bad lines exits 1" test $rc -eq 1
check "nothing on standard error for bad lines" test ! -s err.txt
"$program" --rate --seed 5 --isomorphs 3 --workers 1 <input.txt >one.jsonl; rc=$?
check "standard input on one thread gives the same lines" cmp -s threads.jsonl one.jsonl
if $python - threads.jsonl <<'PY'; then
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert [l["line"] for l in lines] == [1, 3, 4, 5, 6], lines
assert lines[0]["complexity"] == 11924 and lines[0]["solutions"] == 1 and lines[0]["minimal"] is True, lines[0]
assert lines[0]["givens"] == 24 and lines[0]["isomorphs"] == 3 and lines[0]["seed"] == 5, lines[0]
assert lines[1]["error"] == "not an 81-character puzzle line", lines[1]
assert lines[2]["complexity"] == 2266, lines[2]
assert {k: v for k, v in lines[3].items() if k != "line"} == {k: v for k, v in lines[0].items() if k != "line"}
assert lines[4]["error"] == "conflicting givens", lines[4]
for l in lines[:1] + lines[2:4]:
    assert l["isomorph_min"] <= l["isomorph_median"] <= l["isomorph_max"], l
PY
  pass "lines in input order with the solver's complexities, errors as lines"
else
  fail "lines in input order with the solver's complexities, errors as lines"
fi

printf '%s\n%s\n' "$easy" "$easier" >good.txt
"$program" --rate good.txt >unseeded.jsonl; rc=$?
check "a file of good lines exits 0" test $rc -eq 0
seed=$($python -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["seed"])' unseeded.jsonl)
"$program" --rate --seed "$seed" good.txt >seeded.jsonl
check "the seed shown reproduces the figures" cmp -s unseeded.jsonl seeded.jsonl

err=$("$program" --rate missing.txt 2>&1 >/dev/null); rc=$?
check "an unreadable file exits 1 with a message" test $rc -eq 1 -a -n "$err"
before=$failures
for bad in "--isomorphs x" "--isomorphs 100001" "--rate-cap 0" "--seed -1" "--rate good.txt extra"; do
  err=$("$program" $bad 2>&1 >/dev/null); rc=$?
  [ $rc -eq 2 ] && grep -q "Try 'sudoku-generator --help'" <<<"$err" || fail "'$bad' exits 2 (rc $rc: $err)"
done
[ $failures -eq $before ] && pass "bad values of the rating's options exit 2"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
