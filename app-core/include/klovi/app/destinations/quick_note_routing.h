// app::QuickNoteRouting: which family of destination quick notes go to
// (Apple Notes, Notion, or a vault or folder), from the "quick-note" route
// of destinations.json at the moment of the call.
//
// Threading: pure functions of their arguments and the files they read;
// any thread. Nothing is cached.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "klovi/app/destinations/meeting_destination_summary.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class UserDefaults;

class QuickNoteRouting {
 public:
  QuickNoteRouting() = delete;

  struct Resolution {
    enum class Kind { appleNotes, notion, fileFamily, unconfigured, unreadable };
    Kind kind = Kind::unconfigured;
    std::optional<MeetingDestinationSummary> summary;  // appleNotes and notion
    std::string profileId;                             // fileFamily

    friend bool operator==(const Resolution&, const Resolution&) = default;
  };

  // Under the loader environment `env`: a Notion profile counts as Notion
  // only while `notionEnabled`, else as the file family; an Apple Notes
  // profile as Apple Notes; any other as the file family; no route or a
  // route to nothing is unconfigured, a store that does not load
  // unreadable. The summaries take the Notion flag of `defaults` as it is
  // now (none counts as off).
  static Resolution resolve(const std::map<std::string, std::string>& env, bool notionEnabled,
                            UserDefaults* defaults, platform::FileSystem& fs,
                            platform::Environment& system);
};

}  // namespace klovi::app
