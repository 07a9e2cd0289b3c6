#!/usr/bin/env bash
# Solver steps per second summed over all workers, for two builds of the
# generator side by side in the same terminal setting (tmux, the default 4 x cores - 1 workers), in
# alternating rounds of the same length: an older build (no options; it
# serves on port 9999) against this one (--port on a free port). The rate
# of each is read from /json/statistics at 2 s and at 2 s + LENGTH, so the
# start-up does not count. Prints each round and the ratio new/old of the
# mean rates. The machine may be shared: the ratio is the figure to use.
# Usage: bench/terminal_mends_bench.sh OLD_PROGRAM NEW_PROGRAM [LENGTH_S] [ROUNDS]
set -eu
old=$1 new=$2 length=${3:-15} rounds=${4:-2}
scratch=$(mktemp -d /tmp/terminal_mends_bench.XXXXXX)
socket=terminal-mends-bench-$$
cleanup() { tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$scratch"; }
trap cleanup EXIT
steps() { curl -s --max-time 5 "http://127.0.0.1:$1/json/statistics" | python3 -c 'import json,sys; print(int(json.load(sys.stdin)["steps_total"].replace(".","")))'; }
rate() {  # program port args... -> steps per second
  local program=$1 port=$2; shift 2
  tmux -L "$socket" new-session -d -s run -x 160 -y 50 -c "$scratch" "echo \$\$ > $scratch/pid; exec $program $*"
  sleep 2
  local a b
  a=$(steps "$port"); sleep "$length"; b=$(steps "$port")
  kill -INT "$(cat "$scratch/pid")" 2>/dev/null || true
  sleep 1
  kill -KILL "$(cat "$scratch/pid")" 2>/dev/null || true
  tmux -L "$socket" kill-server 2>/dev/null || true
  sleep 1  # the next run's tmux server and port
  echo $(( (b - a) / length ))
}
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
old_total=0 new_total=0
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then  # alternate which goes first
    o=$(rate "$old" 9999)
    n=$(rate "$new" "$port" --port "$port" --no-journal)
  else
    n=$(rate "$new" "$port" --port "$port" --no-journal)
    o=$(rate "$old" 9999)
  fi
  echo "round $r: old $o steps/s, new $n steps/s"
  old_total=$((old_total + o)) new_total=$((new_total + n))
done
python3 -c "print('new/old steps per second: %.3f' % ($new_total / $old_total))"
