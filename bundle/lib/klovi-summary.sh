# shellcheck shell=bash
# What the scripts that write a summary share: the facts the summary step
# leaves on standard error, turned into the usage-ledger line's options, and
# the ledger line itself, composed by klovi-engine and appended here.
# Sourced after klovi-env.sh and klovi-files.sh.

# The usage-line options that the summary step's breadcrumbs give, from its
# standard error saved in `file`: the provider and model that wrote the
# summary, and the provider the on-device model stood in for. Sets the
# array KLOVI_SUMMARY_OPTIONS.
klovi_summary_options() {
  local file=$1 line rest
  KLOVI_SUMMARY_OPTIONS=()
  [[ -f $file ]] || return 0
  while IFS= read -r line; do
    case $line in
      'klovi-summary-model: '*)
        rest=${line#klovi-summary-model: }
        [[ $rest == ?*' '?* ]] &&
          KLOVI_SUMMARY_OPTIONS+=(--summary-provider "${rest%% *}" --summary-model "${rest#* }")
        ;;
      'klovi-summary-fallback: '?*)
        KLOVI_SUMMARY_OPTIONS+=(--fallback-from "${line#klovi-summary-fallback: }")
        ;;
    esac
  done <"$file"
}

# Has klovi-engine compose a usage-ledger line from `usage-line` arguments
# and appends it to usage.jsonl. The engine's complaint, when it has one,
# goes to standard error.
klovi_append_usage_line() {
  local line
  line=$(klovi_exec -- "$KLOVI_ENGINE" usage-line "$@") || return 1
  klovi_append_ledger "$KLOVI_STATE_DIR/usage.jsonl" "$line"
}

# Appends the run line of the pipeline's run of `marker` (the `usage-line`
# arguments after it, the marker's own option among them) to usage.jsonl,
# unless the ledger already holds that marker's run line: status 3 then,
# and nothing appended. A marker has one run line however often its run is
# started.
klovi_append_run_usage_line() {
  local marker=$1 line
  shift
  line=$(klovi_exec tied -- "$KLOVI_ENGINE" usage-line "$@") || return 1
  klovi_append_ledger "$KLOVI_STATE_DIR/usage.jsonl" "$line" "$marker"
}

# Appends the retry event of a summary written again for a note: the
# summary is "ok" now, from the provider the breadcrumbs in `errors` name,
# with the extraction's envelope when there is one.
#   klovi_append_retry_line <audio or -> <marker> <note> <envelope> <errors>
klovi_append_retry_line() {
  local audio=$1 marker=$2 note=$3 envelope=$4 errors=$5 now
  local -a args
  klovi_now now
  args=(- "$audio" "$now" ok ok --retry-event --target "$note")
  [[ -n $marker ]] && args+=(--marker "$marker")
  [[ -s $envelope ]] && args+=(--structured "$envelope")
  klovi_summary_options "$errors"
  klovi_append_usage_line "${args[@]}" "${KLOVI_SUMMARY_OPTIONS[@]}"
}
