/*
 * Describes a destination profile in terms the screens can show, and finds the one that meetings
 * use. resolve() loads the store, follows the meeting route to its profile and passes that to
 * summarize(), which copies the connector's settings and then decides whether the profile is
 * usable. A summary is either marked valid or carries one problem sentence. Knowledge about Apple
 * Notes access and missing folders comes in from the caller, as summarize() doesn't look it up.
 */
#include "klovi/app/destinations/meeting_destination.h"

#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/delivery/core/destination_paths.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/delivery/files/obsidian_connector.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notion/notion_connector.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DestinationProfile;

// A missing value, or one made up of spaces and tabs, gives an empty path instead of being
// resolved, so callers can test for empty to see that no folder is set.
std::string resolvedPath(const DestinationProfile& profile, const char* key,
                         platform::FileSystem& fs, platform::Environment& system) {
  const auto text = profile.configString(key);
  if (!text || text->find_first_not_of(" \t") == std::string::npos) return {};
  return delivery::resolveDestinationPath(*text, fs, system);
}

std::string notOffered(std::string_view connectorId) {
  return "Klovi can't deliver to " + ConnectorLabel::of(connectorId) +
         " in this version. Choose another under \u201cSave to\u201d in General.";
}

}  // namespace

// Fields are filled in before any check, so a summary with a problem still shows what was
// configured. The first problem found wins, in this order: connector not offered, invalid
// settings, Notes access, missing folder. valid is set only after all of them have passed.
MeetingDestinationSummary MeetingDestination::summarize(const DestinationProfile& profile,
                                                        bool notionEnabled, bool folderGone,
                                                        std::optional<NotesAccessIssue> accessIssue,
                                                        platform::FileSystem& fs,
                                                        platform::Environment& system) {
  MeetingDestinationSummary summary;
  summary.profileId = profile.profileId;
  summary.displayName = profile.displayName;
  summary.connectorId = std::string(delivery::rawValue(profile.connector));

  // Stays empty when Apple Notes or Notion settings parse without error, which the test after the
  // switch treats the same as a passed validation.
  std::optional<delivery::ProfileValidation> check;
  switch (profile.connector) {
    case ConnectorType::obsidian:
      summary.path = resolvedPath(profile, "vault_path", fs, system);
      check = delivery::ObsidianConnector(fs, system).validate(profile);
      break;
    case ConnectorType::markdownFolder:
      summary.path = resolvedPath(profile, "folder_path", fs, system);
      // Absent settings are shown with these fallbacks, so a profile with no mode reads as create.
      summary.folderMode = profile.configString("mode").value_or("create");
      summary.filenamePattern =
          profile.configString("filename_pattern").value_or("{date} {time} {title}");
      summary.appendNote = profile.configString("append_note");
      check = delivery::MarkdownFolderConnector(fs, system).validate(profile);
      break;
    case ConnectorType::appleNotes:
      summary.notesAccountName = profile.configString("account_name");
      summary.notesFolderName = profile.configString("folder_name");
      summary.notesAppendMode = profile.configString("append_mode").value_or("note");
      summary.notesAppendNoteTitle = profile.configString("append_note_title");
      if (auto config = delivery::AppleNotesConnector::parseConfig(profile); !config) {
        check = delivery::ProfileValidation::invalid(std::move(config).error());
      }
      break;
    case ConnectorType::notion:
      summary.notionWorkspaceName = profile.configString("workspace_name");
      summary.notionPageTitle = profile.configString("page_title");
      // Unlike the folder and Apple Notes modes, this gets no fallback, so an absent mode stays
      // absent in the summary.
      summary.notionAppendMode = profile.configString("append_mode");
      summary.notionAppendNoteTitle = profile.configString("append_note_title");
      // The switch is tested before the settings are parsed: with Notion off, even a malformed
      // profile gets the not-offered sentence.
      if (!notionEnabled) {
        summary.problem = notOffered(summary.connectorId);
        return summary;
      }
      if (auto config = delivery::NotionConnector::parseConfig(profile); !config) {
        check = delivery::ProfileValidation::invalid(std::move(config).error());
      }
      break;
    case ConnectorType::fake:
      summary.problem = notOffered(summary.connectorId);
      return summary;
  }

  if (check && !check->isValid()) {
    summary.problem =
        DestinationCheckWording::sentence(summary.connectorId, check->error()->message);
    return summary;
  }
  // Access comes before the missing folder, so when both are reported the user is told about
  // access first.
  if (accessIssue && profile.connector == ConnectorType::appleNotes) {
    summary.problem = *accessIssue == NotesAccessIssue::turnedOff
                          ? std::string("Apple Notes access is turned off") + "."
                          : std::string("Klovi needs access to Apple Notes") + ".";
    return summary;
  }
  // This test doesn't look at the connector, so callers must pass true only for a profile whose
  // Notes folder is gone, as resolve() does.
  if (folderGone) {
    summary.problem = "Choose your Notes folder again from the \u201cFolder\u201d menu in General.";
    return summary;
  }
  summary.valid = true;
  return summary;
}

// Separates a store that can't be read, which carries a reason, from one without a usable meeting
// route. A missing route and a route to an id with no profile both return the untouched default
// resolution. A configured result may still hold a summary with a problem, so callers need to
// check valid as well.
MeetingDestination::Resolution MeetingDestination::resolve(const Env& env, bool notionEnabled,
                                                           NotesFolderCheck* notesFolderCheck,
                                                           platform::FileSystem& fs,
                                                           platform::Environment& system) {
  Resolution resolution;
  auto store = delivery::DestinationProfileLoader::load(env, fs, system);
  if (!store) {
    resolution.kind = Resolution::Kind::unreadable;
    resolution.reason = "destinations.json: " + store.error().description();
    return resolution;
  }
  const auto route = store->defaults.find("meeting");
  if (route == store->defaults.end()) return resolution;
  const DestinationProfile* profile = store->profile(route->second);
  if (profile == nullptr) return resolution;
  bool folderGone = false;
  std::optional<NotesAccessIssue> accessIssue;
  // The folder check is optional. Without it both facts keep their harmless defaults, and the
  // summary reflects the settings alone.
  if (notesFolderCheck != nullptr && profile->connector == ConnectorType::appleNotes) {
    folderGone = notesFolderCheck->knownMissing(profile->profileId);
    accessIssue = notesFolderCheck->accessIssue();
  }
  resolution.kind = Resolution::Kind::configured;
  resolution.summary = summarize(*profile, notionEnabled, folderGone, accessIssue, fs, system);
  return resolution;
}

// Looks at every route, not just meetings, and stops at the first that leads to an Apple Notes
// profile. An unreadable store answers false, and routes to unknown ids are skipped.
bool MeetingDestination::anyAppleNotesDefault(const Env& env, platform::FileSystem& fs,
                                              platform::Environment& system) {
  auto store = delivery::DestinationProfileLoader::load(env, fs, system);
  if (!store) return false;
  for (const auto& [route, id] : store->defaults) {
    const DestinationProfile* profile = store->profile(id);
    if (profile != nullptr && profile->connector == ConnectorType::appleNotes) return true;
  }
  return false;
}

}  // namespace klovi::app
