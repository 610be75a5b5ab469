/*
 * Maps the resolved routing of quick notes to the placements that can be chosen there, and a
 * chosen placement to the extra fields it needs. The fixed mode lists feed vocabulary(), whose
 * result type tells the destinations apart, while fields() works from the selection alone.
 */
#include "klovi/voice/quick_notes/quick_note_placement.h"

namespace klovi::voice {

const std::vector<QuickNoteMode>& QuickNotePlacementPolicy::fileModes() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<QuickNoteMode> modes{QuickNoteMode::app, QuickNoteMode::note,
                                                QuickNoteMode::daily, QuickNoteMode::weekly};
  return modes;
}

const std::vector<AppleNotesQuickNoteMode>& QuickNotePlacementPolicy::appleNotesModes() {
  static const std::vector<AppleNotesQuickNoteMode> modes{AppleNotesQuickNoteMode::periodic,
                                                          AppleNotesQuickNoteMode::note};
  return modes;
}

const std::vector<NotionQuickNotePlacement>& QuickNotePlacementPolicy::notionModes() {
  static const std::vector<NotionQuickNotePlacement> modes{NotionQuickNotePlacement::daily,
                                                           NotionQuickNotePlacement::weekly,
                                                           NotionQuickNotePlacement::pinned};
  return modes;
}

QuickNotePlacementPolicy::Vocabulary QuickNotePlacementPolicy::vocabulary(
    const std::optional<app::QuickNoteRouting::Resolution::Kind>& routing) {
  using Kind = app::QuickNoteRouting::Resolution::Kind;
  // No resolution at all gives Undetermined, whereas one that came out unreadable gives
  // Unavailable; neither carries a list.
  if (!routing) return Undetermined{};
  switch (*routing) {
    case Kind::appleNotes:
      return AppleNotes{appleNotesModes()};
    case Kind::notion:
      return Notion{notionModes()};
    case Kind::fileFamily:
    // With nothing configured, the file modes are offered too.
    case Kind::unconfigured:
      return FileFamily{fileModes()};
    case Kind::unreadable:
      return Unavailable{};
  }
  return Undetermined{};
}

std::vector<QuickNotePlacementPolicy::Field> QuickNotePlacementPolicy::fields(
    const Selection& selection) {
  if (const auto* mode = std::get_if<QuickNoteMode>(&selection)) {
    if (*mode == QuickNoteMode::note) return {Field::pinnedNote};
    if (isPeriodic(*mode)) return {Field::folder};
    return {};
  }
  if (const auto* mode = std::get_if<AppleNotesQuickNoteMode>(&selection)) {
    if (*mode == AppleNotesQuickNoteMode::note) return {Field::appleNotesNoteName};
    return {};
  }
  // A new alternative in Selection needs its own branch above: std::get throws
  // std::bad_variant_access when another type is held.
  if (std::get<NotionQuickNotePlacement>(selection) == NotionQuickNotePlacement::pinned) {
    return {Field::notionPageName};
  }
  return {};
}

}  // namespace klovi::voice
