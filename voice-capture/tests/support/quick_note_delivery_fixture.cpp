/*
 * Builds the pieces a quick-note delivery test runs on. The home fixture's paths go into the
 * inserter parameters, a test may adjust those, and the inserter is then built over the fixture's
 * own environment, clock, random source and refusal log, so it must not outlive the fixture.
 * Deliverer dependencies are filled in separately, by pointer to what the caller owns.
 */
#include "quick_note_delivery_fixture.h"

#include <filesystem>

#include "klovi/testing/file_contents.h"

namespace klovi::voice::testing {

void writeFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  klovi::testing::writeFile(path, text);
}

std::expected<void, NoteInsertError> NoFileFamily::noteInsert(const std::string&,
                                                              const std::string&,
                                                              std::optional<Instant>) {
  // ADD_FAILURE marks the test as failed but does not stop it, so the call still has to answer
  // with an error.
  ADD_FAILURE() << "a vault append while quick notes go to " << destination_;
  return std::unexpected(std::string("not here"));
}

QuickNoteDeliverer::Deps deliveryDeps(const QuickNoteStore& store, platform::Environment& system,
                                      library::RefusalLog& refusals, int& ids) {
  QuickNoteDeliverer::Deps d;
  d.store = &store;
  d.fs = &platform::FileSystem::posix();
  d.system = &system;
  d.refusals = &refusals;
  // The counter is the caller's, so deliverers that share it continue one numbering.
  d.newID = [&ids] { return "EV-" + std::to_string(++ids); };
  return d;
}

// Only the vault is made here; the other paths are just names until something writes to them.
QuickNoteHomeTest::QuickNoteHomeTest() { std::filesystem::create_directories(vault_); }

QuickNoteDeliveryInserter::Params QuickNoteHomeTest::inserterParams(std::string cli,
                                                                    double timeout) const {
  QuickNoteDeliveryInserter::Params p;
  p.cliBin = std::move(cli);
  p.configEnvPath = settings_;
  p.stateDir = state_;
  p.home = home_;
  p.timeout = timeout;
  return p;
}

QuickNoteDeliveryInserter QuickNoteHomeTest::inserter(QuickNoteDeliveryInserter::Params params) {
  return QuickNoteDeliveryInserter(std::move(params), platform::FileSystem::posix(), system_,
                                   clock_, random_, refusals_);
}

}  // namespace klovi::voice::testing
