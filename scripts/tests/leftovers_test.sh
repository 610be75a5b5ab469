#!/usr/bin/env bash
# leftovers_test.sh CASE PROBE SOURCE_DIR: a test program killed mid-run
# leaves nothing behind. PROBE is the bundle's test program, whose
# LeftoversProbe test starts a PulseAudio daemon that detaches, record-start
# with its recorder and silence watcher in sessions of their own, and
# temporary folders, then waits. CASE:
#   sigint   Ctrl-C as scripts/test passes it on: SIGINT to a shell that runs
#            the program through scripts/lib/process-group.sh; once that shell
#            has ended, nothing of the test is left.
#   sigkill  SIGKILL to the test program itself; everything of it ends soon
#            after (waited for with a generous bound).
# The test's temporary folder is one of this script's own (TEST_TMPDIR), and
# every process of the test names it in its environment (the test program
# and its reaper by TEST_TMPDIR, what it starts by the HOME, XDG_RUNTIME_DIR
# and TMPDIR it is given). Nothing of it left: no such process, nothing in
# that folder.
set -euo pipefail
case_name=$1 probe=$2 source_dir=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/klovi-leftovers-XXXXXX")
tmp=$work/tmp
mkdir "$tmp"
started=''

# The pids of the live processes of the test.
ours() {
  local environ pid
  grep -laFs -- "$tmp/" /proc/[0-9]*/environ | while IFS= read -r environ; do
    pid=${environ#/proc/}
    echo "${pid%/environ}"
  done
}

describe() {
  local pid
  for pid in "$@"; do
    echo "  $pid: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)"
  done
}

# Whatever a failed check leaves is this script's to end.
cleanup() {
  local pid
  [[ -n $started ]] && kill -KILL "$started" 2>/dev/null
  for pid in $(ours); do kill -KILL "$pid" 2>/dev/null; done
  chmod -R u+rwx "$work" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  echo "--- test output:" >&2
  cat "$work/out" "$work/err" >&2 2>/dev/null
  exit 1
}

command=(env "TEST_TMPDIR=$tmp/" "$probe" --gtest_also_run_disabled_tests
  --gtest_filter=LeftoversProbe.DISABLED_RecordsUntilKilled)
case $case_name in
  sigint)
    # With job control on, the shell's SIGINT is not ignored, as it would be
    # for a plain background job.
    set -m
    # shellcheck disable=SC2016 # expanded by the inner shell
    bash -c 'source "$1/scripts/lib/process-group.sh"; shift; klovi_run_grouped "$@"' \
      _ "$source_dir" "${command[@]}" >"$work/out" 2>"$work/err" &
    started=$!
    set +m
    ;;
  sigkill)
    "${command[@]}" >"$work/out" 2>"$work/err" &
    started=$!
    ;;
  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

# Until the test says it records (a few seconds; minutes on a loaded
# machine under the sanitizers).
recording=''
deadline=$((SECONDS + 240))
while ((SECONDS < deadline)); do
  if grep -qsx recording "$work/out"; then
    recording=yes
    break
  fi
  kill -0 "$started" 2>/dev/null || fail "the test ended before it recorded"
  sleep 0.05
done
[[ -n $recording ]] || fail "the test never recorded"

# What it started is there, so that its end below means something.
mapfile -t before < <(ours)
for name in pulseaudio klovi-recorder silence-watch.sh; do
  found=''
  for pid in "${before[@]}"; do
    if tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF "$name"; then found=$pid; fi
  done
  [[ -n $found ]] || fail "no $name of the test running; its processes: $(describe "${before[@]}")"
done
folders() { find "$tmp" -mindepth 1 -maxdepth 1; }
[[ -n $(folders) ]] || fail "the test made no temporary folder"

left() { [[ -n $(ours) || -n $(folders) ]]; }
report() {
  local rest
  mapfile -t rest < <(ours)
  echo "left behind:"
  describe "${rest[@]}"
  folders | sed 's/^/  folder /'
}

case $case_name in
  sigint)
    kill -INT "$started"
    status=0
    wait "$started" || status=$?
    started=''
    [[ $status == 130 ]] || fail "the shell exited $status, not 130"
    # The shell waited for everything of the test: nothing to wait for here.
    if left; then fail "$(report)"; fi
    ;;
  sigkill)
    pid=$started
    kill -KILL "$pid"
    { wait "$pid"; } 2>/dev/null || true
    started=''
    deadline=$((SECONDS + 60))
    while ((SECONDS < deadline)); do
      left || break
      sleep 0.05
    done
    if left; then fail "$(report)"; fi
    ;;
esac
echo "nothing of the test is left"
