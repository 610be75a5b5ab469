#!/bin/bash
# Runs a command against an X server of its own, as `xvfb-run -a -s ARGS
# COMMAND...` does, with the two races of xvfb-run gone: the server picks a
# free display itself (-displayfd), so runs started at once never take the
# same number, and it says on a pipe when it serves, where xvfb-run's wait
# for its ready signal hangs for good if the signal comes first.
set -u
server_args=""
while [ $# -gt 0 ]; do
  case "$1" in
    -a) shift ;;
    -s) server_args="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: $0 [-a] [-s SERVER-ARGS] COMMAND [ARG...]" >&2
  exit 2
fi
work=$(mktemp -d) || exit 1
server=""
finish() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
mkfifo "$work/display" || exit 1
# shellcheck disable=SC2086  # the server's arguments are words
Xvfb -displayfd 3 -nolisten tcp $server_args 3>"$work/display" >"$work/log" 2>&1 &
server=$!
display=""
read -r display <"$work/display"
if [ -z "$display" ]; then
  echo "$0: Xvfb did not start:" >&2
  cat "$work/log" >&2
  exit 1
fi
# With a display and no session bus named, libdbus forks to autolaunch a
# bus for the display (Qt's accessibility bridge asks for one at the first
# window). A child forked from a threaded process can stop for good before
# it execs, on a lock another thread held (seen under the address
# sanitizer, whose allocator the child frees into), and the program waits
# on it. A run is given no bus unless its caller names one.
DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS="${DBUS_SESSION_BUS_ADDRESS:-unix:path=$work/no-bus}" "$@"
