// app::NotesDrainNotification: every title, body and click target of the
// notes drain's user notifications, as pure functions of a NotesDrainNotice.
//
// Threading: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/env/user_defaults.h"
#include "klovi/app/notes_drain/notes_drain_records.h"
#include "klovi/delivery/core/connector_type.h"

namespace klovi::app {

class NotesDrainNotification {
 public:
  NotesDrainNotification() = delete;

  struct Message {
    std::string title = {};
    std::string body = {};
    std::optional<std::string> clickTarget = {};
    friend bool operator==(const Message&, const Message&) = default;
  };

  // What the body of a "delivered" notification says about the note.
  struct DeliveredFacts {
    bool summaryFailed = false;
    std::optional<std::string> stats = {};  // the note's one-line statistics
    friend bool operator==(const DeliveredFacts&, const DeliveredFacts&) = default;
  };

  // Opens the Recordings tab (klovi-recorder resolves it).
  static constexpr std::string_view recordingsClickTarget = "klovi-app:recordings";

  // The notice's message; none for a delivery notice of a connector other
  // than Apple Notes or Notion.
  static std::optional<Message> message(const NotesDrainNotice& notice, bool notionEnabled,
                                        const std::optional<DeliveredFacts>& facts);
  // The same with Notion's switch read from `defaults` and no facts.
  static std::optional<Message> message(const NotesDrainNotice& notice, UserDefaults& defaults);

  // The link that opens a landed note: an Apple Notes show link for an
  // apple_notes landing, a Notion page link for a notion landing (only
  // while `notionEnabled`); none for every other combination.
  static std::optional<std::string> clickTarget(const std::optional<NotesLandingRef>& landing,
                                                delivery::ConnectorType connector,
                                                bool notionEnabled);

  // `body` with the facts' statistics appended (" " after a ".", else
  // " · "), when there are any.
  static std::string withStats(const std::string& body, const std::optional<DeliveredFacts>& facts);

  // "Apple Notes", "Notion", or none.
  static std::optional<std::string> destinationName(delivery::ConnectorType connector);
};

}  // namespace klovi::app
