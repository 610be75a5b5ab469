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
# and write runs/<marker>.json. While it runs, pipeline-status and
# inflight/<marker>.status say how far it is; both go when it ends.
#
# Exit status: 0 when the note was delivered or handed over to the
# application (queued), 1 when the run failed, 64 for bad arguments.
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

klovi_now started
status_file=$KLOVI_STATE_DIR/pipeline-status
inflight=$KLOVI_STATE_DIR/inflight/$marker.status
work=$(mktemp -d "${TMPDIR:-/tmp}/klovi-pipeline.XXXXXX") || exit 1

# shellcheck disable=SC2317  # run by the EXIT trap
finish() {
  klovi_remove_if_ours "$status_file" "$$"
  klovi_remove_if_ours "$inflight" "$$"
  rm -rf -- "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Tells the record bar and the library how far the run is. The percent is
# written only while a phase reports one.
phase_now='' pct_now='' stage_now=''
report() {
  local phase=$1 pct=${2:-} stage=${3:-}
  [[ $phase == "$phase_now" && $pct == "$pct_now" && $stage == "$stage_now" ]] && return 0
  phase_now=$phase pct_now=$pct stage_now=$stage
  local -a common=("phase=$phase")
  [[ -n $pct ]] && common+=("pct=$pct")
  [[ -n $stage ]] && common+=("stage=$stage")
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

# Appends the run's ledger line and writes its run file; ends the run. The
# run file comes last, after the status files are gone: whoever waits for
# it finds the run over and nothing more of it to come.
conclude() {
  local -a args=("$transcript" "$audio" "$recorded" "$run_status" "$summary_word")
  [[ -s $transcript ]] || args=(- "$audio" "$recorded" "$run_status" "$summary_word" --no-transcript)
  [[ -n $target ]] && args+=(--target "$target")
  args+=(--marker "$marker" "${ledger_options[@]}")
  klovi_append_usage_line "${args[@]}" 2>>"$work/engine.err" ||
    fail_log "the usage-ledger line could not be written: $(tail -n 1 -- "$work/engine.err")"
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
      'klovi-model-phase: ready') report transcribing 0 transcribing ;;
      *) log "$line" ;;
    esac
  done
}

markdown=$work/transcript.md
if [[ -s $transcript ]] &&
  klovi_exec -- "$KLOVI_ENGINE" format "$transcript" "$audio" >"$markdown" 2>/dev/null; then
  log "using the transcript already at $transcript"
else
  if [[ ! -f $audio ]]; then
    fail_log "no audio at $audio"
    conclude
  fi
  log "transcribing"
  report transcribing 0 transcribing
  follow_transcription < <(klovi_exec -- "$KLOVI_ENGINE" transcribe "$audio" "$transcript" 2>&1 >/dev/null)
  wait $! || {
    fail_log "transcription failed"
    conclude
  }
  if ! klovi_exec -- "$KLOVI_ENGINE" format "$transcript" "$audio" >"$markdown" 2>"$work/engine.err"; then
    fail_log "format failed: $(tail -n 1 -- "$work/engine.err")"
    conclude
  fi
fi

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

if [[ $(klovi_setting SUMMARIZE_ENABLED) == 0 ]]; then
  log "summaries are turned off (SUMMARIZE_ENABLED=0)"
  ledger_options+=(--structured-skipped summarize-disabled)
else
  log "summarizing"
  report summarizing '' summarizing
  klovi_exec "KLOVI_AUDIO_FILE=$audio" "KLOVI_TARGET_FILE=$note" "KLOVI_MARKER=$marker" -- \
    "$KLOVI_ENGINE" summarize "$markdown" --kind meeting --structured-out "$structured" \
    >"$summary" 2> >(follow_summary)
  summary_status=$?
  # The reader of standard error runs on in its own process until its input
  # ends.
  wait $!
  klovi_summary_options "$work/summary.err"
  ledger_options+=("${KLOVI_SUMMARY_OPTIONS[@]}")
  [[ -s $structured ]] && ledger_options+=(--structured "$structured")
  sidecar=$audio.summary.failed
  case $summary_status in
    0) summary_word=ok ;;
    3) log "the transcript is empty: no summary" ;;
    *)
      summary_word=failed
      fail_log "summary failed (summarize exited $summary_status)"
      if [[ -f $sidecar ]]; then
        sidecar_fields=$(klovi_exec -- "$KLOVI_ENGINE" sidecar-fields "$sidecar" 2>/dev/null) ||
          sidecar_fields=''
        error_class=${sidecar_fields%%$'\t'*}
        case $error_class in
          auth | rate_limit | connection | other) ledger_options+=(--error-class "$error_class") ;;
        esac
        klovi_exec -- "$KLOVI_ENGINE" sidecar-failure-block "$sidecar" >"$summary" 2>/dev/null
      else
        : >"$summary"
      fi
      ;;
  esac
fi

# --- The note ----------------------------------------------------------------

report finishing '' ''
# The note opens with the recording's audio link, as record-start announced
# it; the summary goes between it and the transcript (which, when it is
# empty, has no audio line of its own to be found by).
note_text=$work/note.md
{
  printf '> [[%s|🎙️ audio]]\n\n' "$audio"
  cat -- "$markdown"
} >"$note_text" || conclude
if [[ -s $summary ]]; then
  klovi_exec -- "$KLOVI_ENGINE" note-patch-summary "$note_text" "$audio" <"$summary" \
    >/dev/null 2>>"$work/engine.err" || fail_log "the summary could not be put above the transcript"
fi

if [[ ! -e $KLOVI_STATE_DIR/delivery/artifacts/$marker.json ]]; then
  when=''
  klovi_local_time when "$recorded"
  if ! klovi_exec -- "$KLOVI_CLI" artifact create "--id=$marker" --kind=meeting \
    "--title=Meeting ${when%:*}" "--captured-at=$recorded" --markdown - --id-only \
    <"$note_text" >/dev/null 2>"$work/cli.err"; then
    fail_log "could not store the note: $(tail -n 1 -- "$work/cli.err")"
    conclude
  fi
fi

# One porcelain line: status, operation, path, deduped, failure class,
# fallback, separated by tabs; empty fields stay in place.
deliver() {
  local line
  line=$(klovi_exec -- "$KLOVI_CLI" deliver "$marker" "$@" --porcelain 2>>"$work/cli.err")
  IFS=$'\x1f' read -r d_status d_operation d_path _ d_class d_fallback <<<"${line//$'\t'/$'\x1f'}"
}

if [[ -z $note ]]; then
  log "delivering to the meeting destination"
  deliver --operation=create
else
  log "delivering into $note at its marker"
  deliver --operation=anchored_replace "--target-note=$note"
fi
if [[ -n $note && $d_status != delivered && -z $d_fallback ]] &&
  [[ $d_class == @(config|not_found|unsupported_operation) ]]; then
  # The meeting destination cannot take this note (it is not in the
  # destination's vault, or the destination cannot replace a marker): the
  # block goes into the note at its marker directly.
  if klovi_exec -- "$KLOVI_ENGINE" note-insert "$note" "$marker" <"$note_text" \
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
