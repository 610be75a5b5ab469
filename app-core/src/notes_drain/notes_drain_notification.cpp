#include "klovi/app/notes_drain/notes_drain_notification.h"

#include <type_traits>

#include "klovi/app/env/feature_flags.h"
#include "klovi/app/notes/note_opener.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using Message = NotesDrainNotification::Message;
using Facts = std::optional<NotesDrainNotification::DeliveredFacts>;

constexpr std::string_view kWarning = "\u26a0\ufe0f ";

std::optional<std::string> nounOf(ConnectorType connector) {
  if (connector == ConnectorType::appleNotes) return "note";
  if (connector == ConnectorType::notion) return "page";
  return std::nullopt;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return text;
  return std::nullopt;
}

bool summaryFailed(const Facts& facts) { return facts && facts->summaryFailed; }

}  // namespace

std::optional<std::string> NotesDrainNotification::destinationName(ConnectorType connector) {
  if (connector == ConnectorType::appleNotes) return "Apple Notes";
  if (connector == ConnectorType::notion) return "Notion";
  return std::nullopt;
}

std::string NotesDrainNotification::withStats(const std::string& body, const Facts& facts) {
  if (!facts || !facts->stats || facts->stats->empty()) return body;
  return body + (body.ends_with('.') ? " " : " \u00b7 ") + *facts->stats;
}

std::optional<std::string> NotesDrainNotification::clickTarget(
    const std::optional<NotesLandingRef>& landing, ConnectorType connector, bool notionEnabled) {
  if (!landing) return std::nullopt;
  if (const auto* page = std::get_if<NotesLandingRef::Notion>(&landing->place)) {
    if (connector != ConnectorType::notion) return std::nullopt;
    auto url = NoteOpener::notionPageURL(page->pageId, page->blockId);
    if (!url) url = NoteOpener::notionPageURL(page->pageId, std::nullopt);
    // The application opens a Notion page link itself only while Notion is
    // offered (as NoteOpener::isOpenableNoteURL rules for https links).
    if (!url || !notionEnabled || !NoteOpener::notionTarget(*url)) return std::nullopt;
    return url;
  }
  const auto& note = std::get<NotesLandingRef::AppleNotes>(landing->place);
  if (connector != ConnectorType::appleNotes) return std::nullopt;
  return NoteOpener::appleNotesShowURL(note.noteId, note.storeUUID);
}

std::optional<Message> NotesDrainNotification::message(const NotesDrainNotice& notice,
                                                       bool notionEnabled, const Facts& facts) {
  const auto connector = notice.connector();
  const auto destination = destinationName(connector);
  const auto noun = nounOf(connector);
  const std::string recordings(recordingsClickTarget);
  return std::visit(
      [&](const auto& payload) -> std::optional<Message> {
        using T = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<T, NotesDrainNotice::Delivered>) {
          if (!destination) return std::nullopt;
          const auto title = nonEmpty(payload.noteTitle);
          if (summaryFailed(facts)) {
            std::string body =
                title ? "Transcript saved to " + quoted(*title) + " in " + *destination + "."
                      : "Transcript saved to " + *destination + ".";
            body += " Retry the summary from Recordings in Klovi.";
            return Message{"\u26a0\ufe0f Summary failed", withStats(body, facts), recordings};
          }
          return Message{"Saved to " + *destination,
                         withStats(title.value_or("Klovi delivered the queued note."), facts),
                         clickTarget(payload.landing, connector, notionEnabled)};
        } else if constexpr (std::is_same_v<T, NotesDrainNotice::DeliveredAsNewNote>) {
          if (!destination) return std::nullopt;
          const auto title = nonEmpty(payload.noteTitle);
          std::string body;
          if (title) {
            body = "The " + *noun + " Klovi appends to was busy. It saved to " + quoted(*title) +
                   " instead.";
          } else if (connector == ConnectorType::appleNotes) {
            body =
                "The note Klovi appends to was busy. It saved to a new note in that folder "
                "instead.";
          } else {
            body = "The page Klovi appends to was busy. It saved to a new page instead.";
          }
          if (summaryFailed(facts)) {
            body += " The summary failed. Retry it from Recordings in Klovi.";
            return Message{"\u26a0\ufe0f Summary failed", withStats(body, facts), recordings};
          }
          return Message{"Saved to a new " + *noun + " in " + *destination, withStats(body, facts),
                         clickTarget(payload.landing, connector, notionEnabled)};
        } else if constexpr (std::is_same_v<T, NotesDrainNotice::AwaitingSetup>) {
          const std::string waiting =
              payload.queued == 1 ? "A note is" : std::to_string(payload.queued) + " notes are";
          return Message{"Finish Apple Notes setup",
                         waiting + " waiting. Open Klovi to allow access to Apple Notes.",
                         std::nullopt};
        } else if constexpr (std::is_same_v<T, NotesDrainNotice::Paused>) {
          if (!destination) return std::nullopt;
          return Message{std::string(kWarning) + *destination + " delivery paused",
                         payload.reason + ". Klovi kept the note. Open Recordings and press Retry.",
                         recordings};
        } else if constexpr (std::is_same_v<T, NotesDrainNotice::SharedTarget>) {
          return Message{"Apple Notes folder is shared", payload.message, std::nullopt};
        } else {
          if (!destination) return std::nullopt;
          return Message{std::string(kWarning) + *destination + " retry failed",
                         payload.reason + ". Klovi kept the note.", recordings};
        }
      },
      notice.value);
}

std::optional<Message> NotesDrainNotification::message(const NotesDrainNotice& notice,
                                                       UserDefaults& defaults) {
  return message(notice, FeatureFlags::notionDestinationOverride(defaults).value_or(false),
                 std::nullopt);
}

}  // namespace klovi::app
