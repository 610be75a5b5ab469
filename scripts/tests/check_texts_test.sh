#!/usr/bin/env bash
# Runs scripts/check-texts as a child process on a small fake source root:
# a planted key glyph in a module's source is refused with its file and line,
# one in a test or in another module passes.
set -euo pipefail

check="$(cd "$(dirname "$0")/.." && pwd)/check-texts"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT

plant() {
  local file="$root/$1"
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" >"$file"
}

fail() {
  echo "check_texts_test: $*" >&2
  printf '%s\n' "$output" >&2
  exit 1
}

plant app-core/src/notes/wording.cpp '#include "wording.h"' 'const char* kHelp = "Send (Ctrl+Enter)";'
plant gui/tests/kit/key_test.cpp 'EXPECT_EQ(glyph, "⌘");'
plant engine/src/keys.cpp 'const char* kMac = "⌥";'
set +e
output="$("$check" "$root" 2>&1)"
status=$?
set -e
[ "$status" -eq 0 ] || fail "expected a clean tree to pass, got $status"

plant voice-capture/include/klovi/voice/dictation/hint.h '' 'inline constexpr const char* kHint = "Hold ⌃⇧Space";'
set +e
output="$("$check" "$root" 2>&1)"
status=$?
set -e
[ "$status" -eq 1 ] || fail "expected exit 1, got $status"
hits="$(grep -E '^[^ ]+:[0-9]+:' <<<"$output" | cut -d: -f1,2)"
[ "$hits" = "voice-capture/include/klovi/voice/dictation/hint.h:2" ] ||
  fail "expected only the planted line to be refused, got: ${hits:-nothing}"
