#!/usr/bin/env bash
# klovi_failed_outputs over a real CTest run of a small project: one test
# passes, one fails with a GoogleTest-like message between pages of noise,
# one fails without any message. Only the failed two are printed again: the
# first from its failure message on, cut at 80 lines; the second its end.
#
#   failed_tests_test.sh <source root>
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  printf 'failed_tests_test: %s\n' "$1" >&2
  printf '%s\n' "$out" >&2
  exit 1
}

mkdir -p "$work/src"
cat >"$work/src/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(failing NONE)
enable_testing()
add_test(NAME Fine COMMAND sh -c "echo all is well")
add_test(NAME Broken COMMAND sh -c "for i in $(seq 1 120); do echo noise $i; done; echo 'x_test.cpp:3: Failure'; echo 'Expected: 1'; for i in $(seq 1 100); do echo daemon line $i; done; exit 1")
add_test(NAME Silent COMMAND sh -c "for i in $(seq 1 150); do echo quiet $i; done; exit 3")
EOF
cmake -S "$work/src" -B "$work/build" >/dev/null
if ctest --test-dir "$work/build" >/dev/null 2>&1; then fail "the project's tests passed"; fi

# shellcheck source=scripts/lib/failed-tests.sh
source "$root/scripts/lib/failed-tests.sh"
out=$(klovi_failed_outputs "$work/build")

grep -qx '=== Broken: its output from the first failure ===' <<<"$out" || fail "no heading for Broken"
grep -qx 'x_test.cpp:3: Failure' <<<"$out" || fail "Broken's failure is missing"
grep -qx 'Expected: 1' <<<"$out" || fail "Broken's message is missing"
grep -q '^noise' <<<"$out" && fail "the lines before the failure were printed"
grep -qx 'daemon line 78' <<<"$out" || fail "the lines after the failure were cut short"
grep -qx 'daemon line 79' <<<"$out" && fail "more than 80 lines of Broken"
grep -qx '... (22 lines more)' <<<"$out" || fail "no count of the lines left out"

grep -qx '=== Silent: its output, its end ===' <<<"$out" || fail "no heading for Silent"
grep -qx 'quiet 150' <<<"$out" || fail "Silent's last line is missing"
grep -qx 'quiet 71' <<<"$out" || fail "Silent's end is cut short"
grep -qx 'quiet 70' <<<"$out" && fail "more than 80 lines of Silent"

grep -q 'Fine\|all is well' <<<"$out" && fail "a passing test was printed"

# A run without failures prints nothing.
rm -rf "$work/build"
sed -i '/Broken\|Silent/d' "$work/src/CMakeLists.txt"
cmake -S "$work/src" -B "$work/build" >/dev/null
ctest --test-dir "$work/build" >/dev/null
out=$(klovi_failed_outputs "$work/build")
[[ -z $out ]] || fail "a green run printed something"
exit 0
