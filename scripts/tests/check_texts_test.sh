#!/usr/bin/env bash
# Runs scripts/check-texts as a child process on a small fake source root:
# a planted key glyph in a module's source, written out or escaped, is
# refused with its file and line, one in a test or in another module passes.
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

# Runs the check over the fake root: its output and exit status.
run_check() {
  set +e
  output="$("$check" "$root" 2>&1)"
  status=$?
  set -e
}

fail() {
  echo "check_texts_test: $*" >&2
  printf '%s\n' "$output" >&2
  exit 1
}

plant app-core/src/notes/wording.cpp '#include "wording.h"' 'const char* kHelp = "Send (Ctrl+Enter)";'
plant gui/tests/kit/key_test.cpp 'EXPECT_EQ(glyph, "⌘");'
plant engine/src/keys.cpp 'const char* kMac = "⌥";'
run_check
[ "$status" -eq 0 ] || fail "expected a clean tree to pass, got $status"

plant voice-capture/include/klovi/voice/dictation/hint.h '' 'inline constexpr const char* kHint = "Hold ⌃⇧Space";'
run_check
[ "$status" -eq 1 ] || fail "expected exit 1, got $status"
hits="$(grep -E '^[^ ]+:[0-9]+:' <<<"$output" | cut -d: -f1,2)"
[ "$hits" = "voice-capture/include/klovi/voice/dictation/hint.h:2" ] ||
  fail "expected only the planted line to be refused, got: ${hits:-nothing}"

# The same glyphs escaped, in any case and form, are refused too; other
# escapes (an arrow, a quotation mark) are not, nor an escaped glyph in a test.
rm -f "$root/voice-capture/include/klovi/voice/dictation/hint.h"
plant gui/tests/kit/escape_test.cpp 'EXPECT_EQ(caps, "\u2318K");'
plant gui/src/kit/escapes.cpp \
  'const char* kMenu = "Settings \u2192 Quick Notes, \u201cSend\u201d";' \
  'const char* kNote = "Press \u2303\u21e7Space";' \
  'const char* kSave = "Save (\U00002318S)";' \
  'const char* kFind = "Find (\u2325\u21E7F)";' \
  'const char* kBytes = "\xE2\x8C\x98K";' \
  'const char* kShift = "\xe2\x87\xa7Tab";'
run_check
[ "$status" -eq 1 ] || fail "expected exit 1 for escaped glyphs, got $status"
hits="$(grep -E '^[^ ]+:[0-9]+:' <<<"$output" | cut -d: -f1,2 | tr '\n' ' ')"
[ "$hits" = "gui/src/kit/escapes.cpp:2 gui/src/kit/escapes.cpp:3 gui/src/kit/escapes.cpp:4 gui/src/kit/escapes.cpp:5 gui/src/kit/escapes.cpp:6 " ] ||
  fail "expected the five escaped glyphs to be refused, got: ${hits:-nothing}"
rm -f "$root/gui/src/kit/escapes.cpp"

# Names of another system's places: refused in a user text, with the file and
# line; left alone in comments, includes, identifiers, log lines and tests.
rm -f "$root/voice-capture/include/klovi/voice/dictation/hint.h"
plant app-core/src/notes/access.cpp \
  '#include "klovi/app/notion/keychain_token_store.h"' \
  '// Stands in for System Settings and the Keychain.' \
  'const char* kBundle = "com.apple.Siri";' \
  'const char* kAction = "showInFinder";' \
  'const char q = '"'"'"'"'"'; const char* kFine = "Turned off in the Notes store";' \
  'void f() { log("[notes] macOS answered -1743"); }'
plant gui/tests/home/texts_test.cpp 'EXPECT_FALSE(text.contains("System Settings"));'
run_check
[ "$status" -eq 0 ] || fail "expected names outside user texts to pass, got $status"

plant app-core/include/klovi/app/notes/guidance.h \
  'inline constexpr const char* kOpen = "Open System Settings \u2192 Privacy";' \
  '' \
  'inline constexpr const char* kWhere = "Notes (iCloud or On My "' \
  '                                      "Mac), then retry"; // "Finder"' \
  'inline constexpr const char* kSaved = "saved to the Keychain";' \
  'inline constexpr const char* kStart = "Open Login Items";'
run_check
[ "$status" -eq 1 ] || fail "expected exit 1 for planted names, got $status"
hits="$(grep -E '^[^ ]+:[0-9]+:' <<<"$output" | cut -d: -f1,2 | tr '\n' ' ')"
[ "$hits" = "app-core/include/klovi/app/notes/guidance.h:1 app-core/include/klovi/app/notes/guidance.h:4 app-core/include/klovi/app/notes/guidance.h:5 app-core/include/klovi/app/notes/guidance.h:6 " ] ||
  fail "expected the four planted lines to be refused, got: ${hits:-nothing}"
rm -f "$root/app-core/include/klovi/app/notes/guidance.h"

# The tray's and the application stack's texts are read as the window's are;
# their tests are not.
plant menubar/src/tray_menu.cpp 'const char* kOpen = "Open Klovi in Finder";'
plant app-stack/src/stack_notice.cpp 'const char* kKey = "Save (\u2318S)";'
plant menubar/tests/tray_test.cpp 'EXPECT_FALSE(text.contains("System Settings"));'
run_check
[ "$status" -eq 1 ] || fail "expected exit 1 for the tray's and the stack's texts, got $status"
hits="$(grep -E '^[^ ]+:[0-9]+:' <<<"$output" | cut -d: -f1,2 | sort | tr '\n' ' ')"
[ "$hits" = "app-stack/src/stack_notice.cpp:1 menubar/src/tray_menu.cpp:1 " ] ||
  fail "expected the tray's and the stack's planted lines to be refused, got: ${hits:-nothing}"
