#!/usr/bin/env bash
# scripts/check-layout on small source roots made for the case: a tree laid
# out well passes, and each rule refuses the tree with one planted violation,
# naming its file, line and include and nothing else.
#
#   check_layout_test.sh <check-layout> <case>
#   case: clean | top | twin | env | floor | core | connector | above
set -euo pipefail
check=$1
case_name=$2
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
fail() {
  printf 'check_layout_test %s: %s\n' "$case_name" "$1" >&2
  exit 1
}

# plant <path> <line>...: a file of the tree with these lines.
plant() {
  local path=$1
  shift
  mkdir -p "$tree/$(dirname "$path")"
  printf '%s\n' "$@" >"$tree/$path"
}

# A tree that keeps every rule, with the includes each rule allows, and
# forbidden includes where they do not count: in comments, in a string, in a
# raw string over several lines, and in tests.
plant_clean_tree() {
  plant app-core/src/env/user_defaults.cpp \
    '#include "klovi/app/env/user_defaults.h"' \
    '#include "env/main_thread.h"' \
    '#include "klovi/delivery/core/json.h"' \
    '// #include "klovi/app/notes/notes_folder.h"' \
    '/* An older form:' \
    '#include "notes/notes_folder.h"' \
    '*/' \
    'const char* kPattern = "src/*.cpp";' \
    'const char* kHint = R"(' \
    '#include "klovi/app/notes/notes_folder.h"' \
    ')";' \
    '#include <fmt/format.h>  // after the literals'
  plant app-core/src/env/main_thread.h '#pragma once'
  plant app-core/include/klovi/app/env/user_defaults.h '#include "klovi/platform/clock.h"'
  plant app-core/include/klovi/app/env/internal/settings_index.h '#pragma once'
  plant app-core/src/notes/notes_folder.cpp \
    '#include "klovi/app/env/user_defaults.h"' \
    '#include "klovi/delivery/notes/apple_notes_connector.h"'
  plant app-core/include/klovi/app/notes/notes_folder.h '#pragma once'
  plant app-core/tests/env/user_defaults_test.cpp '#include "klovi/app/notes/notes_folder.h"'
  plant app-core/tests/support/app_fixture.h '#pragma once'
  plant app-core/tests/programs/main.cpp '#include <gtest/gtest.h>'

  plant delivery-core/src/core/delivery_router.cpp \
    '#include "klovi/delivery/core/delivery_router.h"' \
    '#include "core/store_io.h"'
  plant delivery-core/src/core/store_io.h '#pragma once'
  plant delivery-core/include/klovi/delivery/core/delivery_router.h '#pragma once'
  plant delivery-core/src/files/obsidian_connector.cpp \
    '#include "klovi/delivery/files/obsidian_connector.h"' \
    '#include "files/marker_hunt.h"' \
    '#include "klovi/delivery/core/delivery_router.h"' \
    '#include "core/store_io.h"'
  plant delivery-core/src/files/marker_hunt.h '#pragma once'
  plant delivery-core/include/klovi/delivery/files/obsidian_connector.h \
    '#include "klovi/delivery/core/delivery_router.h"'
  plant delivery-core/src/notion/notion_connector.cpp \
    '#include "klovi/delivery/notion/notion_connector.h"' \
    '#include "core/store_io.h"'
  plant delivery-core/include/klovi/delivery/notion/notion_connector.h '#pragma once'
  plant delivery-core/src/connectors/delivery_connectors.cpp \
    '#include "klovi/delivery/files/obsidian_connector.h"' \
    '#include "klovi/delivery/notion/notion_connector.h"' \
    '#include "files/marker_hunt.h"'
  plant delivery-core/include/klovi/delivery/connectors/delivery_connectors.h '#pragma once'
  plant delivery-core/tests/core/delivery_router_test.cpp \
    '#include "klovi/delivery/files/obsidian_connector.h"'
  plant delivery-core/tests/support/fake_connector.h '#pragma once'

  plant engine/engine-core/src/note_patch.cpp \
    '#include "klovi/delivery/core/delivery_router.h"' \
    '#include "klovi/delivery/connectors/delivery_connectors.h"'
  plant engine/src/main.cpp '#include "klovi/delivery/connectors/delivery_connectors.h"'
  plant engine/tests/in_memory_runs_test.cpp \
    '#include "klovi/delivery/files/obsidian_connector.h"'
  plant engine/fuzz/note_patch_fuzz.cpp '#include "klovi/delivery/notion/notion_connector.h"'
  plant templates/src/template_store.cpp '#include "klovi/delivery/core/delivery_router.h"'
  plant library/src/receipts_fold.cpp '#include "klovi/delivery/core/delivery_router.h"'
}

run_check() {
  set +e
  output=$("$check" "$tree" 2>&1)
  status=$?
  set -e
}

# expect_refusal <line>...: the check exits 1 and prints exactly these
# offending lines (each whole, in this order) before its summary.
expect_refusal() {
  run_check
  [[ $status == 1 ]] || fail "exit status $status, expected 1; output:"$'\n'"$output"
  local expected
  expected=$(printf '%s\n' "$@" \
    'check-layout: the lines above break the layout by area (see scripts/check-layout)')
  [[ $output == "$expected" ]] ||
    fail "printed:"$'\n'"$output"$'\n'"expected:"$'\n'"$expected"
}

plant_clean_tree
case "$case_name" in
  clean)
    run_check
    [[ $status == 0 ]] || fail "a well-laid tree was refused (status $status):"$'\n'"$output"
    [[ $output == 'check-layout: every area keeps its place and includes only what lies below it' ]] ||
      fail "printed: $output"
    ;;
  top)
    plant app-core/src/history_actions.cpp '#include "klovi/app/history/history_actions.h"'
    plant delivery-core/include/klovi/delivery/fake_connector.h '#pragma once'
    plant delivery-core/tests/receipt_test.cpp '#include <gtest/gtest.h>'
    plant gui/src/main_window.cpp '#pragma once'
    expect_refusal \
      'app-core/src/history_actions.cpp: sits at the top of app-core/src/, in no area folder [placement]' \
      'delivery-core/include/klovi/delivery/fake_connector.h: sits at the top of delivery-core/include/klovi/delivery/, in no area folder [placement]' \
      'delivery-core/tests/receipt_test.cpp: sits at the top of delivery-core/tests/, in no area folder [placement]' \
      'gui/src/main_window.cpp: sits at the top of gui/src/, in no area folder [placement]'
    ;;
  twin)
    plant app-core/include/klovi/app/history/history_actions.h '#pragma once'
    plant delivery-core/tests/notes/apple_notes_connector_test.cpp '#include <gtest/gtest.h>'
    expect_refusal \
      'app-core/include/klovi/app/history/: no area app-core/src/history/ of that name [twin]' \
      'delivery-core/tests/notes/: no area delivery-core/src/notes/ of that name [twin]'
    ;;
  env)
    plant app-core/src/env/file_watch.cpp \
      '#include "klovi/app/env/user_defaults.h"' \
      '' \
      '#include "klovi/app/notes/notes_folder.h"' \
      '   #  include "notes/notes_folder.h"'
    expect_refusal \
      'app-core/src/env/file_watch.cpp:3: #include "klovi/app/notes/notes_folder.h"   <- env/ includes no other app-core area [env]' \
      'app-core/src/env/file_watch.cpp:4: #  include "notes/notes_folder.h"   <- env/ includes no other app-core area [env]'
    ;;
  floor)
    plant app-core/src/destinations/destination_step.cpp \
      '#include "klovi/app/destinations/destination_step.h"' \
      '#include "klovi/app/notes/notes_folder.h"' \
      '#include "destinations/store_lock.h"'
    plant app-core/src/destinations/store_lock.h '#pragma once'
    plant app-core/include/klovi/app/destinations/destination_step.h '#pragma once'
    plant app-core/include/klovi/app/history/history_actions.h \
      '#pragma once' \
      '#include "klovi/app/env/user_defaults.h"' \
      '#include "klovi/app/destinations/destination_step.h"'
    plant app-core/src/history/history_actions.cpp \
      '#include "klovi/app/history/history_actions.h"' \
      '#include "destinations/store_lock.h"'
    plant app-core/src/notes/notes_setup.cpp '#include <klovi/app/history/history_actions.h>'
    plant app-core/src/widgets/row_view.cpp '#include "klovi/app/history/history_actions.h"'
    expect_refusal \
      'app-core/src/widgets/: no place in app-core'"'"'s order (scripts/check-layout: app_order) [floor]' \
      'app-core/include/klovi/app/history/history_actions.h:3: #include "klovi/app/destinations/destination_step.h"   <- history/ includes only the areas below it in app-core'"'"'s order, not destinations/ [floor]' \
      'app-core/src/history/history_actions.cpp:2: #include "destinations/store_lock.h"   <- history/ includes only the areas below it in app-core'"'"'s order, not destinations/ [floor]' \
      'app-core/src/notes/notes_setup.cpp:1: #include <klovi/app/history/history_actions.h>   <- notes/ includes only the areas below it in app-core'"'"'s order, not history/ [floor]'
    ;;
  core)
    plant delivery-core/include/klovi/delivery/core/delivery_receipt.h \
      '#pragma once' \
      '#include "klovi/delivery/notion/notion_connector.h"'
    plant delivery-core/src/core/receipt_store.cpp '#include "files/marker_hunt.h"'
    expect_refusal \
      'delivery-core/include/klovi/delivery/core/delivery_receipt.h:2: #include "klovi/delivery/notion/notion_connector.h"   <- core/ includes no other delivery-core area [core]' \
      'delivery-core/src/core/receipt_store.cpp:1: #include "files/marker_hunt.h"   <- core/ includes no other delivery-core area [core]'
    ;;
  connector)
    plant delivery-core/src/notion/notion_block_renderer.cpp \
      '#include "klovi/delivery/notion/notion_connector.h"' \
      '#include "klovi/delivery/files/obsidian_connector.h"' \
      '#include "files/marker_hunt.h"' \
      '#include "klovi/delivery/connectors/delivery_connectors.h"'
    expect_refusal \
      'delivery-core/src/notion/notion_block_renderer.cpp:2: #include "klovi/delivery/files/obsidian_connector.h"   <- a connector area includes only core/ and itself [connector]' \
      'delivery-core/src/notion/notion_block_renderer.cpp:3: #include "files/marker_hunt.h"   <- a connector area includes only core/ and itself [connector]' \
      'delivery-core/src/notion/notion_block_renderer.cpp:4: #include "klovi/delivery/connectors/delivery_connectors.h"   <- a connector area includes only core/ and itself [connector]'
    ;;
  above)
    plant engine/engine-core/src/import_text.cpp \
      '#include "klovi/delivery/core/delivery_router.h"' \
      '#include "klovi/delivery/files/obsidian_connector.h"'
    plant library/src/receipts_fold.cpp '#include <klovi/delivery/notion/notion_connector.h>'
    plant templates/include/klovi/templates/template.h '#include "klovi/delivery/delivery.h"'
    expect_refusal \
      'engine/engine-core/src/import_text.cpp:2: #include "klovi/delivery/files/obsidian_connector.h"   <- above delivery-core only klovi/delivery/core/ and klovi/delivery/connectors/ [above]' \
      'library/src/receipts_fold.cpp:1: #include <klovi/delivery/notion/notion_connector.h>   <- above delivery-core only klovi/delivery/core/ and klovi/delivery/connectors/ [above]' \
      'templates/include/klovi/templates/template.h:1: #include "klovi/delivery/delivery.h"   <- above delivery-core only klovi/delivery/core/ and klovi/delivery/connectors/ [above]'
    ;;
  *) fail "no such case" ;;
esac
echo "check_layout_test $case_name: as expected"
