/*
 * Turns a pending change of destination into the list of sentences that tell the user what will
 * change, each tagged with a Kind that has a stable text name. The caller gathers the facts into a
 * World first; of() then compares it with the draft and appends lines in a fixed order, so the
 * order of its blocks is the order on screen. Folder comparisons work on path components after
 * lexical clean-up, without asking the file system. Placement::from reduces the raw quick-note
 * settings to the inbox, a periodic note or one pinned file, and of() relies on that result.
 */
#include "klovi/app/destinations/destination_switch_consequences.h"

#include <array>

#include "klovi/templates/template_limits.h"

namespace klovi::app {
namespace {

using Consequence = DestinationSwitchConsequences::Consequence;
using Kind = Consequence::Kind;
using Placement = DestinationSwitchConsequences::QuickNotePlacement;

// Both lookups below scan this table, so a new Kind needs a row here and a larger array length. A
// Kind without a row gets an empty name from rawValue and can't be found by kindFromRaw.
constexpr std::array<std::pair<Kind, std::string_view>, 10> kKinds = {{
    {Kind::pipelineLive, "pipelineLive"},
    {Kind::outboxUnknown, "outboxUnknown"},
    {Kind::journalledChainsPark, "journalledChainsPark"},
    {Kind::neverAttemptedFollow, "neverAttemptedFollow"},
    {Kind::recordingsFolderMoves, "recordingsFolderMoves"},
    {Kind::obsidianPluginInstall, "obsidianPluginInstall"},
    {Kind::obsidianPluginLandsElsewhere, "obsidianPluginLandsElsewhere"},
    {Kind::quickNoteFileMissing, "quickNoteFileMissing"},
    {Kind::quickNoteBackToInbox, "quickNoteBackToInbox"},
    {Kind::appendNoteCreated, "appendNoteCreated"},
}};

std::string safe(std::string_view text) {
  return templates::TemplateLimits::displaySafe(text, 120);
}

// Strips spaces and tabs only, so a line break at either end stays. Once a first kept character is
// found, a last one must exist too, which is why only the first search is checked for npos.
std::string trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

bool absolute(std::string_view path) { return path.starts_with('/'); }

// Compares whole components, so [vault2] is not inside [vault] although the text begins alike.
// Equal lists count as a match, and an empty prefix matches every path.
bool startsWithAll(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

// Shortens the home folder to a tilde. The added slash keeps the match on a folder boundary: with
// home /home/u, /home/u/Notes becomes ~/Notes while /home/user2 stays whole.
std::string display(const std::string& path, const std::optional<std::string>& home) {
  if (home && !home->empty()) {
    if (path == *home) return "~";
    if (path.starts_with(*home + "/")) return safe("~" + path.substr(home->size()));
  }
  return safe(path);
}

}  // namespace

std::string_view Consequence::rawValue(Kind kind) {
  for (const auto& [k, raw] : kKinds) {
    if (k == kind) return raw;
  }
  return {};
}

// The match is exact and case-sensitive; an unknown name gives nullopt, so callers can tell it
// from a real Kind.
std::optional<Kind> Consequence::kindFromRaw(std::string_view raw) {
  for (const auto& [k, name] : kKinds) {
    if (name == raw) return k;
  }
  return std::nullopt;
}

// Cleans a path by text alone, so symbolic links are not followed. For example /a//b/./c/../d
// gives [a, b, d]. A leading slash leaves no trace in the result, so callers must compare
// absolute() separately to tell /a from a.
std::vector<std::string> DestinationSwitchConsequences::lexicalComponents(std::string_view path) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view piece = path.substr(start, end - start);
    start = end + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // With nothing left to cancel, the step up is kept, so ../../a stays [.., .., a] instead of
      // collapsing to [a].
      if (kept.empty() || kept.back() == "..") {
        kept.emplace_back("..");
      } else {
        kept.pop_back();
      }
      continue;
    }
    kept.emplace_back(piece);
  }
  return kept;
}

// Unknown or missing modes fall back to the inbox, as does a pinned note with no usable path.
// Leading slashes are dropped, so /Notes/Quick.md becomes Notes/Quick.md, relative to the notes
// root.
Placement Placement::from(const std::optional<std::string>& modeRaw,
                          const std::optional<std::string>& pinnedNote) {
  const std::string mode = trimSpacesAndTabs(modeRaw.value_or(""));
  if (mode == "daily" || mode == "weekly") return periodic();
  if (mode != "note") return inbox();
  std::string note = trimSpacesAndTabs(pinnedNote.value_or(""));
  note.erase(0, note.find_first_not_of('/'));
  if (note.empty() || note.find_first_not_of('/') == std::string::npos) return inbox();
  std::size_t start = 0;
  while (start <= note.size()) {
    const auto end = std::min(note.find('/', start), note.size());
    const std::string_view piece = std::string_view(note).substr(start, end - start);
    // A dot component anywhere sends quick notes to the inbox, so a pinned path can't climb out of
    // the root by name. Only whole components count: a..b.md is accepted.
    if (piece == "." || piece == "..") return inbox();
    start = end + 1;
  }
  return pinned(std::move(note));
}

std::vector<Consequence> DestinationSwitchConsequences::of(
    const std::optional<MeetingDestinationSummary>& current, const DestinationDraft& draft,
    const World& world, platform::FileSystem& fs, platform::Environment& system) {
  // A live pipeline replaces the whole list with this one line; nothing else is worked out.
  if (world.pipelineLive) return {{Kind::pipelineLive, std::string(pipelineLiveText)}};
  std::vector<Consequence> out;
  const std::string newName = safe(draft.displayName);
  const auto draftKind = draft.kind();

  std::optional<std::string> newRoot;
  if (const auto implied = draft.impliedRoot(); implied && !implied->empty()) {
    newRoot = *implied;
  } else if (draftKind == DestinationStep::Kind::appleNotes) {
    newRoot = world.notesLocalHome;
  }
  // If the current root is unknown, this stays true: no folder-move line appears below, but the
  // quick-note checks still run.
  bool rootMoves = newRoot.has_value();
  if (newRoot && world.currentRoot && absolute(*newRoot) == absolute(*world.currentRoot) &&
      lexicalComponents(*newRoot) == lexicalComponents(*world.currentRoot)) {
    rootMoves = false;
  }

  if (!world.outbox) {
    out.push_back({Kind::outboxUnknown,
                   "Klovi couldn't check what's still waiting to be delivered. Anything that "
                   "already started delivering keeps going where it was already sent; anything "
                   "that hadn't started will go to " +
                       newName + ". Recordings \u2192 Awaiting delivery has the list."});
  } else {
    const auto& counts = *world.outbox;
    if (counts.journalled >= 1) {
      const std::string phrase =
          counts.journalled == 1 ? "1 note is" : std::to_string(counts.journalled) + " notes are";
      // The current destination is named only if it owns every journalled note. With 3 waiting and
      // 2 of them at the current one, the general wording is used.
      const std::string where = counts.journalled == counts.journalledAtCurrent
                                    ? safe(world.currentName)
                                    : "destinations you've used before";
      out.push_back({Kind::journalledChainsPark,
                     phrase + " still waiting to reach " + where +
                         ". They'll keep going there \u2014 you can finish or re-send them from "
                         "Recordings \u2192 Awaiting delivery."});
    }
    if (counts.neverAttempted >= 1) {
      const std::string phrase = counts.neverAttempted == 1
                                     ? "1 capture hadn't"
                                     : std::to_string(counts.neverAttempted) + " captures hadn't";
      out.push_back({Kind::neverAttemptedFollow,
                     phrase + " started delivering yet. They'll go to " + newName + "."});
    }
  }

  if (rootMoves && newRoot && world.currentRoot) {
    out.push_back({Kind::recordingsFolderMoves,
                   "Your recordings folder moves to " + display(*newRoot, world.homeForDisplay) +
                       "/.recordings. Existing audio stays in " +
                       display(*world.currentRoot, world.homeForDisplay) +
                       "/.recordings and won't be cleaned up automatically any more."});
  }
  if (draftKind == DestinationStep::Kind::obsidian) {
    out.push_back({Kind::obsidianPluginInstall, "Klovi will install its plugin into this vault."});
  }
  if (current && current->connectorId == "obsidian" &&
      !draft.isSameDestination(current, fs, system)) {
    // Assume the plugin's recordings leave the vault unless both roots are known, absolute and
    // nested. A move from /vault to /vault/Meetings stays inside and adds no line.
    bool outside = true;
    const auto root = draft.impliedRoot();
    if (world.currentRoot && !world.currentRoot->empty() && root && !root->empty() &&
        absolute(*root) && absolute(*world.currentRoot)) {
      outside = !startsWithAll(lexicalComponents(*root), lexicalComponents(*world.currentRoot));
    }
    if (outside) {
      out.push_back(
          {Kind::obsidianPluginLandsElsewhere,
           "Recording from the Obsidian plugin will land in " + newName + ", not in your vault."});
    }
  }
  // Apple Notes and Notion drafts end here, so the quick-note and append-note lines are produced
  // only for other kinds.
  if (draftKind == DestinationStep::Kind::appleNotes ||
      draftKind == DestinationStep::Kind::notion) {
    return out;
  }
  const bool quickElsewhere =
      world.quickNote.kind == QuickNoteRouting::Resolution::Kind::appleNotes ||
      world.quickNote.kind == QuickNoteRouting::Resolution::Kind::notion;
  // Quick notes are affected when the root changes, or when they currently go to Apple Notes or
  // Notion, even if the root stays put. A periodic placement gets neither line.
  if (rootMoves || quickElsewhere) {
    if (!world.quickNotePinnedNoteExistsInNewRoot &&
        world.quickNotePlacement.kind == Placement::Kind::pinnedNote) {
      out.push_back({Kind::quickNoteFileMissing,
                     "Your quick-note file " + safe(world.quickNotePlacement.pinnedNote) +
                         " doesn't exist in " + newName +
                         " \u2014 quick notes will go to the in-app inbox until you pick a new "
                         "one."});
    }
    if (quickElsewhere && world.quickNotePlacement.kind == Placement::Kind::inAppInbox) {
      out.push_back({Kind::quickNoteBackToInbox,
                     "Quick notes go back to the in-app inbox until you choose Daily, Weekly or a "
                     "note in Quick Notes settings."});
    }
  }
  if (const auto* folder = std::get_if<DestinationDraft::MarkdownFolder>(&draft.choice);
      folder && folder->mode == DestinationStep::FolderMode::append &&
      !world.appendNoteAlreadyExists) {
    out.push_back({Kind::appendNoteCreated,
                   "Klovi will create " + safe(folder->appendNoteName) + " in that folder now."});
  }
  return out;
}

}  // namespace klovi::app
