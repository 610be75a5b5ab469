// What the quick-note delivery tests share: a temporary HOME with a vault,
// a state folder and a settings file, the real `klovi` program as the
// vault inserter, the inserter that fails a test when a route reaches the
// file family, and the deliverer's dependencies as every test sets them.
// Single-threaded, like the tests that use them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "klovi/library/env_file_reader.h"
#include "klovi/platform/clock.h"
#include "klovi/platform/fixed_environment.h"
#include "klovi/platform/seeded_random.h"
#include "klovi/testing/temp_dir.h"
#include "klovi/voice/quick_notes/quick_note_deliverer.h"
#include "klovi/voice/quick_notes/quick_note_store.h"
#include "klovi/voice/quick_notes/vault_note_insertion.h"

namespace klovi::voice::testing {

// Writes `text` to `path`, making its folders first.
void writeFile(const std::string& path, const std::string& text);

// The inserter of a route that must keep quick notes away from the file
// family: every call fails the test and answers an error.
class NoFileFamily final : public NoteInserting {
 public:
  // `destination` names where quick notes go instead ("Notion").
  explicit NoFileFamily(std::string destination) : destination_(std::move(destination)) {}
  std::expected<void, NoteInsertError> noteInsert(const std::string&, const std::string&,
                                                  std::optional<Instant>) override;

 private:
  std::string destination_;
};

// The deliverer's dependencies over `store`, the real file system, `system`
// and `refusals`, with event ids "EV-1", "EV-2", ... counted in `ids`; the
// caller adds the inserter, the routing, the settings file and, where it
// cares, the clock and the log. Everything given must outlive the deliverer.
QuickNoteDeliverer::Deps deliveryDeps(const QuickNoteStore& store, platform::Environment& system,
                                      library::RefusalLog& refusals, int& ids);

// A temporary HOME (`home_`) with an existing vault folder, a state folder
// and a settings file path beside it, and the real `klovi` program as the
// inserter of vault and folder notes.
class QuickNoteHomeTest : public ::testing::Test {
 protected:
  QuickNoteHomeTest();

  // The inserter's parameters for the program `cli`, each run limited to
  // `timeout` seconds; callers adjust them before building the inserter.
  QuickNoteDeliveryInserter::Params inserterParams(std::string cli = KLOVI_CLI_BINARY,
                                                   double timeout = 30) const;
  QuickNoteDeliveryInserter inserter(QuickNoteDeliveryInserter::Params params);

  klovi::testing::TempDir dir_;
  std::string home_ = dir_ / "home";
  std::string vault_ = dir_ / "vault";
  std::string state_ = dir_ / "state";
  std::string settings_ = dir_ / "klovi.env";
  platform::FixedEnvironment system_{{{"HOME", home_}}, home_};
  platform::Clock& clock_ = platform::Clock::real();
  platform::SeededRandom random_{20261228};
  library::RefusalLog refusals_{[](std::string_view) {}};
  int ids_ = 0;
};

}  // namespace klovi::voice::testing
