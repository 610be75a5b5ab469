# shellcheck shell=bash
# The meeting recording as record-start, record-stop and the silence
# scripts see it: the live recorder named by recording-state, the
# recordings folder's files, and the settings that steer auto-stop.
# Sourced after klovi-env.sh and klovi-files.sh.
# shellcheck disable=SC2034  # name references are set for the caller

# Sets the variable named $1 to the process id recording-state names when
# that process is a live klovi-recorder; fails otherwise (a file left by a
# recorder that died, or whose pid now belongs to another program, names no
# recording).
klovi_live_recorder() {
  local -n klovi_live=$1
  local klovi_pid
  klovi_status_value klovi_pid "$KLOVI_STATE_DIR/recording-state" pid || return 1
  klovi_is_recorder "$klovi_pid" || return 1
  klovi_live=$klovi_pid
}

# Sets the variable named $1 to the integer setting `key`: a base-10
# integer with an optional sign and nothing else, else `default`.
klovi_integer_setting() {
  local -n klovi_number=$1
  local klovi_key=$2 klovi_default=$3 klovi_text
  klovi_text=$(klovi_setting "$klovi_key") || klovi_text=''
  if [[ $klovi_text == ?([+-])+([0123456789]) && ${#klovi_text} -le 18 ]]; then
    klovi_number=$((${klovi_text%%[0123456789]*}10#${klovi_text##[+-]}))
  else
    klovi_number=$klovi_default
  fi
}

# Removes the recordings that KLOVI_AUDIO_RETENTION_DAYS no longer keeps:
# the .m4a files (regular files, not links) directly in the recordings
# folder older than that many days, each with the files named after it. A
# setting below 1 keeps every recording. Notes are never touched.
klovi_sweep_recordings() {
  local days folder now mtime file
  klovi_integer_setting days KLOVI_AUDIO_RETENTION_DAYS 0
  ((days >= 1 && days <= 9223372036854775807 / 86400)) || return 0
  folder=$(klovi_recordings_dir)
  [[ -d $folder ]] || return 0
  klovi_now now
  while IFS= read -r -d '' file; do
    mtime=$(stat -c %Y -- "$file" 2>/dev/null) || continue
    ((now - mtime > days * 86400)) || continue
    rm -f -- "$file" "$file.transcript.json" "$file.summary.failed" "$file.markers.json" \
      "$file.silence.json"
    klovi_log "record-start: removed $file, older than $days days (KLOVI_AUDIO_RETENTION_DAYS)"
  done < <(find "$folder" -mindepth 1 -maxdepth 1 -type f -name '*.m4a' -print0 2>/dev/null)
}

# Claims a new recording file in `folder`, "<yyyy-MM-dd_HH-mm-ss>.m4a" or,
# when that is taken, the same name with "-2", "-3" ... before ".m4a", by
# creating it exclusively; prints its path.
klovi_claim_audio_file() {
  local folder=$1 stamp path n
  printf -v stamp '%(%Y-%m-%d_%H-%M-%S)T' -1
  for ((n = 1; n <= 99; n++)); do
    path=$folder/$stamp.m4a
    ((n == 1)) || path=$folder/$stamp-$n.m4a
    if (
      set -C
      umask 077
      : >"$path"
    ) 2>/dev/null; then
      printf '%s' "$path"
      return 0
    fi
  done
  return 1
}

# The auto-stop time and the warning lead, in seconds: AUTO_STOP_SILENCE_SECONDS
# (300, clamped to 0...7200; 0 is off) and SILENCE_WARN_BEFORE_SECONDS (60,
# at least 0), the lead shortened when it would come before the silence
# began, and none (empty) for an auto-stop under 6 s. Sets the variables
# named $1 and $2.
klovi_auto_stop_settings() {
  # The locals carry a prefix of their own: the caller's variables, reached
  # through the name references, may be called "stop" and "lead".
  local -n klovi_stop=$1 klovi_lead=$2
  local klovi_seconds klovi_before
  klovi_integer_setting klovi_seconds AUTO_STOP_SILENCE_SECONDS 300
  klovi_integer_setting klovi_before SILENCE_WARN_BEFORE_SECONDS 60
  ((klovi_seconds < 0)) && klovi_seconds=0
  ((klovi_seconds > 7200)) && klovi_seconds=7200
  ((klovi_before < 0)) && klovi_before=0
  if ((klovi_seconds >= 1 && klovi_before >= klovi_seconds)); then
    if ((klovi_seconds < 6)); then
      klovi_before=''
    else
      klovi_before=$(((klovi_seconds > 10 ? klovi_seconds : 10) / 2))
    fi
  fi
  klovi_stop=$klovi_seconds
  klovi_lead=$klovi_before
}

# Starts the silence watcher of the recording `marker`, in a session of
# its own, unless auto-stop is off.
klovi_start_silence_watch() {
  local marker=$1 stop lead
  klovi_auto_stop_settings stop lead
  ((stop >= 1)) || return 0
  setsid "$KLOVI_ROOT/lib/silence-watch.sh" "$marker" </dev/null >/dev/null \
    2>>"$KLOVI_STATE_DIR/transcribe.log" &
}
