# shellcheck shell=bash
# Sourced by scripts/test (and its test): each step runs as a process group
# of its own, and a SIGINT or SIGTERM to the script is passed on to the whole
# group, which the script then waits out.
#
# A step's group holds the step's processes, CTest's test programs and their
# reapers (testing/include/klovi/testing/leftover_reaper.h): once it has no
# live process left, nothing a test started is left either.
#
# Sourcing it sets the script's traps for SIGINT and SIGTERM.

klovi_group=''

# Whether the process group $1 still has a process that is not a zombie.
klovi_group_alive() {
  local stat line state pgrp
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # The name in parentheses may hold spaces: the fields after it count.
    read -r state _ pgrp _ <<<"${line##*) }"
    [[ $state != Z && $pgrp == "$1" ]] && return 0
  done
  return 1
}

# Waits until the process group $1 is gone; after a generous bound (a
# reaper waits up to half a minute for a process stuck in the kernel), the
# rest is killed.
klovi_await_group() {
  local round
  for ((round = 0; round < 1800; round++)); do
    klovi_group_alive "$1" || return 0
    sleep 0.05
  done
  kill -s KILL -- "-$1" 2>/dev/null || true
}

klovi_on_signal() {
  trap '' INT TERM
  if [[ -n $klovi_group ]]; then
    kill -s "$1" -- "-$klovi_group" 2>/dev/null || true
    klovi_await_group "$klovi_group"
  fi
  exit "$2"
}
trap 'klovi_on_signal INT 130' INT
trap 'klovi_on_signal TERM 143' TERM

# klovi_run_grouped COMMAND [ARG...]: runs COMMAND as a process group of its
# own and waits for it; its exit status. (A job started with job control on
# gets a group of its own, and SIGINT is not ignored in it, as it is for a
# plain background job of a script.)
klovi_run_grouped() {
  local status=0
  set -m
  "$@" &
  klovi_group=$!
  set +m
  wait "$klovi_group" || status=$?
  klovi_group=''
  return "$status"
}
