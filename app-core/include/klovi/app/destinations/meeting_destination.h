// app::MeetingDestination: where meeting notes go now and whether that
// place can be used: the "meeting" route of destinations.json resolved to
// its profile and flattened into a MeetingDestinationSummary, with one user
// sentence when the place cannot be used.
//
// Threading: pure functions of their arguments, the destinations file and
// the file system; any thread. A NotesFolderCheck passed in is read only
// through its own locked calls. Every call reads destinations.json afresh.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "klovi/app/destinations/meeting_destination_summary.h"
#include "klovi/app/notes/notes_access_issue.h"
#include "klovi/delivery/core/destination_profile.h"
#include "klovi/platform/environment.h"
#include "klovi/platform/file_system.h"

namespace klovi::app {

class NotesFolderCheck;

class MeetingDestination {
 public:
  using Env = std::map<std::string, std::string>;

  MeetingDestination() = delete;

  struct Resolution {
    enum class Kind {
      configured,    // summary: the profile the meeting route names
      unreadable,    // reason: "destinations.json: " and why
      unconfigured,  // no meeting route, or it names no profile
    };
    Kind kind = Kind::unconfigured;
    std::optional<MeetingDestinationSummary> summary;
    std::string reason;

    friend bool operator==(const Resolution&, const Resolution&) = default;
  };

  // The meeting destination under the loader environment `env`
  // (DestinationsConfig::loaderEnv); a missing file stands for the
  // loader's synthesized store. With a folder check, an Apple Notes
  // profile's missing folder and the access issue count against it.
  static Resolution resolve(const Env& env, bool notionEnabled, NotesFolderCheck* notesFolderCheck,
                            platform::FileSystem& fs, platform::Environment& system);

  // `profile` flattened; the problem is the first of: a connector not
  // offered here (Notion while `notionEnabled` is false, the test one),
  // the connector's own check, the Apple Notes `accessIssue`, `folderGone`.
  static MeetingDestinationSummary summarize(const delivery::DestinationProfile& profile,
                                             bool notionEnabled, bool folderGone,
                                             std::optional<NotesAccessIssue> accessIssue,
                                             platform::FileSystem& fs,
                                             platform::Environment& system);

  // Whether any capture route of the store names an Apple Notes profile;
  // false when the store cannot be loaded.
  static bool anyAppleNotesDefault(const Env& env, platform::FileSystem& fs,
                                   platform::Environment& system);
};

}  // namespace klovi::app
