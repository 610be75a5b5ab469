#!/usr/bin/env bash
# The silence warning's buttons: keeps a silent recording going.
#
#   silence-ignore.sh <marker>          ignore silence for the rest of it
#   silence-ignore.sh <marker> 5|10|15  no auto-stop for that many minutes
#
# Writes silence-override in the state folder (marker, and ignore=1 or
# until=<seconds since 1970>), which the recording's silence watcher reads.
# Exit 0 when it took effect; 1 when the marker is not the live recording's
# (nothing is written); 64 for bad arguments.
# shellcheck source-path=SCRIPTDIR
set -uo pipefail
shopt -s extglob
lib=$(dirname -- "$(readlink -f -- "$0")")
source "$lib/klovi-env.sh"
source "$lib/klovi-files.sh"
source "$lib/klovi-recording.sh"
klovi_env_init

usage() {
  printf 'usage: silence-ignore.sh <marker> [5|10|15]\n' >&2
  exit 64
}
(($# == 1 || $# == 2)) || usage
marker=$1
minutes=${2:-}
# A recording's marker: a stamp of 1 to 12 digits and a process id of 1
# to 10 digits.
[[ $marker =~ ^TRANSCRIPT_PENDING_[0123456789]{1,12}_[0123456789]{1,10}$ ]] || usage
[[ -z $minutes || $minutes == @(5|10|15) ]] || usage

klovi_live_recorder _ || exit 1
live_marker=''
klovi_status_value live_marker "$KLOVI_STATE_DIR/recording-state" marker || exit 1
[[ $live_marker == "$marker" ]] || exit 1

if [[ -n $minutes ]]; then
  klovi_now now
  klovi_write_status "$KLOVI_STATE_DIR/silence-override" "marker=$marker" \
    "until=$((now + minutes * 60))" || exit 1
  klovi_log "silence: auto-stop of $marker snoozed for $minutes minutes"
else
  klovi_write_status "$KLOVI_STATE_DIR/silence-override" "marker=$marker" "ignore=1" || exit 1
  klovi_log "silence: auto-stop of $marker off for the rest of the recording"
fi
exit 0
