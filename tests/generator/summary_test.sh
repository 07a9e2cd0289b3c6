#!/usr/bin/env bash
# What a short seeded run says when it ends, and how it shows a resume: the
# closing summary's lines (the best's puzzle line, the count of new bests,
# the seed; Skipped only where the search skips), the isomorph median of a
# proper best as --rate gives it, the resumed best announced as the
# journal's, plain grids without trailing blanks and colour grids with the
# bytes they always had.
# cases: summary-lines isomorph-median resume plain-rows colour-bytes
set -u
source "$1/tests/support/shell_prelude.sh"

# A short seeded run on one worker, plain text: run_short OUT ARGS...
run_short() {
  local out=$1; shift
  timeout 60 "$program" --workers 1 --seed 5 --port 0 "$@" >"$out" 2>"$out.err" </dev/null
}
# The value of the summary's line "NAME: value" in FILE (the last one).
summary_value() { sed -n "s/^$2: //p" "$1" | tail -1; }
# The puzzle of the last announcement in FILE, as an 81-character line:
# the nine rows before the blank line that precedes the solution.
last_announced_puzzle() {
  $python - "$1" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
blocks = re.findall(r"((?:(?: [0-9] ){8} [0-9] ?\n){9})\n(?:(?: [0-9] ){8} [0-9] ?\n){9}", text)
if blocks:
    print("".join(blocks[-1].split()).replace("0", "."))
PY
}

case_summary_lines() {
  local name search
  for search in random climb proper; do
    name=$search
    run_short "$name" --duration 2s --no-journal --plain --search "$search"
    check "$search: exits 0" test $? -eq 0
    # The summary's lines in their order, each once.
    check "$search: the summary's lines in order" $python - "$name" "$search" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
search = sys.argv[2]
summary = text[text.index("Run time: "):].splitlines()
names = [line.split(":")[0] for line in summary]
want = ["Run time", "Attempts"]
want += ["Skipped"] if search == "random" else []
want += ["Building attempts"] if search == "proper" else []
want += ["Steps", "Steps per second", "Best complexity", "Best puzzle"]
want += ["Isomorph median"] if "Isomorph median" in names else []
want += ["New bests", "Seed", "Journal"]
assert names == want, (names, want)
PY
    check "$search: the seed is the run's" test "$(summary_value "$name" Seed)" = 5
    check "$search: the start line shows the same seed" grep -qE ' - Seed: 5$' "$name"
    check "$search: new bests count the announcements" \
      test "$(summary_value "$name" 'New bests')" = "$(grep -c '^Complexity: ' "$name")"
    check "$search: the best's puzzle line is the last one announced" \
      test "$(summary_value "$name" 'Best puzzle')" = "$(last_announced_puzzle "$name")"
    check "$search: the best's line has 81 characters" grep -qE '^Best puzzle: [.1-9]{81}$' "$name"
    check "$search: the median line only for a best with one solution" bash -c \
      "[ \"\$(grep -c '^Isomorph median: ' '$name')\" = \"\$(tail -n +\$(grep -n '^Complexity: ' '$name' | tail -1 | cut -d: -f1) '$name' | grep -c '^Proper puzzle')\" ]"
    check "$search: nothing on standard error" test ! -s "$name.err"
  done
  # No best above the threshold: no puzzle line, and no new best.
  run_short high --duration 1s --no-journal --plain --threshold 18000000000000000000
  check "above every best: the threshold is named" grep -q '^Best complexity: none above the threshold' high
  check "above every best: no puzzle line" bash -c "! grep -q '^Best puzzle' high"
  check "above every best: no new best" test "$(summary_value high 'New bests')" = 0
}

case_isomorph_median() {
  local evaluator median line rated
  for evaluator in memo walk; do
    run_short "$evaluator" --duration 2s --no-journal --plain --unique --evaluator "$evaluator"
    check "--unique --evaluator $evaluator: exits 0" test $? -eq 0
    median=$(summary_value "$evaluator" 'Isomorph median')
    line=$(summary_value "$evaluator" 'Best puzzle')
    check "--unique --evaluator $evaluator: an exact median ($median)" grep -qE '^[0-9]{1,3}(\.[0-9]{3})*$' <<<"$median"
    # The same figure as --rate gives the best with the run's seed.
    rated=$(printf '%s\n' "$line" | "$program" --rate --seed 5 --json --evaluator "$evaluator" |
      sed -n 's/.*"isomorph_median":\([0-9]*\),.*/\1/p')
    check "--unique --evaluator $evaluator: the median is --rate --seed 5's ($median, $rated)" \
      test -n "$rated" -a "${median//./}" = "$rated"
  done
}

case_resume() {
  local found complexity
  run_short first --duration 2s --journal j.jsonl --plain --unique
  check "the first run wrote the journal" test -s j.jsonl
  found=$(tail -1 j.jsonl | sed -n 's/^{"time":"\([^"]*\)".*/\1/p')
  complexity=$(tail -1 j.jsonl | sed -n 's/.*"complexity":\([0-9]*\),.*/\1/p')
  run_short second --duration 1s --journal j.jsonl --plain --unique --resume
  check "--resume: exits 0" test $? -eq 0
  check "--resume: announced as the journal's best, with its time" \
    grep -qxF "Resumed from j.jsonl: best found $found" second
  check "--resume: its complexity below that line" bash -c \
    "grep -A1 -xF 'Resumed from j.jsonl: best found $found' second | tail -1 | grep -qx 'Complexity: $complexity'"
  check "--resume: no thread line for it" test "$(grep -c '^Thread .* is done' second)" -eq "$(summary_value second 'New bests')"
  check "--resume: no line of its own before the announcement" test "$(grep -c '^Resumed from' second)" -eq 1
  if [ "$(summary_value second 'New bests')" = 0 ]; then
    check "--resume: the summary's best is the resumed one" grep -qE '^Best puzzle: [.1-9]{81} \(resumed\)$' second
  fi
  run_short quiet --duration 1s --journal j.jsonl --quiet --resume
  check "--resume --quiet: no announcement" bash -c "! grep -q 'Resumed from' quiet"
}

case_plain_rows() {
  local how
  for how in plain pipe; do
    if [ $how = plain ]; then
      run_short $how --duration 2s --no-journal --plain
    else
      run_short $how --duration 2s --no-journal
    fi
    check "$how: grids were announced" grep -qE '^( [0-9] ){8} [0-9]$' $how
    check "$how: no line ends in a blank" bash -c "! grep -q ' \$' $how"
  done
}

# The first announcement in colour (--color=always into a file) is byte for
# byte what the colour output has always been for this seed (the fixture,
# written by the program before plain rows lost their trailing blank), the
# attempt's duration aside.
case_colour_bytes() {
  run_short now --duration 2s --no-journal --color=always
  first() { sed -e '/^Initial values: /q' "$1" | sed -E 's/^(Thread [0-9]+ is done) \([^)]*\)$/\1/'; }
  check "colour: an escape sequence in the grid" grep -qa $'\e\\[3[124]m' now
  check "colour: rows keep the last cell's blank" grep -qa $' \e\\[0m$' now
  check "colour: the first announcement's bytes are the fixture's" \
    cmp <(first now) "$source_dir/tests/generator/fixtures/colour_first_announcement.txt"
}

if declare -F run_cases >/dev/null; then
  run_cases
else
  # A prelude without cases: each case in turn, in a folder of its own; a
  # skip ends only that case.
  for name in $(sed -n 's/^# cases: *//p' "$0"); do
    echo "--- case $name"
    mkdir -p "$scratch/$name" || exit 1
    (cd "$scratch/$name" && "case_${name//-/_}" && [ $failures -eq 0 ])
    case $? in
      0 | 77) ;;
      *) failures=$((failures + 1)) ;;
    esac
  done
  [ $failures -eq 0 ]
fi
