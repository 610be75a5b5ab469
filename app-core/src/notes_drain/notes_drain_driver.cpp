#include "klovi/app/notes_drain/notes_drain_driver.h"

#include <type_traits>

namespace klovi::app {

using delivery::ConnectorType;

std::optional<std::string> NotesLandingRef::noteId() const {
  if (const auto* notes = std::get_if<AppleNotes>(&place)) return notes->noteId;
  return std::nullopt;
}

std::optional<std::string> NotesLandingRef::storeUUID() const {
  if (const auto* notes = std::get_if<AppleNotes>(&place)) return notes->storeUUID;
  return std::nullopt;
}

ConnectorType NotesDrainNotice::connector() const {
  return std::visit(
      [](const auto& payload) {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, AwaitingSetup> || std::is_same_v<T, SharedTarget>) {
          return ConnectorType::appleNotes;
        } else {
          return payload.connector;
        }
      },
      value);
}

NotesDrainDriver::Result<std::optional<NotesDrainOpenIntent>> NotesDrainDriver::openIntent(
    const std::string&, const std::string&) {
  return std::nullopt;
}

NotesDrainDriver::Result<std::vector<std::string>> NotesDrainDriver::interruptedAwaitingRecovery() {
  return std::vector<std::string>{};
}

NotesDrainDriver::Result<NotesDrainRecovery> NotesDrainDriver::recoverInterrupted() {
  return NotesDrainRecovery{};
}

NotesDrainDriver::Result<std::vector<std::string>>
NotesDrainDriver::notionIntentsAwaitingRecovery() {
  return std::vector<std::string>{};
}

NotesDrainDriver::Result<NotesDrainRecovery> NotesDrainDriver::recoverNotionIntents() {
  return NotesDrainRecovery{};
}

NotesDrainReadiness NotesDrainDriver::connectorReadiness(const NotesDrainCandidate& candidate) {
  return candidate.connector == ConnectorType::appleNotes ? NotesDrainReadiness::ready()
                                                          : NotesDrainReadiness::unavailable();
}

bool NotesDrainDriver::announcesNotices(ConnectorType connector) {
  return connector == ConnectorType::appleNotes;
}

}  // namespace klovi::app
