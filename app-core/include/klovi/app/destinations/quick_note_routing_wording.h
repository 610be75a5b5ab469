// app::QuickNoteDestinationKind, QuickNoteSendNaming,
// QuickNoteDestinationWording (with QuickNoteSentPlacement): the coarse kind
// the quick-note deliverer branches on, how the send action of a quick note
// is named, and every sentence the quick-note screens use about the place
// a note goes or went to. All derive from QuickNoteRouting's resolution.
//
// Threading: pure values and functions; any thread. resolve() reads
// destinations.json at the moment of the call and caches nothing.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "klovi/app/destinations/quick_note_routing.h"
#include "klovi/app/destinations/quick_note_sent_placement.h"
#include "klovi/app/notes/note_opener.h"
#include "klovi/library/delivery_join.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class UserDefaults;

enum class QuickNoteDestinationKind { appleNotes, notion, fileFamily, unknown };

// appleNotes, notion and fileFamily keep their kind; unconfigured counts as
// the file family; unreadable is unknown.
QuickNoteDestinationKind destinationKind(const QuickNoteRouting::Resolution& resolution);

class QuickNoteSendNaming {
 public:
  enum class Kind { vault, folder, notes, notion };

  constexpr QuickNoteSendNaming(Kind kind) : kind_(kind) {}  // NOLINT: a tagged value
  Kind kind() const { return kind_; }

  // From the resolution: Apple Notes is notes, Notion notion; the file
  // family looks its profile up again (a Markdown folder is folder,
  // anything else, or a store that no longer loads or lacks the profile,
  // vault); unconfigured and unreadable are vault.
  static QuickNoteSendNaming resolve(const std::map<std::string, std::string>& env,
                                     bool notionEnabled, UserDefaults* defaults,
                                     platform::FileSystem& fs, platform::Environment& system);
  // The naming of a file-family connector name: "markdown_folder" is
  // folder, anything else (none included) vault.
  static QuickNoteSendNaming fileHome(const std::optional<std::string>& connector);

  std::string_view sendLabel() const;
  std::string_view sentLabel() const;
  std::string_view sendHelp() const;
  std::string_view sentUnopenableHelp() const;

  friend bool operator==(const QuickNoteSendNaming&, const QuickNoteSendNaming&) = default;

 private:
  Kind kind_;
};

class QuickNoteDestinationWording {
 public:
  enum class Kind { appleNotes, vault, folder, notion };

  constexpr QuickNoteDestinationWording(Kind kind) : kind_(kind) {}  // NOLINT: a tagged value
  // vault, folder and notion keep their name; notes is appleNotes.
  explicit QuickNoteDestinationWording(QuickNoteSendNaming naming);
  Kind kind() const { return kind_; }
  QuickNoteSendNaming naming() const;

  // "Apple Notes", "your vault", "your folder", "Notion".
  std::string_view place() const;
  std::string sentLabel() const;     // "Sent to " + place
  std::string metaFragment() const;  // "sent to " + place

  // folder for the naming folder, vault for every other.
  static QuickNoteDestinationWording fileLanding(QuickNoteSendNaming naming);
  // Where an already sent note went: none when not sent; notion when it
  // went to Notion; appleNotes with a placement; else fileLanding(naming).
  static std::optional<QuickNoteDestinationWording> sent(
      const std::optional<QuickNoteSentPlacement>& placement, bool sent, QuickNoteSendNaming naming,
      bool notion);
  // The confirmation before a quick note leaves the in-app store; it never
  // promises anything at the destination.
  static std::string deleteConfirmation(const std::optional<QuickNoteDestinationWording>& sentTo,
                                        QuickNoteSendNaming naming);

  std::string deleteWhileSendingMessage() const;
  std::string alreadySendingMessage() const;
  std::string alreadySentMessage() const;
  // `detail` is inserted unchanged.
  std::string sendFailedMessage(std::string_view detail) const;
  std::string chooseFileDestinationMessage() const;
  std::string fileHomeNotSetMessage() const;
  std::string noteCreateFailedMessage(std::string_view path) const;
  std::string writeFailedMessage() const;

  friend bool operator==(const QuickNoteDestinationWording&,
                         const QuickNoteDestinationWording&) = default;

 private:
  // "your folder" for folder, "your vault" for every other wording: the
  // file-destination messages only ever concern the file family.
  std::string_view fileHome() const;

  Kind kind_;
};

}  // namespace klovi::app
