// app::NoteOpener: whether a link to a delivered note may be opened, and
// whether a landing the delivery program reports agrees with what the
// receipts recorded; whether a note file lies inside its vault; and the
// Apple Notes and Notion links of a landing.
//
// Threading: pure functions (file links are checked with one lstat through
// the given file system); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "klovi/delivery/core/destination_profile.h"
#include "klovi/library/delivery_join.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class NoteOpener {
 public:
  NoteOpener() = delete;

  static constexpr std::string_view kAppleNotesScheme = "klovi-applenotes";
  static constexpr std::string_view kNotionHost = "www.notion.so";

  struct NotionTarget {
    std::string pageId;                  // 32 lower-case hex digits
    std::optional<std::string> blockId;  // the same

    friend bool operator==(const NotionTarget&, const NotionTarget&) = default;
  };
  struct AppleNotesTarget {
    std::string noteId;
    std::string storeUUID;

    friend bool operator==(const AppleNotesTarget&, const AppleNotesTarget&) = default;
  };

  // obsidian://open..., a valid Apple Notes show link, a Notion page link
  // (only when `notionEnabled`), or a file link (no host or "localhost") to
  // an absolute ".md" path naming a regular file, a final link not
  // followed. Everything else: false.
  static bool isOpenableNoteURL(platform::FileSystem& fs, std::string_view url, bool notionEnabled);
  // Whether `url` agrees with `join`: a file link must name the join's path,
  // an Apple Notes link its note id, a Notion link its page (and block) on a
  // delivered Notion join; other links cannot contradict it.
  static bool replyCorroborates(std::string_view url, const library::DeliveryJoin& join);
  // Whether `path` is a regular ".md" file (a final link not followed)
  // whose real path lies inside the real path of `vault`.
  static bool isOpenableNote(platform::FileSystem& fs, const std::optional<std::string>& path,
                             const std::optional<std::string>& vault);

  // https://<kNotionHost>/<page>[#<block>] with both ids in compact form;
  // none when either id is not a Notion id.
  static std::optional<std::string> notionPageURL(std::string_view pageId,
                                                  const std::optional<std::string>& blockId);
  // klovi-applenotes://show?note_id=<id>&store_uuid=<uuid>, the values
  // percent-encoded where a query needs it; none when `noteId` is not shaped
  // like an Apple Notes note id or `storeUUID` is not the store it names.
  static std::optional<std::string> appleNotesShowURL(std::string_view noteId,
                                                      std::string_view storeUUID);
  static std::optional<NotionTarget> notionTarget(std::string_view url);
  static std::optional<AppleNotesTarget> appleNotesTarget(std::string_view url);
  static bool isUUIDShaped(std::string_view text);
  static bool isNoteIdShaped(std::string_view text);

  // Whether `path` names a regular file (a final link not followed).
  static bool isRegularFile(platform::FileSystem& fs, const std::string& path);
  // An absolute ".md" path naming a regular file (a final link not followed).
  static bool isOpenableLandingPath(platform::FileSystem& fs, const std::string& path);
  // obsidian://open?path=<notePath>, each path segment percent-encoded.
  static std::string obsidianURL(std::string_view notePath);
  // Apple Notes links open inside the application, never through the
  // desktop's URL handler.
  static bool opensInApp(std::string_view url);
  // The page a Notion destination writes into (its parent_page_id), when
  // Notion is on and that is a Notion id.
  static std::optional<std::string> notionDestinationPageURL(
      const delivery::DestinationProfile* profile, bool notionEnabled);

  // The Notion page a delivered Notion join landed on; none when Notion is
  // off or the join names no page.
  static std::optional<std::string> notionLandingURL(const library::DeliveryJoin* join,
                                                     bool notionEnabled);
};

}  // namespace klovi::app
