#!/usr/bin/env bash
# The processing pipeline: one meeting recording, from its audio to a
# delivered note with its line in the usage ledger.
#
#   transcribe-and-append.sh <audio> <note path or ""> <marker>
#
# Steps, each one of klovi-engine's or klovi's verbs: transcribe into
# <audio>.transcript.json (a transcript already there is used as it is, so a
# run cut short picks up where it stopped), format it as Markdown, summarize
# it (with decisions and action items), store the note as artifact <marker>,
# deliver it (a new note at the meeting destination, or in place of the
# marker comment in the given note), append the run's line to usage.jsonl,
# and write runs/<marker>.json. Before it delivers, it settles the attempts
# that killed deliveries left open (`klovi delivery recover`). While it runs, pipeline-status and
# inflight/<marker>.status say how far it is; both go when it ends. A run
# started again after one was cut short does only what is missing: the
# note already stored is not written again, a delivery already made is not
# made again (one cut short is settled from the destination first), and the
# marker's usage-ledger line is appended once.
#
# One run per marker: while one runs, another for the same marker stops at
# once (status 75). The lock dies with the run that took it, however it
# ends; a run started again right after one was killed waits the moment its
# holder takes to end. SIGTERM or SIGINT ends the run and every program it
# started; its run file then says "failed", with the stop as its reason. A
# run killed outright ends its programs too. Each run first clears what
# runs that died left (work folders, status files).
#
# Exit status: 0 when the note was delivered or handed over to the
# application (queued), 1 when the run failed, 64 for bad arguments, 75
# when another run is processing the marker, 143 and 130 when stopped by
# SIGTERM and SIGINT.
# shellcheck source-path=SCRIPTDIR
set -uo pipefail
shopt -s extglob

lib=$(dirname -- "$(readlink -f -- "$0")")
# shellcheck source=klovi-env.sh
source "$lib/klovi-env.sh"
# shellcheck source=klovi-files.sh
source "$lib/klovi-files.sh"
# shellcheck source=klovi-summary.sh
source "$lib/klovi-summary.sh"
klovi_env_init

usage() {
  printf 'usage: transcribe-and-append.sh <audio.m4a> <note path or ""> <marker>\n' >&2
  exit 64
}
(($# == 3)) || usage
audio=$1
note=$2
marker=$3
klovi_usable_argument "$audio" || usage
[[ -z $note ]] || klovi_usable_argument "$note" || usage
if [[ ! $marker =~ $KLOVI_MEETING_MARKER ]]; then
  printf 'transcribe-and-append.sh: not a run marker: %s\n' "$marker" >&2
  exit 64
fi
[[ $audio == /* ]] || audio=$PWD/$audio
[[ -z $note || $note == /* ]] || note=$PWD/$note

(
  umask 077
  mkdir -p -- "$KLOVI_STATE_DIR/inflight"
) || exit 1
# Log lines go to standard output too, unless it is the log itself; a copy
# of it, as steps redirect their own output elsewhere.
if [[ ! /dev/stdout -ef $KLOVI_STATE_DIR/transcribe.log ]]; then
  exec {KLOVI_LOG_ECHO}>&1
fi

name=${audio##*/}
log() { klovi_log "pipeline $marker ($name): $1"; }
fail_log() { klovi_log "pipeline $marker ($name): ✗ $1"; }

# One run per marker: the run lock is held from here to the run's end.
# record-stop takes it to see whether a recording is being processed and
# hands it to the run it starts, on the descriptor KLOVI_RUN_LOCK_FD names.
run_lock=''
if [[ ${KLOVI_RUN_LOCK_FD:-} == +([0-9]) ]]; then
  if [[ /dev/fd/$KLOVI_RUN_LOCK_FD -ef $KLOVI_STATE_DIR/locks/$marker.lock ]] &&
    flock -n "$KLOVI_RUN_LOCK_FD"; then
    run_lock=$KLOVI_RUN_LOCK_FD
    klovi_lock_taken "$run_lock"
  else
    exec {KLOVI_RUN_LOCK_FD}>&-
  fi
fi
unset KLOVI_RUN_LOCK_FD
if [[ -z $run_lock ]]; then
  klovi_take_run_lock run_lock "$marker"
  case $? in
    0) ;;
    1)
      log "already being processed by another run; this one stops"
      printf 'transcribe-and-append.sh: %s is already being processed\n' "$marker" >&2
      exit 75
      ;;
    *)
      fail_log "the run lock in $KLOVI_STATE_DIR/locks cannot be taken"
      exit 1
      ;;
  esac
fi
# The lock dies with this run: a holder of its own keeps it, and no program
# the run starts has it (where the holder cannot be had, the steps are
# started with the descriptor closed).
run_holder=''
klovi_hold_run_lock run_holder "$run_lock" || run_holder=''
release_run_lock() {
  if [[ -n $run_holder ]]; then
    klovi_release_held_run_lock "$run_holder" "$run_lock" "$marker"
  else
    klovi_release_run_lock "$run_lock" "$marker"
  fi
}

# The steps are handed this script's standard input; a caller that closed
# it gives them none.
[[ -e /dev/fd/0 ]] || exec </dev/null

# What runs that died left goes before this one adds its own.
tmp=${TMPDIR:-/tmp}
klovi_sweep_dead_runs "$tmp"

klovi_now started
status_file=$KLOVI_STATE_DIR/pipeline-status
inflight=$KLOVI_STATE_DIR/inflight/$marker.status
# The work folder's name carries the run's pid: the sweep above, in a later
# run, knows it for this run's once this run is gone.
work=$(mktemp -d "$tmp/klovi-pipeline.$$.XXXXXX") || exit 1

# shellcheck disable=SC2317  # run by the EXIT trap
finish() {
  klovi_remove_if_ours "$status_file" "$$"
  klovi_remove_if_ours "$inflight" "$$"
  # A signal that came while a status was being written ends the run
  # before the writer removes its dot-named copy: it goes with the run.
  rm -f -- "${status_file%/*}/.${status_file##*/}.$$" "${inflight%/*}/.${inflight##*/}.$$"
  rm -rf -- "$work"
}
trap 'finish; release_run_lock' EXIT

# The steps' programs run as children of this script the signal traps can
# reach: bash runs a trap only once its foreground child has ended, so each
# runs in the background and is waited for (a wait a signal cuts short).
# They are tied to the run (klovi_exec tied): when it ends, killed outright
# too, they end with it, so that what a dead run started does not run on
# beside its next run. The run lock is not theirs.
child=''
group=''
klovi_process_group group "$$"
# Starts a program (klovi_exec's arguments) with this call's redirections.
start_step() {
  klovi_exec tied "$@" <&0 {run_lock}>&- &
  child=$!
}
# Waits for the program start_step started; its exit status.
end_step() {
  local status=0
  wait "$child" || status=$?
  child=''
  return "$status"
}
step() {
  start_step "$@"
  end_step
}

# SIGTERM and SIGINT (the application quitting, a stop asked for) end the
# run: its program first, and when the run leads its process group
# (record-stop starts it in a session of its own) whatever that program
# started too; then the run file says it failed and why. No ledger line: a
# stopped run did not finish, and a run started again completes it.
# shellcheck disable=SC2317  # run by the TERM and INT traps
stop_run() {
  local signal=$1 code=$2 waited finished
  trap '' TERM INT
  [[ -n $child ]] && kill -TERM "$child" 2>/dev/null
  [[ $group == "$$" ]] && kill -TERM -- "-$$" 2>/dev/null
  if [[ -n $child ]]; then
    # Up to 5 s to end, then it is killed.
    for ((waited = 0; waited < 50; waited++)); do
      klovi_pid_alive "$child" || break
      sleep 0.1
    done
    kill -KILL "$child" 2>/dev/null
  fi
  fail_log "stopped by SIG$signal"
  finish
  trap - EXIT
  klovi_now finished
  klovi_write_run_file "$marker" failed "${target-$note}" "${operation-}" "$started" "$finished" \
    "" "stopped by SIG$signal" || fail_log "could not write runs/$marker.json"
  release_run_lock
  exit "$code"
}
trap 'stop_run TERM 143' TERM
trap 'stop_run INT 130' INT

# Tells the record bar and the library how far the run is. The percent is
# written only while a phase reports one. While the engine waits for its
# speech model, model_wait holds the facts of that wait (the engine's
# "klovi-model-wait:" object) until the model is ready.
phase_now='' pct_now='' stage_now='' wait_now='' wait_written=''
report() {
  local phase=$1 pct=${2:-} stage=${3:-}
  [[ $phase == "$phase_now" && $pct == "$pct_now" && $stage == "$stage_now" &&
    $wait_now == "$wait_written" ]] && return 0
  phase_now=$phase pct_now=$pct stage_now=$stage wait_written=$wait_now
  local -a common=("phase=$phase")
  [[ -n $pct ]] && common+=("pct=$pct")
  [[ -n $stage ]] && common+=("stage=$stage")
  [[ -n $wait_now ]] && common+=("model_wait=$wait_now")
  klovi_write_status "$status_file" "pid=$$" "${common[@]}" "marker=$marker"
  local -a run=("pid=$$" "marker=$marker" "${common[@]}" "started_at=$started" "audio=$audio")
  [[ -n $note ]] && run+=("target=$note")
  klovi_write_status "$inflight" "${run[@]}"
}

# The marker's time: when the recording was made.
recorded=${marker%_*}
recorded=${recorded##*_}
report queued

# The run's facts, gathered as the steps go.
transcript=$audio.transcript.json
summary_word=skipped
run_status=failed
target=$note
operation=''
structured=$work/structured.json
declare -a ledger_options=()
kept=$KLOVI_STATE_DIR/kept/$marker

# Appends the run's ledger line and writes its run file; ends the run. The
# run file comes last, after the status files are gone: whoever waits for
# it finds the run over and nothing more of it to come. A stop asked for
# now waits for it: the run is as good as done.
conclude() {
  trap '' TERM INT
  local -a args=("$transcript" "$audio" "$recorded" "$run_status" "$summary_word")
  [[ -s $transcript ]] || args=(- "$audio" "$recorded" "$run_status" "$summary_word" --no-transcript)
  [[ -n $target ]] && args+=(--target "$target")
  args+=(--marker "$marker" "${ledger_options[@]}")
  klovi_append_run_usage_line "$marker" "${args[@]}" 2>>"$work/engine.err"
  case $? in
    0) ;;
    3) log "the usage ledger already has this recording's line (an earlier run wrote it)" ;;
    *) fail_log "the usage-ledger line could not be written: $(tail -n 1 -- "$work/engine.err")" ;;
  esac
  local finished status=0
  if [[ $run_status == failed ]]; then
    fail_log "failed"
    status=1
  else
    log "done: $run_status${target:+ → $target}"
  fi
  finish
  trap - EXIT
  klovi_now finished
  klovi_write_run_file "$marker" "$run_status" "$target" "$operation" "$started" "$finished" ||
    fail_log "could not write runs/$marker.json"
  rm -rf -- "$kept"
  release_run_lock
  exit "$status"
}

# --- Transcription -----------------------------------------------------------

# Reads the engine's phase and progress lines; everything else is logged.
follow_transcription() {
  local line
  while IFS= read -r line; do
    case $line in
      'klovi-transcribe-progress: '+([0-9])) report transcribing "${line##* }" transcribing ;;
      'klovi-model-phase: preparing') report model-preparing '' transcribing ;;
      'klovi-model-phase: downloading') report downloading-model '' transcribing ;;
      'klovi-model-phase: ready')
        wait_now=''
        report transcribing 0 transcribing
        ;;
      # The waiting line that follows says it to people, in the log.
      'klovi-model-wait: {'*'}')
        wait_now=${line#klovi-model-wait: }
        report downloading-model '' transcribing
        ;;
      *) log "$line" ;;
    esac
  done
}

# The engine's standard error reaches the readers above through a named
# pipe in the work folder, so that the engine is this script's own child.
engine_pipe=$work/engine.pipe
mkfifo -m 600 -- "$engine_pipe" || conclude

markdown=$work/transcript.md
transcribe() {
  if [[ -s $transcript ]] &&
    step -- "$KLOVI_ENGINE" format "$transcript" "$audio" >"$markdown" 2>/dev/null; then
    log "using the transcript already at $transcript"
    return 0
  fi
  if [[ ! -f $audio ]]; then
    fail_log "no audio at $audio"
    conclude
  fi
  log "transcribing"
  report transcribing 0 transcribing
  # The pipe is opened by the engine's side, in the background: opening
  # one end waits for the other.
  {
    klovi_exec tied -- "$KLOVI_ENGINE" transcribe "$audio" "$transcript" 2>"$engine_pipe" >/dev/null
  } </dev/null {run_lock}>&- &
  child=$!
  follow_transcription <"$engine_pipe"
  end_step || {
    fail_log "transcription failed"
    conclude
  }
  if ! step -- "$KLOVI_ENGINE" format "$transcript" "$audio" >"$markdown" 2>"$work/engine.err"; then
    fail_log "format failed: $(tail -n 1 -- "$work/engine.err")"
    conclude
  fi
}

# --- Summary -----------------------------------------------------------------

summary=$work/summary.md
summary_status=0
# Follows the summary step's standard error: its model phases are shown,
# every line is logged and kept for the breadcrumbs that name the model.
follow_summary() {
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$work/summary.err"
    case $line in
      '[summarize] downloading model'*) report downloading-model '' summarizing ;;
      '[summarize] model ready'*) report summarizing '' summarizing ;;
    esac
    log "$line"
  done
}

summarize() {
  if [[ $(klovi_setting SUMMARIZE_ENABLED) == 0 ]]; then
    log "summaries are turned off (SUMMARIZE_ENABLED=0)"
    ledger_options+=(--structured-skipped summarize-disabled)
    return 0
  fi
  log "summarizing"
  report summarizing '' summarizing
  {
    klovi_exec tied "KLOVI_AUDIO_FILE=$audio" "KLOVI_TARGET_FILE=$note" "KLOVI_MARKER=$marker" -- \
      "$KLOVI_ENGINE" summarize "$markdown" --kind meeting --structured-out "$structured" \
      >"$summary" 2>"$engine_pipe"
  } </dev/null {run_lock}>&- &
  child=$!
  follow_summary <"$engine_pipe"
  end_step
  summary_status=$?
  klovi_summary_options "$work/summary.err"
  ledger_options+=("${KLOVI_SUMMARY_OPTIONS[@]}")
  [[ -s $structured ]] && ledger_options+=(--structured "$structured")
  local sidecar=$audio.summary.failed sidecar_fields error_class
  case $summary_status in
    0) summary_word=ok ;;
    3) log "the transcript is empty: no summary" ;;
    *)
      summary_word=failed
      fail_log "summary failed (summarize exited $summary_status)"
      if [[ -f $sidecar ]]; then
        sidecar_fields=$(klovi_exec tied -- "$KLOVI_ENGINE" sidecar-fields "$sidecar" 2>/dev/null) ||
          sidecar_fields=''
        error_class=${sidecar_fields%%$'\t'*}
        case $error_class in
          auth | rate_limit | connection | other) ledger_options+=(--error-class "$error_class") ;;
        esac
        step -- "$KLOVI_ENGINE" sidecar-failure-block "$sidecar" >"$summary" 2>/dev/null
      else
        : >"$summary"
      fi
      ;;
  esac
}

# --- The note ----------------------------------------------------------------

# The note opens with the recording's audio link, as record-start announced
# it; the summary goes between it and the transcript (which, when it is
# empty, has no audio line of its own to be found by). It is stored as the
# artifact the marker names.
note_text=$work/note.md
compose_note() {
  {
    printf '> [[%s|🎙️ audio]]\n\n' "$audio"
    cat -- "$markdown"
  } >"$note_text" || conclude
  if [[ -s $summary ]]; then
    step -- "$KLOVI_ENGINE" note-patch-summary "$note_text" "$audio" <"$summary" \
      >/dev/null 2>>"$work/engine.err" || fail_log "the summary could not be put above the transcript"
  fi
}

store_note() {
  local when
  [[ -e $artifact ]] && return 0
  klovi_local_time when "$recorded"
  if ! step -- "$KLOVI_CLI" artifact create "--id=$marker" --kind=meeting \
    "--title=Meeting ${when%:*}" "--captured-at=$recorded" --markdown - --id-only \
    <"$note_text" >/dev/null 2>"$work/cli.err"; then
    fail_log "could not store the note: $(tail -n 1 -- "$work/cli.err")"
    conclude
  fi
}

# What the summary step gave is kept in the state folder until the run
# ends, so that a run cut short after it (while the note is stored or
# delivered) and started again asks for no second summary: kept/<marker>/
# holds the note, the extraction's envelope, and "facts", the summary's
# word on its first line and the ledger line's options on the next, one a
# line. "facts" is written last: without it nothing was kept.
keep_summary() {
  local -a options=()
  local option
  (
    umask 077
    mkdir -p -- "$kept"
  ) || return 1
  cp -- "$note_text" "$kept/note.md" || return 1
  for option in "${ledger_options[@]}"; do
    if [[ $option == "$structured" ]]; then
      cp -- "$structured" "$kept/structured.json" || return 1
      option=$kept/structured.json
    fi
    options+=("$option")
  done
  klovi_write_status "$kept/facts" "$summary_word" "${options[@]}"
}

# Takes up what an earlier run of the marker kept; fails when it kept
# nothing whole.
restore_summary() {
  local -a facts
  [[ -f $kept/facts && -f $kept/note.md ]] || return 1
  mapfile -t facts <"$kept/facts" || return 1
  [[ ${facts[0]:-} == @(ok|failed|skipped) ]] || return 1
  summary_word=${facts[0]}
  ledger_options=("${facts[@]:1}")
  note_text=$kept/note.md
}

artifact=$KLOVI_STATE_DIR/delivery/artifacts/$marker.json
if [[ -e $artifact ]] && klovi_ledger_has_run_line "$KLOVI_STATE_DIR/usage.jsonl" "$marker"; then
  # An earlier run stored the note and wrote its ledger line, and was cut
  # short before its run file: what is left is the delivery, which knows
  # what it already delivered.
  log "the note and its ledger line are already there: delivering it"
  report finishing '' ''
elif restore_summary; then
  log "using the note and summary an earlier run of this recording made"
  report finishing '' ''
  store_note
else
  transcribe
  summarize
  report finishing '' ''
  compose_note
  keep_summary || fail_log "what the summary gave could not be kept in $kept"
  store_note
fi

# A run killed while it delivered left its attempt open in the receipts
# journal, and a delivery refuses to guess whether that attempt landed:
# recovery settles every attempt left open first, as `klovi delivery
# recover` does for the user, from the destination itself. It holds the
# delivery lock, so an attempt a live delivery is making is waited for,
# never taken for a dead one. The recovery's own failure is left to the
# delivery, which then names the open attempt.
recover() {
  local receipt artifact profile resolution state
  if ! step -- "$KLOVI_CLI" delivery recover --porcelain \
    >"$work/recover.out" 2>"$work/recover.err"; then
    fail_log "interrupted deliveries could not be settled: $(tail -n 1 -- "$work/recover.err")"
    return 0
  fi
  while IFS=$'\t' read -r receipt artifact profile resolution state; do
    [[ $artifact == "$marker" ]] || continue
    log "the delivery an earlier run left unfinished (receipt $receipt, $profile) was settled: $resolution, $state"
  done <"$work/recover.out"
}

# One porcelain line: status, operation, path, deduped, failure class,
# fallback, separated by tabs; empty fields stay in place.
deliver() {
  local line
  recover
  step -- "$KLOVI_CLI" deliver "$marker" "$@" --porcelain >"$work/deliver.out" 2>>"$work/cli.err"
  line=$(<"$work/deliver.out")
  IFS=$'\x1f' read -r d_status d_operation d_path _ d_class d_fallback <<<"${line//$'\t'/$'\x1f'}"
}

if [[ -z $note ]]; then
  log "delivering to the meeting destination"
  deliver --operation=create
else
  log "delivering into $note at its marker"
  deliver --operation=anchored_replace "--target-note=$note"
fi
if [[ -n $note && -f $note_text && $d_status != delivered && -z $d_fallback ]] &&
  [[ $d_class == @(config|not_found|unsupported_operation) ]]; then
  # The meeting destination cannot take this note (it is not in the
  # destination's vault, or the destination cannot replace a marker): the
  # block goes into the note at its marker directly.
  if step -- "$KLOVI_ENGINE" note-insert "$note" "$marker" <"$note_text" \
    >/dev/null 2>>"$work/engine.err"; then
    log "the meeting destination cannot take $note ($d_class): wrote the note at its marker"
    d_status=delivered d_operation=anchored_replace d_path=$note
  fi
fi
if [[ $d_status == delivered ]]; then
  run_status=ok
  operation=$d_operation
  [[ -n $d_path ]] && target=$d_path
elif [[ $d_fallback == klovi_app ]]; then
  # The destination is one only the application can write to: it finishes
  # the delivery from the artifact store and the receipts journal.
  run_status=queued
  operation=$d_operation
  log "the application delivers this note"
else
  fail_log "delivery failed (${d_class:-unknown}): $(tail -n 1 -- "$work/cli.err")"
fi
conclude
