#!/usr/bin/env bash
# Watches one meeting recording for silence and stops it when both tracks
# (the others and the microphone) have been silent for
# AUTO_STOP_SILENCE_SECONDS, after a warning whose buttons can snooze or
# ignore the auto-stop (silence-ignore.sh).
#
#   silence-watch.sh <marker>
#
# record-start starts it in a session of its own; it ends with the
# recording. Every 5 s it measures the newest audio in the growing file
# (the recorder writes it in fragments of five seconds, so the last 5 to 10
# seconds that are on disk): a track is silent when its peak stays at or
# below -50 dBFS.
# shellcheck source-path=SCRIPTDIR
set -uo pipefail
shopt -s extglob
lib=$(dirname -- "$(readlink -f -- "$0")")
source "$lib/klovi-env.sh"
source "$lib/klovi-files.sh"
source "$lib/klovi-recording.sh"
klovi_env_init

marker=${1:-}
[[ $marker =~ ^TRANSCRIPT_PENDING_[0123456789]{1,12}_[0123456789]{1,10}$ ]] || exit 64
recording=$KLOVI_STATE_DIR/recording-state
override=$KLOVI_STATE_DIR/silence-override
readonly poll=5 floor=-50
klovi_auto_stop_settings stop lead
((stop >= 1)) || exit 0
begun=${marker#TRANSCRIPT_PENDING_}
begun=${begun%_*}

log() { klovi_log "silence: $marker: $1"; }
# shellcheck disable=SC2317  # run by the EXIT trap
forget_override() {
  local named
  klovi_status_value named "$override" marker && [[ $named == "$marker" ]] && rm -f -- "$override"
}
trap forget_override EXIT

# Whether track `index` of `audio` is silent from second `from` to the end
# of what is on disk: ffmpeg's peak at or below the floor, or no audio
# there at all (a microphone that went away).
track_silent() {
  local audio=$1 index=$2 from=$3 peak
  peak=$(ffmpeg -nostdin -hide_banner -v info -ss "$from" -i "$audio" -map "0:a:$index" \
    -af volumedetect -f null - 2>&1 | grep -o 'max_volume: [-0-9.]* dB')
  [[ -z $peak ]] && return 0
  peak=${peak#max_volume: }
  peak=${peak%% dB}
  peak=${peak%%.*}
  ((${peak:-0} <= floor))
}

# Whether the override file keeps this recording from stopping now.
overridden() {
  local named until now
  klovi_status_value named "$override" marker && [[ $named == "$marker" ]] || return 1
  klovi_status_value _ "$override" ignore && return 0
  klovi_status_value until "$override" until && [[ $until == +([0123456789]) ]] || return 1
  klovi_now now
  ((now < until))
}

silent_since='' warned=0
while sleep "$poll"; do
  klovi_live_recorder _ || break
  live=''
  klovi_status_value live "$recording" marker || break
  [[ $live == "$marker" ]] || break
  klovi_status_value audio "$recording" audio_file || break
  klovi_now now
  if overridden; then
    silent_since='' warned=0
    continue
  fi
  from=$((now - begun - 2 * poll))
  ((from < 0)) && from=0
  if ! track_silent "$audio" 0 "$from" || ! track_silent "$audio" 1 "$from"; then
    silent_since='' warned=0
    continue
  fi
  [[ -n $silent_since ]] || silent_since=$((now - poll))
  quiet=$((now - silent_since))
  if [[ -n $lead ]] && ((!warned && quiet >= stop - lead)); then
    warned=1
    log "silent for ${quiet}s; warning that it stops in ${lead}s"
    "$KLOVI_RECORDER" --notify "Recording auto-stops in ${lead}s" "Make a sound to keep recording." \
      "klovi-app:ignore-silence:$marker" Glass </dev/null >/dev/null 2>&1
  fi
  if ((quiet >= stop)); then
    log "silent for ${quiet}s (AUTO_STOP_SILENCE_SECONDS=$stop): stopping"
    "$KLOVI_ROOT/bin/record-stop" </dev/null >>"$KLOVI_STATE_DIR/transcribe.log" 2>&1
    break
  fi
done
exit 0
