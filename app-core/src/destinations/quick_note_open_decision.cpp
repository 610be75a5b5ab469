#include "klovi/app/destinations/quick_note_open_decision.h"

#include "klovi/app/history/history_derived.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/platform/url.h"

namespace klovi::app {
namespace {

constexpr std::string_view kCoreDataPrefix = "x-coredata://";

// The chain a send is looked up by: the recorded one for a send recorded
// with `word`; for one recorded without a word, the recorded one, else the
// window's. None when the send did not go to that destination at all;
// an empty text when it did but no chain is known.
std::optional<std::string> chainOf(const QuickNoteOpenDecision::Send& send, std::string_view word,
                                   bool sessionSent) {
  if (send.promotedMode) {
    if (*send.promotedMode != word || !send.promoted) return std::nullopt;
    return send.chainArtifactId.value_or("");
  }
  if (!send.promoted || !sessionSent) return std::nullopt;
  if (send.chainArtifactId) return *send.chainArtifactId;
  return send.sessionChainId.value_or("");
}

const library::DeliveryJoin* joinOf(const QuickNoteOpenDecision::Joins& joins,
                                    const std::string& chain) {
  if (chain.empty()) return nullptr;
  const auto it = joins.find(chain);
  return it == joins.end() ? nullptr : &it->second;
}

std::optional<NoteOpener::AppleNotesTarget> showTarget(std::string_view noteId) {
  if (!noteId.starts_with(kCoreDataPrefix)) return std::nullopt;
  const std::string_view rest = noteId.substr(kCoreDataPrefix.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto url = NoteOpener::appleNotesShowURL(noteId, rest.substr(0, slash));
  if (!url) return std::nullopt;
  return NoteOpener::appleNotesTarget(*url);
}

}  // namespace

std::string_view QuickNoteFileOpen::label() const {
  return kind == Kind::obsidian ? "Open in Obsidian" : "Open note";
}

std::string_view QuickNoteFileOpen::help() const {
  return kind == Kind::obsidian ? "Open the vault note this was sent to (Ctrl+Enter)"
                                : "Open the note this was sent to (Ctrl+Enter)";
}

std::optional<QuickNoteSentPlacement> QuickNoteOpenDecision::appleNotesPlacement(
    const Send& send, const Joins& joins) {
  const auto chain = chainOf(send, kAppleNotesPromoteMode, send.sessionAppleNotes);
  if (!chain) return std::nullopt;
  const library::DeliveryJoin* join = joinOf(joins, *chain);
  if (join == nullptr || join->status != library::DeliveryJoinStatus::delivered || !join->noteId ||
      join->noteId->empty()) {
    return QuickNoteSentPlacement{};
  }
  auto target = showTarget(*join->noteId);
  if (!target) return QuickNoteSentPlacement{};
  return QuickNoteSentPlacement{QuickNoteSentPlacement::Kind::appleNotes, std::move(*target),
                                *join};
}

std::optional<std::string> QuickNoteOpenDecision::notionOpenURL(const Send& send,
                                                                const Joins& joins,
                                                                bool notionEnabled) {
  if (!notionEnabled) return std::nullopt;
  // A send recorded with the word must carry its own chain; the window's
  // memory stands in only for sends recorded without one.
  if (send.promotedMode && !send.chainArtifactId) return std::nullopt;
  const auto chain = chainOf(send, kNotionPromoteMode, send.sessionNotion);
  if (!chain) return std::nullopt;
  return HistoryDerived::notionLandingURL(joinOf(joins, *chain), notionEnabled);
}

std::optional<QuickNoteFileOpen> QuickNoteOpenDecision::fileOpen(
    platform::FileSystem& fs, const std::optional<std::string>& target,
    const std::optional<std::string>& landedConnector, bool currentNamingIsFolder,
    const std::optional<std::string>& root) {
  if (!target || !NoteOpener::isOpenableNote(fs, target, root)) return std::nullopt;
  const bool folderNote =
      landedConnector ? *landedConnector == "markdown_folder" : currentNamingIsFolder;
  if (folderNote) {
    // The default editor gets a file URL, which must name the very file the
    // note was written to, never what a link points at.
    if (!NoteOpener::isOpenableLandingPath(fs, *target)) return std::nullopt;
    return QuickNoteFileOpen{QuickNoteFileOpen::Kind::defaultEditor, platform::fileURL(*target)};
  }
  return QuickNoteFileOpen{QuickNoteFileOpen::Kind::obsidian, NoteOpener::obsidianURL(*target)};
}

}  // namespace klovi::app
