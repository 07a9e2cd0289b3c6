#!/usr/bin/env bash
# The multiplexer's load figures, two builds side by side: the load test
# (500 loopback clients x 1 KB forwarded to one upstream echo server, reply
# relayed) run ROUNDS times (default 10) alternately from each build.
#   bench/nsock_bench.sh [BUILD_DIR [BASELINE_BUILD_DIR]]   (default: build)
# Needs the target nsock_load_test in each build. Reports the median
# connections per second and bytes per second through the multiplexer of
# each build, and their ratio (build / baseline). The machine may be shared:
# absolute figures are noisy, the ratio of alternated runs less so.
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
baseline=${2:-}
rounds=${ROUNDS:-10}
builds=("$build")
[ -n "$baseline" ] && builds+=("$(cd "$baseline" && pwd)")
for b in "${builds[@]}"; do
  [ -x "$b/nsock_load_test" ] || { echo "nsock_bench: build the target nsock_load_test in $b" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for round in $(seq "$rounds"); do
  for i in "${!builds[@]}"; do
    line=$("${builds[$i]}/nsock_load_test" 2>&1 | grep 'connections/s')
    [ -n "$line" ] || { echo "nsock_bench: the load test of ${builds[$i]} failed" >&2; exit 1; }
    # "nsock load: C connections/s, P payload bytes/s round trip (M bytes/s through ..."
    echo "$line" | awk '{gsub(/\(/, ""); print $3, $10}' >> "$work/$i"
  done
done

median() {  # file column
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR]=$c} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'
}
printf '%-40s %14s %22s\n' build "connections/s" "bytes/s through mux"
for i in "${!builds[@]}"; do
  printf '%-40s %14.0f %22.0f\n' "${builds[$i]}" "$(median "$work/$i" 1)" "$(median "$work/$i" 2)"
done
if [ ${#builds[@]} -eq 2 ]; then
  awk -v a="$(median "$work/0" 1)" -v b="$(median "$work/1" 1)" \
      -v c="$(median "$work/0" 2)" -v d="$(median "$work/1" 2)" \
      'BEGIN {printf "ratio (build / baseline): connections/s %.2f, bytes/s %.2f (medians of %d alternated runs)\n", a / b, c / d, '"$rounds"'}'
fi
