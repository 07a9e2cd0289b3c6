#!/usr/bin/env bash
# A real Prometheus server (Debian's prometheus) scrapes two generator
# instances every second, all on 127.0.0.1 and ephemeral ports, with a
# temporary storage folder. Its query API must answer
# max(sudoku_best_complexity) with the larger of the two instances' bests and
# sum(rate(sudoku_steps_total[10s])) with a positive rate; the instances run
# different searches, which sudoku_run_info tells apart, and every query of
# the README's promql block must answer with series. Bounded to about
# 40 s; every process it starts is ended by its PID. Exits 77 (skipped) when
# prometheus is missing or the program does not take the options
# --port --listen --workers --plain --no-journal --duration.
set -u
source "$1/tests/support/shell_prelude.sh"
command -v prometheus >/dev/null || skip "prometheus is not installed"
need curl

# The program without these options would ignore them and serve on its
# fixed port; do not start it then.
for option in port listen workers plain no-journal duration; do
  if ! grep -qa -- "$option" "$program"; then
    skip "$program does not know --$option yet"
  fi
done

answers() { curl -sf -o /dev/null --max-time 1 "http://127.0.0.1:$1$2"; }

ports=()
searches=(random climb)
for n in 1 2; do
  port=$(free_port)
  mkdir -p "$scratch/run$n"
  (cd "$scratch/run$n" && exec "$program" --port "$port" --listen 127.0.0.1 --workers 2 --plain --no-journal \
      --no-skip-unsolvable --duration 60s --search "${searches[$((n - 1))]}" </dev/null >"$scratch/run$n.log" 2>&1) &
  pid=$!
  pids+=("$pid")
  if ! wait_for 5 answers "$port" /metrics; then
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "SKIP: the program rejects the options:"; tail -5 "$scratch/run$n.log"
      exit 77
    fi
    fail "instance $n does not answer on port $port"; exit 1
  fi
  ports+=("$port")
done

prometheus_port=$(free_port)
cat >"$scratch/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
scrape_configs:
  - job_name: sudoku
    static_configs:
      - targets: ['127.0.0.1:${ports[0]}', '127.0.0.1:${ports[1]}']
EOF
promtool check config "$scratch/prometheus.yml" >/dev/null || { fail "promtool rejects the configuration"; exit 1; }
prometheus --config.file="$scratch/prometheus.yml" --storage.tsdb.path="$scratch/data" \
  --web.listen-address="127.0.0.1:$prometheus_port" --log.level=warn >"$scratch/prometheus.log" 2>&1 &
pids+=("$!")
wait_for 15 answers "$prometheus_port" /-/ready || { fail "prometheus not ready"; tail "$scratch/prometheus.log"; exit 1; }

# query EXPRESSION: the value of the single result, or nothing.
query() {
  curl -sf --max-time 2 "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$1" |
    $python -c 'import json, sys
d = json.load(sys.stdin)["data"]["result"]
print(d[0]["value"][1] if len(d) == 1 else "")' 2>/dev/null
}
# The larger of the two instances' best complexities, from their own documents.
best_of_both() {
  for port in "${ports[@]}"; do
    curl -sf --max-time 2 "http://127.0.0.1:$port/api/status" |
      $python -c 'import json, sys; b = json.load(sys.stdin)["best"]; print(b["complexity"] if b else 0)'
  done | sort -n | tail -1
}

ok_max=0 ok_rate=0
for ((round = 0; round < 20 && (ok_max == 0 || ok_rate == 0); round++)); do
  sleep 1
  before=$(best_of_both)
  largest=$(query 'max(sudoku_best_complexity)')
  after=$(best_of_both)
  rate=$(query 'sum(rate(sudoku_steps_total[10s]))')
  up=$(query 'count(up == 1)')
  # The query sees the last scrape; compare it while the bests stand still.
  if [ $ok_max = 0 ] && [ -n "$largest" ] && [ "$up" = 2 ] && [ "$before" = "$after" ] && [ "$after" -gt 0 ] &&
     $python -c "import sys; sys.exit(not float('$largest') == $after)"; then
    ok_max=1
    echo "max(sudoku_best_complexity) = $largest; the instances' larger best: $after"
  fi
  if [ -n "$rate" ] && $python -c "import sys; sys.exit(not float('$rate') > 0)"; then
    ok_rate=1
    echo "sum(rate(sudoku_steps_total[10s])) = $rate"
  fi
done
# The instances told apart by their info gauges.
series() {  # EXPRESSION: the result's series as "label=value ... value", one a line, sorted
  curl -sf --max-time 2 "http://127.0.0.1:$prometheus_port/api/v1/query" --data-urlencode "query=$1" |
    $python -c 'import json, sys
for r in json.load(sys.stdin)["data"]["result"]:
    print(" ".join(f"{k}={v}" for k, v in sorted(r["metric"].items())), r["value"][1])' 2>/dev/null | sort
}
by_search() { [ "$(series 'count by (search) (sudoku_run_info)')" = $'search=climb 1\nsearch=random 1' ]; }
check "sudoku_run_info: one instance of each search" wait_for 10 by_search
version=$("$program" --version | cut -d' ' -f2)
check "sudoku_build_info: both instances of version $version" test "$(series 'count by (version) (sudoku_build_info)')" = "version=$version 2"
run_info=$(series 'sudoku_run_info' | head -1)
check "sudoku_run_info labels: search, skip_unsolvable, unique, workers ($run_info)" grep -qE \
  '^__name__=sudoku_run_info instance=127.0.0.1:[0-9]+ job=sudoku search=(random|climb) skip_unsolvable=false unique=false workers=2 1$' <<<"$run_info"
# Every query of the README answers with at least one series.
readme_queries=$(sed -n '/^```promql$/,/^```$/p' "$source_dir/README.md" | grep -v '^```')
check "the README has example queries" test "$(grep -c . <<<"$readme_queries")" -ge 4
while IFS= read -r expression; do
  answers_query() { [ -n "$(series "$expression")" ]; }
  if wait_for 10 answers_query; then
    pass "README query answers: $expression"
  else
    fail "README query answers: $expression"
  fi
done <<<"$readme_queries"
per_search=$(series 'max by (search) (sudoku_best_complexity * on(instance, job) group_left(search) sudoku_run_info)' | cut -d' ' -f1 | tr '\n' ' ')
check "the best per search has both searches ($per_search)" test "$per_search" = "search=climb search=random "

[ $ok_max = 1 ] || fail "max(sudoku_best_complexity) never matched the larger best (last: '$largest', $before .. $after)"
[ $ok_rate = 1 ] || fail "sum(rate(sudoku_steps_total[10s])) never positive (last: '$rate')"
[ $failures -eq 0 ] && echo "prometheus: all checks passed"
[ $failures -eq 0 ]
