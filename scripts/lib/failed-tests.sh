# shellcheck shell=bash
# Sourced by scripts/test (and its test). CTest prints a failing test's
# output where the test ends, among thousands of lines, and its summary last;
# a CI page that keeps only the end of the log then names the test without
# saying what went wrong. This prints each failed test's output again after
# the summary, from its first failure message on.

# klovi_failed_outputs <build dir>: for each test CTest's last run recorded
# as failed, its output from the first line that reports a failure (a
# GoogleTest failure, a sanitizer's report, a crash, a timeout) on, at most
# 80 lines; without such a line, the last 80 lines of its output.
klovi_failed_outputs() {
  local dir="$1/Testing/Temporary"
  [[ -s $dir/LastTestsFailed.log && -s $dir/LastTest.log ]] || return 0
  awk -v limit=80 '
    FNR == NR {
      # LastTestsFailed.log: "<number>:<name>".
      sub(/^[0-9]+:/, "")
      failed[$0] = 1
      next
    }
    function flush(   i, from, n) {
      if (name == "" || !(name in failed) || count == 0) return
      from = first ? first : (count > limit ? count - limit + 1 : 1)
      n = 0
      printf "\n=== %s: its output%s ===\n", name, first ? " from the first failure" : ", its end"
      for (i = from; i <= count && n < limit; i++) { print lines[i]; n++ }
      if (i <= count) printf "... (%d lines more)\n", count - i + 1
      delete failed[name]
    }
    /^[0-9]+\/[0-9]+ Testing: / {
      flush()
      name = $0
      sub(/^[0-9]+\/[0-9]+ Testing: /, "", name)
      count = 0; first = 0; inOutput = 0
      next
    }
    /^Output:$/ { inOutput = 1; next }
    /^<end of output>$/ { inOutput = 0; next }
    inOutput && /^-+$/ && count == 0 { next }
    inOutput {
      lines[++count] = $0
      if (!first && $0 ~ /Failure$|: Failure|^\[  FAILED  \]|ERROR: [A-Za-z]*Sanitizer|runtime error:|terminate called|Segmentation fault|Aborted|[Tt]imeout/) {
        first = count
      }
    }
    END { flush() }
  ' "$dir/LastTestsFailed.log" "$dir/LastTest.log"
}
