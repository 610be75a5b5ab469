// app::QuickNoteOpenDecision: whether a quick note that was sent from the
// in-app store can be opened where it landed, and what to open: the Apple
// Notes note (its show target), the Notion page, the vault note in
// Obsidian, or a Markdown folder's file in the default editor. Also the
// label and help of the open action for file destinations.
//
// The decisions take what the quick-note store recorded about the send,
// what the quick-notes window remembers of its own session, and the folded
// delivery state of every chain; opening is the caller's, through the note
// openers and the desktop's URL handler.
//
// Threading: static functions; fileOpen reads file status through the
// given file system (blocking), the others are pure. Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/destinations/quick_note_sent_placement.h"
#include "klovi/library/delivery_join.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

// How a quick note that landed in a file opens; `url` is what to open.
struct QuickNoteFileOpen {
  enum class Kind { obsidian, defaultEditor };

  Kind kind = Kind::obsidian;
  std::string url;  // an "obsidian://open" address, or a file URL

  // "Open in Obsidian" or "Open note".
  std::string_view label() const;
  // What the action opens, with its keyboard shortcut.
  std::string_view help() const;

  friend bool operator==(const QuickNoteFileOpen&, const QuickNoteFileOpen&) = default;
};

class QuickNoteOpenDecision {
 public:
  QuickNoteOpenDecision() = delete;

  // The destination words a promoted quick note records with its send.
  static constexpr std::string_view kAppleNotesPromoteMode = "apple-notes";
  static constexpr std::string_view kNotionPromoteMode = "notion";

  using Joins = std::map<std::string, library::DeliveryJoin>;

  // What the store recorded about a send, and what the window remembers.
  struct Send {
    bool promoted = false;                                   // the store records the note as sent
    std::optional<std::string> promotedMode = std::nullopt;  // the destination word, if recorded
    std::optional<std::string> chainArtifactId = std::nullopt;  // the chain recorded with the send
    // This window sent it to Apple Notes, or to Notion, in its current
    // session, and the chain it remembers from that send.
    bool sessionAppleNotes = false;
    bool sessionNotion = false;
    std::optional<std::string> sessionChainId = std::nullopt;
  };

  // Where a note sent to Apple Notes sits. None when the note was not sent
  // there (recorded for another destination, not promoted, or, with no
  // word recorded, not sent there by this window's session); else
  // appleNotes for a delivered join of the chain whose note id yields a show
  // target, and appleNotesUnlocatable for everything else (no chain id, an
  // empty one, a chain not in `joins`, a join not delivered, a note id that
  // is not an Apple Notes id). A recorded word needs a recorded chain; the
  // session's chain counts only for sends recorded without a word.
  static std::optional<QuickNoteSentPlacement> appleNotesPlacement(const Send& send,
                                                                   const Joins& joins);

  // The Notion page a note sent to Notion landed on. None unless
  // `notionEnabled`, the note was sent to Notion (as above, with the word
  // "notion"), a non-empty chain id is known and `joins` holds a delivered
  // Notion join of that chain naming a page.
  static std::optional<std::string> notionOpenURL(const Send& send, const Joins& joins,
                                                  bool notionEnabled);

  // How a note that landed in the file `target` opens. None unless `target`
  // is an openable note inside `root` (NoteOpener::isOpenableNote). A
  // Markdown-folder note (`landedConnector` "markdown_folder", or, with none
  // recorded, `currentNamingIsFolder`: the current quick-note destination is
  // a folder) opens in the default editor when `target` is an absolute
  // ".md" path naming a regular file, not a link; else none. Any other note
  // opens in Obsidian.
  static std::optional<QuickNoteFileOpen> fileOpen(
      platform::FileSystem& fs, const std::optional<std::string>& target,
      const std::optional<std::string>& landedConnector, bool currentNamingIsFolder,
      const std::optional<std::string>& root);
};

}  // namespace klovi::app
