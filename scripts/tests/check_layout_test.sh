#!/usr/bin/env bash
# scripts/check-layout on small source roots made for the case: a tree laid
# out well passes, and each rule refuses the tree with one planted violation,
# naming its file, line and include and nothing else.
#
#   check_layout_test.sh <check-layout> <case>
#   case: clean | top | twin | modules | env | floor | voice | gui | kit | core | connector |
#         above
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

  # The modules each include only those below them; the programs any
  # module, and the recorder's line words stand on the ground floor.
  plant platform/src/clock.cpp '#include "klovi/platform/clock.h"'
  plant json/src/parser.cpp '#include "klovi/platform/clock.h"'
  plant voice-capture/src/engines/engine_choice.cpp \
    '#include "klovi/voice/engines/engine_choice.h"' \
    '#include "klovi/app/env/user_defaults.h"' \
    '#include "klovi/transcription/transcriber.h"'
  plant voice-capture/include/klovi/voice/engines/engine_choice.h '#pragma once'
  plant voice-capture/src/quick_notes/quick_note_capture.cpp \
    '#include "klovi/voice/quick_notes/quick_note_capture.h"' \
    '#include "klovi/voice/engines/engine_choice.h"' \
    '#include "klovi/recorder/armed_lines.h"'
  plant voice-capture/include/klovi/voice/quick_notes/quick_note_capture.h '#pragma once'
  plant voice-capture/src/dictation/inserter.cpp \
    '#include "dictation/inserter_parts.h"' \
    '#include "quick_notes/activation.h"'
  plant voice-capture/src/dictation/inserter_parts.h '#pragma once'
  plant voice-capture/src/capture/capture_controller.cpp \
    '#include "klovi/voice/quick_notes/quick_note_capture.h"' \
    '#include "dictation/inserter_parts.h"' \
    '#include "engines/engine_choice.h"'
  plant voice-capture/tests/engines/engine_choice_test.cpp '#include "klovi/stack/app_stack.h"'
  plant app-stack/src/app_stack.cpp \
    '#include "klovi/stack/app_stack.h"' \
    '#include "stack_support.h"' \
    '#include "klovi/voice/capture/capture_controller.h"' \
    '#include "klovi/app/notes/notes_folder.h"'
  plant app-stack/include/klovi/stack/app_stack.h '#pragma once'
  plant app-stack/tests/app_stack_test.cpp '#include "klovi/gui/app/app_model.h"'
  plant gui/src/kit/brand.cpp \
    '#include "klovi/gui/kit/brand.h"' \
    '#include "klovi/platform/clipboard.h"'
  plant gui/include/klovi/gui/kit/brand.h '#pragma once'
  plant gui/src/destinations/folder_menu.cpp \
    '#include "klovi/gui/destinations/folder_menu.h"' \
    '#include "kit/brand_parts.h"' \
    '#include "klovi/app/notes/notes_folder.h"'
  plant gui/include/klovi/gui/destinations/folder_menu.h '#include "klovi/gui/kit/brand.h"'
  plant gui/src/history/history_sheet.cpp \
    '#include "klovi/gui/history/history_sheet.h"' \
    '#include "klovi/gui/destinations/folder_menu.h"'
  plant gui/include/klovi/gui/history/history_sheet.h '#pragma once'
  plant gui/src/quick_notes/voice_tab.cpp \
    '#include "klovi/gui/history/history_sheet.h"' \
    '#include "klovi/voice/engines/engine_choice.h"'
  plant gui/src/app/app_model.cpp \
    '#include "klovi/stack/app_stack.h"' \
    '#include "klovi/gui/quick_notes/voice_tab.h"' \
    '#include "quick_notes/voice_tab_parts.h"'
  plant gui/src/general/general_tab.cpp \
    '#include "klovi/gui/general/general_tab.h"' \
    '#include "klovi/gui/history/history_sheet.h"'
  plant gui/include/klovi/gui/general/general_tab.h '#include "klovi/gui/ai/provider_tab.h"'
  plant gui/app/src/main.cpp '#include "klovi/gui/app/app_model.h"'
  plant gui/tests/kit/brand_test.cpp '#include "klovi/app/env/user_defaults.h"'
  plant recorder/src/recorder.cpp \
    '#include "klovi/recorder/armed_lines.h"' \
    '#include "klovi/json/parser.h"'
  plant recorder/include/klovi/recorder/armed_lines.h '#pragma once'
  plant menubar/src/state_directory.cpp '#include "klovi/library/env_file_reader.h"'
  plant notes-helper/src/main.cpp '#include "klovi/app/notes/notes_folder.h"'
  plant tools/klovi/src/cli.cpp '#include "klovi/delivery/connectors/delivery_connectors.h"'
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
  modules)
    plant platform/src/clock.cpp \
      '#include "klovi/platform/clock.h"' \
      '#include "klovi/json/json_value.h"' \
      '#include "klovi/recorder/armed_lines.h"'
    plant delivery-core/src/core/receipt_store.cpp '#include "klovi/templates/template.h"'
    plant templates/src/template_store.cpp '#include "klovi/library/state_file.h"'
    plant engine/engine-core/src/note_patch.cpp '#include "klovi/app/env/user_defaults.h"'
    plant app-core/include/klovi/app/notes/notes_folder.h \
      '#pragma once' \
      '#include "klovi/voice/capture/capture_controller.h"'
    plant app-core/src/notes/notes_menu.cpp '#include <klovi/menubar/helper_defaults.h>'
    plant voice-capture/src/quick_notes/quick_note_capture.cpp \
      '#include "klovi/voice/quick_notes/quick_note_capture.h"' \
      '#include "klovi/stack/app_stack.h"'
    plant app-stack/src/app_stack.cpp '#include "klovi/gui/app/app_model.h"'
    plant menubar/src/state_directory.cpp '#include "klovi/recorder/recorder.h"'
    expect_refusal \
      'app-core/include/klovi/app/notes/notes_folder.h:2: #include "klovi/voice/capture/capture_controller.h"   <- app-core/ includes only the modules below it in the module order, not voice-capture/ [module]' \
      'app-core/src/notes/notes_menu.cpp:1: #include <klovi/menubar/helper_defaults.h>   <- app-core/ includes only the modules below it in the module order, not menubar/ [module]' \
      'app-stack/src/app_stack.cpp:1: #include "klovi/gui/app/app_model.h"   <- app-stack/ includes only the modules below it in the module order, not gui/ [module]' \
      'delivery-core/src/core/receipt_store.cpp:1: #include "klovi/templates/template.h"   <- delivery-core/ includes only the modules below it in the module order, not templates/ [module]' \
      'engine/engine-core/src/note_patch.cpp:1: #include "klovi/app/env/user_defaults.h"   <- engine/ includes only the modules below it in the module order, not app-core/ [module]' \
      'menubar/src/state_directory.cpp:1: #include "klovi/recorder/recorder.h"   <- menubar/ includes only the modules below it in the module order, not recorder/ [module]' \
      'platform/src/clock.cpp:2: #include "klovi/json/json_value.h"   <- platform/ includes only the modules below it in the module order, not json/ [module]' \
      'platform/src/clock.cpp:3: #include "klovi/recorder/armed_lines.h"   <- platform/ includes only the modules below it in the module order, not recorder/ [module]' \
      'templates/src/template_store.cpp:1: #include "klovi/library/state_file.h"   <- templates/ includes only the modules below it in the module order, not library/ [module]' \
      'voice-capture/src/quick_notes/quick_note_capture.cpp:2: #include "klovi/stack/app_stack.h"   <- voice-capture/ includes only the modules below it in the module order, not app-stack/ [module]'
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
  voice)
    plant voice-capture/src/engines/engine_choice.cpp \
      '#include "klovi/voice/engines/engine_choice.h"' \
      '#include "klovi/voice/quick_notes/quick_note_capture.h"'
    plant voice-capture/include/klovi/voice/quick_notes/quick_note_capture.h \
      '#pragma once' \
      '#include "klovi/voice/dictation/inserter.h"'
    plant voice-capture/src/dictation/inserter.cpp \
      '#include "dictation/inserter_parts.h"' \
      '#include "capture/capture_controller.h"'
    plant voice-capture/src/widgets/level_meter.cpp '#include "klovi/voice/capture/level.h"'
    expect_refusal \
      'voice-capture/src/widgets/: no place in voice-capture'"'"'s order (scripts/check-layout: voice_order) [floor]' \
      'voice-capture/include/klovi/voice/quick_notes/quick_note_capture.h:2: #include "klovi/voice/dictation/inserter.h"   <- quick_notes/ includes only the areas below it in voice-capture'"'"'s order, not dictation/ [floor]' \
      'voice-capture/src/dictation/inserter.cpp:2: #include "capture/capture_controller.h"   <- dictation/ includes only the areas below it in voice-capture'"'"'s order, not capture/ [floor]' \
      'voice-capture/src/engines/engine_choice.cpp:2: #include "klovi/voice/quick_notes/quick_note_capture.h"   <- engines/ includes only the areas below it in voice-capture'"'"'s order, not quick_notes/ [floor]'
    ;;
  gui)
    plant gui/src/kit/brand.cpp \
      '#include "klovi/gui/kit/brand.h"' \
      '#include "klovi/gui/history/history_sheet.h"'
    plant gui/include/klovi/gui/history/history_sheet.h \
      '#pragma once' \
      '#include "klovi/gui/ai/provider_tab.h"'
    plant gui/src/destinations/folder_menu.cpp '#include "quick_notes/voice_tab_parts.h"'
    plant gui/src/ai/provider_tab.cpp '#include "klovi/gui/app/app_model.h"'
    plant gui/src/tour/tour_card.cpp '#include "klovi/gui/kit/brand.h"'
    plant gui/src/general/general_tab.cpp \
      '#include "klovi/gui/app/app_model.h"' \
      '#include "klovi/gui/home/home_view.h"'
    plant gui/src/home/home_view.cpp '#include "klovi/gui/walkthrough/wizard_view.h"'
    plant gui/include/klovi/gui/home/home_view.h '#include "klovi/gui/app/recordings_parts.h"'
    plant gui/src/walkthrough/wizard_view.cpp '#include "klovi/gui/app/app_model.h"'
    expect_refusal \
      'gui/src/tour/: no place in gui'"'"'s order (scripts/check-layout: gui_order) [floor]' \
      'gui/include/klovi/gui/history/history_sheet.h:2: #include "klovi/gui/ai/provider_tab.h"   <- history/ includes only the areas below it in gui'"'"'s order, not ai/ [floor]' \
      'gui/include/klovi/gui/home/home_view.h:1: #include "klovi/gui/app/recordings_parts.h"   <- home/ includes only the areas below it in gui'"'"'s order, not app/ [floor]' \
      'gui/src/ai/provider_tab.cpp:1: #include "klovi/gui/app/app_model.h"   <- ai/ includes only the areas below it in gui'"'"'s order, not app/ [floor]' \
      'gui/src/destinations/folder_menu.cpp:1: #include "quick_notes/voice_tab_parts.h"   <- destinations/ includes only the areas below it in gui'"'"'s order, not quick_notes/ [floor]' \
      'gui/src/general/general_tab.cpp:1: #include "klovi/gui/app/app_model.h"   <- general/ includes only the areas below it in gui'"'"'s order, not app/ [floor]' \
      'gui/src/general/general_tab.cpp:2: #include "klovi/gui/home/home_view.h"   <- general/ includes only the areas below it in gui'"'"'s order, not home/ [floor]' \
      'gui/src/home/home_view.cpp:1: #include "klovi/gui/walkthrough/wizard_view.h"   <- home/ includes only the areas below it in gui'"'"'s order, not walkthrough/ [floor]' \
      'gui/src/kit/brand.cpp:2: #include "klovi/gui/history/history_sheet.h"   <- kit/ includes only the areas below it in gui'"'"'s order, not history/ [floor]' \
      'gui/src/walkthrough/wizard_view.cpp:1: #include "klovi/gui/app/app_model.h"   <- walkthrough/ includes only the areas below it in gui'"'"'s order, not app/ [floor]'
    ;;
  kit)
    plant gui/src/kit/brand.cpp \
      '#include "klovi/gui/kit/brand.h"' \
      '#include "klovi/app/env/user_defaults.h"'
    plant gui/include/klovi/gui/kit/brand.h \
      '#pragma once' \
      '#include <klovi/voice/capture/capture_controller.h>'
    plant gui/src/kit/rail.cpp '#include "klovi/stack/app_stack.h"'
    expect_refusal \
      'gui/include/klovi/gui/kit/brand.h:2: #include <klovi/voice/capture/capture_controller.h>   <- kit/ includes nothing of app-core, voice-capture or app-stack [kit]' \
      'gui/src/kit/brand.cpp:2: #include "klovi/app/env/user_defaults.h"   <- kit/ includes nothing of app-core, voice-capture or app-stack [kit]' \
      'gui/src/kit/rail.cpp:1: #include "klovi/stack/app_stack.h"   <- kit/ includes nothing of app-core, voice-capture or app-stack [kit]'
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
