#!/usr/bin/env bash
# The README's counting rule is enough to reproduce a complexity: the short
# program written from its words alone (counting_rule.py) gives, on the
# empty grid and on a few puzzles of 25 to 30 givens, the complexity that
# sudoku-generator --rate reports with either evaluator.
set -u
source "$1/tests/support/shell_prelude.sh"
cd "$scratch"
cat >puzzles.txt <<'PUZZLES'
.................................................................................
12......854........39.25..6..2...7957..4.....6..5....3........4.7.2...1...48....7
.54..........5.974729...1.54....9.1..9......7...3......4...179.....96421.1..4.58.
...45.7894.67.9....8.......2..3....73....7....9...4.65.3........4...8.3.9..5.....
....3..9.....7.4.6.9.....3.6...5.9.1....8.3.......6..7..47...53.615.3..4.3..4.67.
....5..89.5.......7..1.3..6.1..65.....5.9.....9.......5.1.42...64...853.9..5316..
PUZZLES
$python "$source_dir/tests/generator/counting_rule.py" <puzzles.txt >rule.txt
check "the counting rule gives the empty grid 392 steps" test "$(head -1 rule.txt)" = 392
for evaluator in walk memo; do
  "$program" --rate --isomorphs 0 --evaluator "$evaluator" puzzles.txt |
    $python -c 'import json, sys; [print(json.loads(line)["complexity"]) for line in sys.stdin]' >"rate-$evaluator.txt"
  if cmp -s rule.txt "rate-$evaluator.txt" && [ "$(grep -c . rule.txt)" -eq 6 ]; then
    pass "the counting rule and --rate --evaluator $evaluator agree on 6 puzzles ($(tr '\n' ' ' <rule.txt))"
  else
    fail "the counting rule and --rate --evaluator $evaluator agree: $(paste -d' ' rule.txt "rate-$evaluator.txt" | tr '\n' ';')"
  fi
done
[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
