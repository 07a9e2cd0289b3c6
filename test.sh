#!/usr/bin/env bash
# Builds and runs every test: a plain build with g++, a ThreadSanitizer build
# for the tests labelled tsan, and an AddressSanitizer + UndefinedBehavior-
# Sanitizer build with clang that also runs each fuzz target for a bounded
# time. Installs the Debian packages the tests need when they are missing.
set -u
cd "$(dirname "$0")"
jobs=$(nproc)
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

# The tests of a stage that were skipped (a missing corpus or tool), each
# with the reason it printed: the line after GoogleTest's "Skipped", or a
# shell test's "SKIP: ..." line. Disabled tests are not counted.
skipped_summary() {  # name junit-file
  python3 - "$@" <<'EOF'
import sys, xml.etree.ElementTree as ET
stage, path = sys.argv[1], sys.argv[2]
try:
    root = ET.parse(path).getroot()
except (OSError, ET.ParseError):
    sys.exit(0)
skipped = []
for case in root.iter("testcase"):
    mark = case.find("skipped")
    if case.get("status") != "notrun" or mark is None or not mark.get("message", "").startswith("SKIP_"):
        continue  # run, disabled, or not found (CTest counts that as failed)
    lines = (case.findtext("system-out") or "").splitlines()
    why = next((lines[i + 1] for i in range(len(lines) - 1) if lines[i].endswith(": Skipped")), None)
    why = why or next((line[6:] for line in lines if line.startswith("SKIP: ")), "no reason printed")
    skipped.append(f"  {case.get('name')}: {why.strip()}")
print(f"test.sh: {stage}: {len(skipped)} test(s) skipped" + (":" if skipped else ""))
for line in skipped:
    print(line)
EOF
}

stage() {  # name build-dir ctest-args... (configure arguments in $config)
  local name=$1 dir=$2
  shift 2
  if ! cmake -S . -B "$dir" -DYWERROR=$werror "${config[@]}" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; failed+=("$name: configure"); return
  fi
  if ! cmake --build "$dir" -j"$jobs" >"$dir.build.log" 2>&1; then
    grep -E 'error|Error' "$dir.build.log" | head -40; failed+=("$name: build"); return
  fi
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --output-junit "$PWD/$dir/ctest.xml" "$@" ||
    failed+=("$name: tests")
  skipped_summary "$name" "$dir/ctest.xml"
}

mkdir -p build build-tsan build-asan
config=()
stage plain build -LE tsan
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DYSANITIZE=thread -DYBENCH=OFF)
stage tsan build-tsan -L tsan --no-tests=ignore
[ ${#failed[@]} -gt 0 ] && echo "test.sh: failed so far: ${failed[*]}"
config=(-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DYSANITIZE=address,undefined
        -DYFUZZ=ON -DYBENCH=OFF)
stage asan build-asan -LE tsan
[ ${#failed[@]} -eq 0 ]
