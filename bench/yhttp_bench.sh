#!/usr/bin/env bash
# Load test of the toolkit's HTTP server with wrk on loopback, one
# connection at a time (the server serves one connection at a time).
#   bench/yhttp_bench.sh [BUILD_DIR]      (default: build)
# Needs the targets yhttp and yhttp_bench in BUILD_DIR. Each wrk run lasts
# DURATION (default 10s). Reports requests per second for:
#   - yhttp (the static file server: every answer closes the connection):
#     "/" and a 100 KB file;
#   - yhttp_bench serve (a server whose answers leave the connection to the
#     client's wish), with the head read by peeking and byte by byte:
#     "/" and 100 KB, with and without keep-alive, both servers loaded at
#     the same time with browser-sized request heads;
# and then, with three idle connections open first, how long a curl request
# to yhttp takes (at most three receive timeouts of 2 s).
#   bench/yhttp_bench.sh BUILD_DIR BASELINE_BUILD_DIR
# instead runs every row on both builds' servers at the same time (so both
# see the same machine) and prints the ratio BUILD / BASELINE per row.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
baseline=""
[ $# -ge 2 ] && baseline=$(cd "$2" && pwd)
duration=${DURATION:-10s}
for tool in wrk curl python3; do
  command -v $tool >/dev/null || { echo "yhttp_bench: $tool is missing" >&2; exit 2; }
done
for dir in "$build" ${baseline:+"$baseline"}; do
  [ -x "$dir/yhttp" ] && [ -x "$dir/yhttp_bench" ] ||
    { echo "yhttp_bench: build the targets yhttp and yhttp_bench in $dir" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

head -c 102400 /dev/urandom > "$work/file.bin"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_listening() {  # port
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$1/" && return 0
    sleep 0.05
  done
  echo "yhttp_bench: nothing listens on $1" >&2; exit 1
}

# Browser-sized request heads (about 450 bytes, as the status page gets).
browser=(-H "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0"
         -H "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,*/*;q=0.8"
         -H "Accept-Language: en-US,en;q=0.5" -H "Accept-Encoding: gzip, deflate, br"
         -H "Upgrade-Insecure-Requests: 1" -H "Sec-Fetch-Dest: document"
         -H "Sec-Fetch-Mode: navigate" -H "Sec-Fetch-Site: none" -H "Sec-Fetch-User: ?1")

# wrk output file -> one table row. With "closes": the answer has no
# "Connection: close" line although the server closes after it; wrk counts
# each such close as a read error, so there (and only there) read errors up
# to the number of complete answers are the closes themselves, not failures.
failures=0
report() {  # label output-file [closes]
  local label=$1 out closes=${3:-} rps errors reads non2xx requests note=""
  out=$(cat "$2")
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  requests=$(awk '/requests in/ {print $1}' <<<"$out")
  errors=$(awk '/Socket errors:/ {gsub(",", ""); print $4+$6+$8+$10}' <<<"$out")
  reads=$(awk '/Socket errors:/ {gsub(",", ""); print $6}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  errors=${errors:-0}; reads=${reads:-0}; non2xx=${non2xx:-0}
  if [ -n "$closes" ] && [ "$errors" = "$reads" ] && [ "$reads" -le "${requests:-0}" ]; then
    note=" (the $reads read errors are the server's closes after complete answers)"
    errors=0
  fi
  [ "$errors" = 0 ] && [ "$non2xx" = 0 ] && [ -n "$rps" ] || failures=$((failures + 1))
  printf '%-40s %10s req/s %8s requests %3s errors %3s non-2xx%s\n' "$label" "${rps:-?}" \
    "${requests:-?}" "$errors" "$non2xx" "$note"
  rate=$rps
}
wrk_run() {  # output-file url connection [wrk options...]
  local out=$1 url=$2 connection=$3
  shift 3
  wrk -t1 -c1 -d"$duration" --timeout 5s -H "Connection: $connection" "$@" "$url" >"$out" 2>&1
}
run() {  # label url connection [closes]
  wrk_run "$work/wrk.out" "$2" "$3"
  report "$1" "$work/wrk.out" "${4:-}"
}
ratio() {  # label rate rate: an indented "label = a / b" line, nothing if a rate is missing
  python3 -c "print(f'  $1 = {float(\"$2\") / float(\"$3\"):.2f}')" 2>/dev/null
}
# The same load on the peeking and the byte-by-byte server at the same time,
# so that both see the same machine.
run_pair() {  # label path connection
  wrk_run "$work/peek.out" "http://127.0.0.1:$p_peek$2" "$3" "${browser[@]}" &
  local a=$!
  wrk_run "$work/byte.out" "http://127.0.0.1:$p_byte$2" "$3" "${browser[@]}" &
  local b=$!
  wait $a $b
  local peek_rate byte_rate
  report "peek:     $1" "$work/peek.out"; peek_rate=$rate
  report "bytewise: $1" "$work/byte.out"; byte_rate=$rate
  ratio "peek / bytewise" "$peek_rate" "$byte_rate"
}

# The verdict line; the status is 0 when no run had errors.
finish() {
  [ "$failures" -eq 0 ] && echo "yhttp_bench: no errors" || echo "yhttp_bench: $failures runs with errors"
  [ "$failures" -eq 0 ]
}

# The three servers of one build; their ports in p_main, p_peek, p_byte.
start_servers() {  # build-dir
  p_main=$(free_port)
  (cd "$work" && exec "$1/yhttp" -e -h 127.0.0.1 -p "$p_main" >/dev/null) & pids+=($!)
  p_peek=$(free_port)
  YHTTP_BENCH_FILE="$work/file.bin" "$1/yhttp_bench" serve "$p_peek" peek >/dev/null & pids+=($!)
  p_byte=$(free_port)
  YHTTP_BENCH_FILE="$work/file.bin" "$1/yhttp_bench" serve "$p_byte" bytewise >/dev/null & pids+=($!)
  wait_listening "$p_main"; wait_listening "$p_peek"; wait_listening "$p_byte"
}

if [ -n "$baseline" ]; then
  start_servers "$baseline"; b_main=$p_main b_peek=$p_peek b_byte=$p_byte
  start_servers "$build"
  # One row: the same load on both builds at once.
  compare() {  # label server path connection [closes] [wrk options...]
    local label=$1 server=$2 path=$3 connection=$4 closes=$5 new_port old_port new_rate
    shift 5
    case $server in
      main) new_port=$p_main old_port=$b_main ;;
      peek) new_port=$p_peek old_port=$b_peek ;;
      *) new_port=$p_byte old_port=$b_byte ;;
    esac
    wrk_run "$work/new.out" "http://127.0.0.1:$new_port$path" "$connection" "$@" &
    local a=$!
    wrk_run "$work/old.out" "http://127.0.0.1:$old_port$path" "$connection" "$@" &
    local b=$!
    wait $a $b
    report "build:    $label" "$work/new.out" "$closes"; new_rate=$rate
    report "baseline: $label" "$work/old.out" "$closes"
    ratio "build / baseline" "$new_rate" "$rate"
  }
  echo "wrk -t1 -c1 -d$duration on 127.0.0.1 ($(nproc) cores), $build against $baseline"
  compare "yhttp root, connection closed" main / close ""
  compare "yhttp 100 KB file, connection closed" main /file.bin close closes
  for server in peek byte; do
    compare "$server root, keep-alive" $server / keep-alive "" "${browser[@]}"
    compare "$server root, no keep-alive" $server / close "" "${browser[@]}"
    compare "$server 100 KB, keep-alive" $server /file keep-alive "" "${browser[@]}"
    compare "$server 100 KB, no keep-alive" $server /file close "" "${browser[@]}"
  done
  finish
  exit
fi

start_servers "$build"
echo "wrk -t1 -c1 -d$duration on 127.0.0.1 ($(nproc) cores)"
run "yhttp root, connection closed" "http://127.0.0.1:$p_main/" close
run "yhttp 100 KB file, connection closed" "http://127.0.0.1:$p_main/file.bin" close closes
# The file arrives whole.
curl -s --max-time 10 -o "$work/got.bin" "http://127.0.0.1:$p_main/file.bin"
cmp -s "$work/file.bin" "$work/got.bin" || { echo "the 100 KB file came back different"; failures=$((failures + 1)); }
echo "yhttp_bench serve, browser-sized heads, peek and bytewise side by side:"
run_pair "root, keep-alive" / keep-alive
run_pair "root, no keep-alive" / close
run_pair "100 KB, keep-alive" /file keep-alive
run_pair "100 KB, no keep-alive" /file close

# Three idle connections (as a browser's speculative ones) ahead of curl.
exec 3<>"/dev/tcp/127.0.0.1/$p_main" 4<>"/dev/tcp/127.0.0.1/$p_main" 5<>"/dev/tcp/127.0.0.1/$p_main"
start=$(date +%s.%N)
answer=$(curl -s --max-time 30 "http://127.0.0.1:$p_main/")
end=$(date +%s.%N)
exec 3>&- 4>&- 5>&-
seconds=$(python3 -c "print(f'{$end - $start:.2f}')")
echo "curl behind three idle connections: answer '$answer' after ${seconds} s (limit 3 x 2 s)"
ok=$(python3 -c "print(int($end - $start <= 6.5))")
[ "$answer" = "Ok!" ] && [ "$ok" = 1 ] || failures=$((failures + 1))

finish
