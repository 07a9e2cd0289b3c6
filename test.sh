#!/usr/bin/env bash
# Builds and runs every test: a plain build with g++, a ThreadSanitizer build
# for the tests labelled tsan, and an AddressSanitizer + UndefinedBehavior-
# Sanitizer build with clang that also runs each fuzz target for a bounded
# time. Installs the Debian packages the tests need when they are missing.
# Ends with the skipped tests and their reasons, the counts of each build,
# and one verdict line, the last:
#   test.sh: N passed, N failed, N skipped
# The exit status is nonzero when any stage failed.
set -u
cd "$(dirname "$0")"
jobs=$(nproc)
# Most whole-program cases wait on a run of fixed length rather than use a
# processor, so three tests more than processors run at once: on a small
# machine that doubles the tests in flight, on a large one it adds a few
# (more than that made load-stretched cases time out on 15 processors).
test_jobs=$((jobs + 3))
failed=()

packages=(cmake g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
          locales curl tmux chromium python3 wrk nlohmann-json3-dev man-db groff-base
          prometheus python3-prometheus-client python3-jsonschema git bsdutils)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
# The allocation statistics group digits under en_US.UTF-8; the document
# model is checked under a decimal-comma locale too.
for loc in en_US de_DE; do
  if ! locale -a 2>/dev/null | grep -qi "^$loc\.utf-\?8$"; then
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo localedef -i $loc -f UTF-8 $loc.UTF-8 2>/dev/null || echo "note: $loc.UTF-8 locale not available"
  fi
done

werror=OFF
[ "${CI:-}" = true ] && werror=ON

# The counts of a stage from its JUnit file, "passed failed skipped" (a test
# not run for another reason than a skip counts as failed, as CTest counts
# it; disabled tests are not counted); prints "0 0 0" without the file
# (and lists nothing).
# With a third argument, also lists the skipped tests, each with the reason
# it printed: the line after GoogleTest's "Skipped", or a shell test's
# "SKIP: ..." line.
stage_counts() {  # name junit-file [list]
  python3 - "$@" <<'EOF'
import sys, xml.etree.ElementTree as ET
stage, path, listing = sys.argv[1], sys.argv[2], len(sys.argv) > 3
try:
    root = ET.parse(path).getroot()
except (OSError, ET.ParseError):
    print("" if listing else "0 0 0", end="" if listing else "\n")
    sys.exit(0)
passed = failed = 0
skipped = []
for case in root.iter("testcase"):
    mark = case.find("skipped")
    status = case.get("status")
    if status == "run":
        passed += 1
    elif status == "notrun" and mark is not None and mark.get("message", "").startswith("SKIP_"):
        lines = (case.findtext("system-out") or "").splitlines()
        why = next((lines[i + 1] for i in range(len(lines) - 1) if lines[i].endswith(": Skipped")), None)
        why = why or next((line[6:] for line in lines if line.startswith("SKIP: ")), "no reason printed")
        skipped.append(f"  {case.get('name')}: {why.strip()}")
    elif status == "disabled":
        continue  # not counted
    else:
        failed += 1
if listing:
    print(f"test.sh: {stage}: {len(skipped)} test(s) skipped" + (":" if skipped else ""))
    for line in skipped:
        print(line)
else:
    print(passed, failed, len(skipped))
EOF
}

stage() {  # name build-dir ctest-args... (configure arguments in $config)
  local name=$1 dir=$2
  shift 2
  stages+=("$name:$dir")
  rm -f "$dir/ctest.xml"
  if ! cmake -S . -B "$dir" -DYWERROR=$werror "${config[@]}" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed+=("$name: configure"); return
  fi
  if ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    grep -E 'error|Error' "$dir.build.log" | head -40; failed+=("$name: build"); return
  fi
  ctest --test-dir "$dir" -j"$test_jobs" --output-on-failure --output-junit "$PWD/$dir/ctest.xml" "$@" ||
    failed+=("$name: tests")
}
stages=()

mkdir -p build build-tsan build-asan
config=()
stage plain build -LE tsan
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DYSANITIZE=thread -DYBENCH=OFF)
stage tsan build-tsan -L tsan --no-tests=ignore
[ ${#failed[@]} -gt 0 ] && echo "test.sh: failed so far: ${failed[*]}"
config=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYSANITIZE=address,undefined
        -DYFUZZ=ON -DYBENCH=OFF)
stage asan build-asan -LE tsan

# The summary: skipped tests, each build's counts, then the verdict alone
# on the last line. A stage that did not configure or build, or whose ctest
# failed with no failed test recorded, counts one failure.
total_passed=0 total_failed=0 total_skipped=0 per_stage=()
for entry in "${stages[@]}"; do
  stage_counts "${entry%%:*}" "${entry#*:}/ctest.xml" list
done
for entry in "${stages[@]}"; do
  name=${entry%%:*}
  read -r p f s < <(stage_counts "$name" "${entry#*:}/ctest.xml")
  for why in "${failed[@]}"; do
    case $why in
      "$name: configure" | "$name: build") f=$((f + 1)) ;;
      "$name: tests") [ "$f" -gt 0 ] || f=1 ;;  # ctest failed with no failed test recorded
    esac
  done
  total_passed=$((total_passed + p)) total_failed=$((total_failed + f)) total_skipped=$((total_skipped + s))
  per_stage+=("$name $p/$f/$s")
done
[ ${#failed[@]} -gt 0 ] && echo "test.sh: failed: ${failed[*]}"
echo "test.sh: per build (passed/failed/skipped): $(IFS=,; echo "${per_stage[*]}" | sed 's/,/, /g')"
echo "test.sh: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ ${#failed[@]} -eq 0 ]
