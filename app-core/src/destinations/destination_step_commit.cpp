// Committing the destination step's choice into the settings file, the
// destinations file and the remembered places.
#include "klovi/app/delivery/delivery_client.h"
#include "klovi/app/destinations/destination_profile_identity.h"
#include "klovi/app/destinations/destination_step.h"
#include "klovi/app/destinations/remembered_places.h"
#include "klovi/app/env/config_writer.h"
#include "klovi/app/env/env_overlay.h"
#include "klovi/app/notes/notes_folder_check.h"
#include "klovi/app/notes/notes_local_home.h"
#include "klovi/delivery/core/delivery_environment.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/delivery/core/notion_id.h"
#include "klovi/delivery/core/outbox_fold.h"
#include "klovi/delivery/core/receipt_store.h"
#include "klovi/delivery/files/markdown_folder_connector.h"
#include "klovi/delivery/notes/apple_notes_connector.h"
#include "klovi/delivery/notion/notion_connector.h"
#include "klovi/platform/unicode.h"

namespace klovi::app {
namespace {

using delivery::ConnectorType;
using delivery::DestinationProfile;
using delivery::DestinationProfileStore;
using delivery::JSONValue;
using ErrorKind = DestinationError::Kind;

}  // namespace

// What a commit learns before it writes anything. It is read once, then handed unchanged to the
// write for the chosen kind.
struct DestinationStep::EditWorld {
  // Starting content for the destinations file, used only when the writer finds no existing store.
  DestinationProfileStore bootstrap;
  // The profile ids something still needs; none when nothing could be
  // pruned or either source could not be read (then nothing is pruned).
  std::optional<std::set<std::string>> live;
};

namespace {

std::string trimmed(std::string_view text) {
  return std::string(platform::unicode::trimWhiteSpace(text));
}

std::unexpected<DestinationStep::CommitError> refuse(ErrorKind kind, std::string detail = {}) {
  return std::unexpected(DestinationStep::CommitError(DestinationError(kind, std::move(detail))));
}

// Wraps an error that is already one of the CommitError alternatives, whereas refuse builds a
// DestinationError from a kind and a detail.
template <typename T>
std::unexpected<DestinationStep::CommitError> fail(T error) {
  return std::unexpected(DestinationStep::CommitError(std::move(error)));
}

std::optional<std::string> invalidMessage(const delivery::ProfileValidation& check) {
  if (check.isValid()) return std::nullopt;
  return check.error()->message;
}

}  // namespace

// Cancelled gets its own branch and fixed text. Any other alternative added to CommitError must
// offer userText(), or this stops compiling.
std::string DestinationStep::userText(const CommitError& error) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, Cancelled>) {
          return "The destination change was cancelled.";
        } else {
          return e.userText();
        }
      },
      error);
}

// Runs the commit and sorts its errors into cancelled, refused and failed. A new CommitError
// alternative falls through to failed unless it is named here.
std::expected<void, StepError> DestinationStep::work() {
  if (auto done = commit(); !done) {
    const CommitError& error = done.error();
    if (std::holds_alternative<Cancelled>(error)) {
      return std::unexpected(StepError::cancelled(userText(error)));
    }
    // A destination or vault the step refuses is the user's to choose
    // again; a file that could not be written is not.
    if (std::holds_alternative<DestinationError>(error) ||
        std::holds_alternative<VaultStep::VaultError>(error)) {
      return std::unexpected(StepError::refused(userText(error)));
    }
    return std::unexpected(StepError::failed(userText(error)));
  }
  return {};
}

// Chooses the base for a destinations file that does not exist yet. The bootstrap store is used
// whole if its meeting route leads to a valid profile; otherwise the result is a blank store with
// v set to 1, so an unusable profile is not written out.
DestinationProfileStore DestinationStep::materialized(const DestinationProfileStore& bootstrap,
                                                      platform::FileSystem& fs,
                                                      platform::Environment& system,
                                                      bool notionEnabled) {
  const auto route = bootstrap.defaults.find("meeting");
  if (route != bootstrap.defaults.end()) {
    if (const DestinationProfile* profile = bootstrap.profile(route->second)) {
      if (MeetingDestination::summarize(*profile, notionEnabled, false, std::nullopt, fs, system)
              .valid) {
        return bootstrap;
      }
    }
  }
  DestinationProfileStore empty;
  empty.v = 1;
  return empty;
}

// Fills in account and folder names the new choice lacks from the profile meetings use now. If the
// choice has folder id "f1" and no name, and the stored profile has "f1" with the name "Work", the
// result carries "Work". Account and folder are handled separately.
DestinationProfile DestinationStep::keepingStoredNotesNames(DestinationProfile profile,
                                                            const DestinationProfileStore& store) {
  if (profile.connector != ConnectorType::appleNotes) return profile;
  const auto route = store.defaults.find("meeting");
  if (route == store.defaults.end()) return profile;
  const DestinationProfile* stored = store.profile(route->second);
  if (stored == nullptr || stored->connector != ConnectorType::appleNotes) return profile;
  for (const auto& [idKey, nameKey] :
       {std::pair{"account_id", "account_name"}, std::pair{"folder_id", "folder_name"}}) {
    const auto name = profile.configString(nameKey);
    const auto id = profile.configString(idKey);
    const auto storedId = stored->configString(idKey);
    const auto storedName = stored->configString(nameKey);
    // The stored name is copied only when the ids are present and equal, so the name of one folder
    // cannot end up on another. A name the choice already has is kept.
    if ((!name || name->empty()) && id && !id->empty() && storedId == id && storedName &&
        !storedName->empty()) {
      profile.config[nameKey] = JSONValue::string(*storedName);
    }
  }
  return profile;
}

// Gathers the bootstrap store and, where pruning is possible, the set of profile ids still in use.
// Each early return leaves live unset, which upsertAndWrite takes as an order to prune nothing. An
// empty set would mean the opposite, that no queued work needs a profile, so the two must stay
// distinct.
DestinationStep::EditWorld DestinationStep::readWorld() {
  EditWorld world;
  const auto loader = loaderEnv();
  world.bootstrap = delivery::DestinationProfileLoader::synthesized(loader);
  const auto store = delivery::DestinationProfileLoader::load(loader, sys_.fs, sys_.env);
  const DestinationProfileIdentity::Seams seams{sys_.fs, sys_.env, sys_.random};
  bool prunable = false;
  if (store) {
    for (const auto& profile : store->profiles) {
      prunable = prunable || DestinationProfileIdentity::isRebuildableByThePicker(profile, seams);
    }
  }
  // Only a store that could lose a profile is worth asking the delivery
  // program about; otherwise no child is started.
  if (!prunable) return world;
  std::optional<std::set<std::string>> outbox;
  // A callback given in the setup replaces the child process; it too can return nothing, which
  // turns pruning off.
  if (setup.outboxProfileIds) {
    outbox = setup.outboxProfileIds();
  } else {
    DeliveryClient client(env.cliBin(), sys_.fs, sys_.env, sys_.clock);
    client.timeout = 4;
    const auto child = EnvOverlay::childEnvironment(sys_.fs, sys_.env, refusals_, env.configEnvPath,
                                                    env.stateDir, sys_.env.variables());
    if (auto ids = client.outboxProfileIds(child)) outbox = std::move(*ids);
  }
  if (!outbox) return world;
  const delivery::ReceiptStore receipts(delivery::DeliveryEnvironment(env.stateDir).receiptsPath(),
                                        sys_.fs);
  const auto journal = receipts.loadForMutation();
  if (!journal) return world;
  // Deliveries that are still open in the journal need their profile as well, so their ids join
  // those from the outbox.
  for (const auto& intent : delivery::OutboxFold::openIntents(*journal)) {
    outbox->insert(intent.profileId);
  }
  world.live = std::move(outbox);
  return world;
}

// Refuses when the destinations file exists but is not a regular file or cannot be loaded. The
// write methods call this before changing the settings file, so that an unreadable store stops the
// commit while KLOVI_NOTES_DIR still has its old value.
std::expected<void, DestinationStep::CommitError> DestinationStep::preflightStoreReadable() const {
  const std::string path = storePath();
  // Using lstat looks at the link itself, so a link to a good file is refused as well.
  const auto status = sys_.fs.lstat(path);
  // Missing, or a folder that cannot be searched: the commit creates it or
  // the writer reports why it cannot.
  if (!status) return {};
  if (!status->isRegular()) {
    return refuse(ErrorKind::storeUnreadable,
                  path + " is a link or a special file rather than a regular file");
  }
  const auto store = delivery::DestinationProfileLoader::load(loaderEnv(), sys_.fs, sys_.env);
  if (!store) return refuse(ErrorKind::storeUnreadable, store.error().description());
  return {};
}

// Points KLOVI_NOTES_DIR in the settings file at the given folder. The keys are validated before a
// writer is created, and either error goes back to the caller in its own type.
std::expected<void, DestinationStep::CommitError> DestinationStep::writeNotesDir(
    const std::string& value) {
  const ConfigWriter::Values values = {{"KLOVI_NOTES_DIR", value}};
  if (auto valid = ConfigWriter::validateKeys(values); !valid) return fail(valid.error());
  ConfigWriter writer(sys_, refusals_);
  const std::string home = library::EnvFileReader::defaultHome(sys_.env.variables(), sys_.env);
  if (auto written = writer.writeEnv(values, env.configEnvPath, home); !written) {
    return fail(written.error());
  }
  return {};
}

// Makes sure the planned local folder exists and returns its path. Notes and Notion have no folder
// of their own, so this path becomes their KLOVI_NOTES_DIR.
std::expected<std::string, DestinationStep::CommitError> DestinationStep::ensureLocalHome() {
  const std::string local = plannedLocalHome();
  if (!NotesLocalHome::ensureExists(sys_.fs, local, env.home)) {
    return refuse(ErrorKind::localHomeUnavailable, local);
  }
  return local;
}

// The settings file is written first, through the vault step, and the destinations file second. A
// failure in the first write leaves the stored profiles untouched.
std::expected<void, DestinationStep::CommitError> DestinationStep::writeObsidianSelection(
    const EditWorld& world) {
  if (!vault.selectedVault) return refuse(ErrorKind::noSelection);
  if (auto ok = preflightStoreReadable(); !ok) return ok;
  if (auto written = vault.writeSelectedVault(); !written) {
    // The vault step reports either its own refusal or a writer error. They are unpacked
    // separately because work() treats the first as the user's to correct and the second as a
    // failure.
    if (auto* refused = std::get_if<VaultStep::VaultError>(&written.error())) return fail(*refused);
    return fail(std::get<ConfigWriterError>(written.error()));
  }
  DestinationProfile profile;
  profile.connector = ConnectorType::obsidian;
  profile.displayName = "Obsidian vault";
  profile.config["vault_path"] = JSONValue::string(*vault.selectedVault);
  return upsertAndWrite(profile, world, false);
}

// Validates the folder, the filename pattern and, in append mode, the note name, then writes the
// settings, the note and the profile in that order. The checks come first, so a bad value is
// refused before anything is written here.
std::expected<void, DestinationStep::CommitError> DestinationStep::writeFolderSelection(
    const EditWorld& world) {
  if (!selectedFolder || trimmed(*selectedFolder).empty()) {
    return refuse(ErrorKind::noFolderSelected);
  }
  // The trimmed path goes back into the step, so recordChosenPlace later remembers the same text
  // the profile holds. The note name gets the same treatment below.
  selectedFolder = trimmed(*selectedFolder);
  const std::string folder = *selectedFolder;
  if (auto ok = DestinationRules::checkFolder(sys_.fs, folder, filenamePattern); !ok) {
    return fail(ok.error());
  }
  const bool appending = folderMode == FolderMode::append;
  if (appending) {
    const std::string name = trimmed(appendNoteName);
    if (auto ok = DestinationRules::validateAppendNoteName(name); !ok) return fail(ok.error());
    appendNoteName = name;
  }
  DestinationProfile profile;
  profile.connector = ConnectorType::markdownFolder;
  profile.displayName = "Meeting notes folder";
  profile.config["folder_path"] = JSONValue::string(folder);
  profile.config["mode"] = JSONValue::string(std::string(rawValue(folderMode)));
  profile.config["filename_pattern"] = JSONValue::string(filenamePattern);
  // In create mode the key is left out. That matches pickerConfigShape and lets merged drop a note
  // name kept from an earlier append choice.
  if (appending) profile.config["append_note"] = JSONValue::string(appendNoteName);
  if (auto message =
          invalidMessage(delivery::MarkdownFolderConnector(sys_.fs, sys_.env).validate(profile))) {
    return refuse(ErrorKind::profileInvalid, *message);
  }
  if (auto ok = preflightStoreReadable(); !ok) return ok;
  if (appending) {
    // The target note is checked before writeNotesDir, so a refusal here leaves the settings file
    // as it was. The note itself is created only once the settings are written.
    if (auto ok = DestinationRules::preflightAppendTarget(sys_.fs, folder, appendNoteName); !ok) {
      return fail(ok.error());
    }
  }
  if (auto ok = writeNotesDir(folder); !ok) return ok;
  if (appending) {
    if (auto ok = DestinationRules::createAppendNoteIfMissing(sys_.fs, sys_.random, folder,
                                                              appendNoteName);
        !ok) {
      return fail(ok.error());
    }
  }
  return upsertAndWrite(profile, world, false);
}

// Builds the Notes profile from ids, names or a mix of both: account and folder each need at least
// one of the two. The title is checked only in "note" mode, and the connector's own parser has the
// last word before any write.
std::expected<void, DestinationStep::CommitError> DestinationStep::writeNotesSelection(
    const EditWorld& world) {
  if (!notesSelection) return refuse(ErrorKind::noNotesFolder);
  const NotesSelection& s = *notesSelection;
  if (s.accountId.empty() && s.accountName.empty()) return refuse(ErrorKind::noNotesAccount);
  if (s.folderId.empty() && s.folderName.empty()) return refuse(ErrorKind::noNotesFolder);
  DestinationProfile profile;
  profile.connector = ConnectorType::appleNotes;
  profile.displayName = "Apple Notes";
  profile.config["append_mode"] = JSONValue::string(s.appendMode);
  for (const auto& [key, value] :
       {std::pair{"account_id", &s.accountId}, std::pair{"folder_id", &s.folderId},
        std::pair{"account_name", &s.accountName}, std::pair{"folder_name", &s.folderName}}) {
    // An empty value is left out rather than stored as "", so the config shows it as missing.
    if (!value->empty()) profile.config[key] = JSONValue::string(*value);
  }
  if (s.appendMode == "note") {
    const std::string title = trimmed(s.appendNoteTitle);
    if (auto problem = PinnedTitleRule::problem(title, "note")) {
      return refuse(ErrorKind::badPinnedNoteTitle, *problem);
    }
    profile.config["append_note_title"] = JSONValue::string(title);
  }
  if (auto config = delivery::AppleNotesConnector::parseConfig(profile); !config) {
    return refuse(ErrorKind::profileInvalid, config.error().message);
  }
  if (auto ok = preflightStoreReadable(); !ok) return ok;
  auto local = ensureLocalHome();
  if (!local) return std::unexpected(local.error());
  if (auto ok = writeNotesDir(*local); !ok) return ok;
  // Passing true lets keepingStoredNotesNames supply names the selection lacks; the other kinds
  // pass false.
  return upsertAndWrite(profile, world, true);
}

// Needs Notion to be enabled and all three ids to have a canonical form; anything less is refused
// as no table chosen. The profile gets the canonical ids, whatever spelling the selection held.
std::expected<void, DestinationStep::CommitError> DestinationStep::writeNotionSelection(
    const EditWorld& world) {
  if (!notionEnabled() || !notionSelection) return refuse(ErrorKind::noNotionTable);
  const NotionSelection& s = *notionSelection;
  const auto workspace = delivery::NotionID::canonical(s.workspaceID);
  const auto source = delivery::NotionID::canonical(s.dataSourceID);
  const auto page = delivery::NotionID::canonical(s.pageID);
  if (!workspace || !source || !page) return refuse(ErrorKind::noNotionTable);
  DestinationProfile profile;
  profile.connector = ConnectorType::notion;
  profile.displayName = "Notion";
  profile.config["data_source_id"] = JSONValue::string(*source);
  profile.config["parent_page_id"] = JSONValue::string(*page);
  if (!s.workspaceName.empty())
    profile.config["workspace_name"] = JSONValue::string(s.workspaceName);
  if (!s.pageTitle.empty()) profile.config["page_title"] = JSONValue::string(s.pageTitle);
  // An unknown or empty mode is stored as "periodic". The mode is always written, which is why
  // merged does not need it among the owned keys.
  const std::string mode =
      s.appendMode == "note" || s.appendMode == "weekly" ? s.appendMode : "periodic";
  profile.config["append_mode"] = JSONValue::string(mode);
  if (mode == "note") {
    const std::string title = trimmed(s.appendNoteTitle);
    if (auto problem = PinnedTitleRule::problem(title, "page")) {
      return refuse(ErrorKind::badPinnedPageTitle, *problem);
    }
    profile.config["append_note_title"] = JSONValue::string(title);
  }
  // Whether a connection for the workspace exists is the Notion card's
  // business; the reference only names it.
  profile.credentialRef = std::string(kNotionCredentialPrefix) + *workspace;
  if (auto config = delivery::NotionConnector::parseConfig(profile); !config) {
    return refuse(ErrorKind::profileInvalid, config.error().message);
  }
  if (auto ok = preflightStoreReadable(); !ok) return ok;
  auto local = ensureLocalHome();
  if (!local) return std::unexpected(local.error());
  if (auto ok = writeNotesDir(*local); !ok) return ok;
  return upsertAndWrite(profile, world, false);
}

// Puts the profile into the destinations file, points the routes at it and prunes profiles nothing
// needs. The work happens in a transform that receives the store as the writer finds it, so the
// plan rests on the file's content at write time rather than on what readWorld loaded. On success,
// cached folder checks for the affected ids are dropped.
std::expected<void, DestinationStep::CommitError> DestinationStep::upsertAndWrite(
    const DestinationProfile& profile, const EditWorld& world, bool keepNotesNames) {
  const DestinationProfileIdentity::Seams seams{sys_.fs, sys_.env, sys_.random};
  const bool notion = notionEnabled();
  std::vector<std::string> touched;
  const DestinationStoreWriter::Transform transform =
      [&](const std::optional<DestinationProfileStore>& existing)
      -> std::optional<DestinationProfileStore> {
    // Starts the list afresh, so ids from an earlier run of the transform cannot linger if it is
    // called again.
    touched.clear();
    DestinationProfileStore base =
        existing ? *existing : materialized(world.bootstrap, sys_.fs, sys_.env, notion);
    // Filled in here rather than by the caller, because the stored names come from the base store,
    // which is known only inside the transform.
    const DestinationProfile draft =
        keepNotesNames ? keepingStoredNotesNames(profile, base) : profile;
    const auto plan = DestinationProfileIdentity::plan(draft, base, notion, seams);
    touched.push_back(plan.id);
    // The id meetings used until now is noted before the routes change below; afterwards it could
    // no longer be read from them.
    if (existing) {
      if (auto meeting = existing->defaults.find("meeting"); meeting != existing->defaults.end()) {
        touched.push_back(meeting->second);
      }
    }
    // A reused profile is replaced where it stands, which keeps the order of the list. Only a
    // newly minted id is appended.
    bool replaced = false;
    for (auto& stored : base.profiles) {
      if (stored.profileId == plan.id) {
        stored = plan.profile;
        replaced = true;
        break;
      }
    }
    if (!replaced) base.profiles.push_back(plan.profile);
    // All three routes move to the same profile, so one choice covers meetings, quick notes and
    // imports. Other routes in the store keep their targets.
    for (const char* route : {"meeting", "quick-note", "import"}) base.defaults[route] = plan.id;
    if (world.live) {
      // Kept ids are the live ones plus every route target after the change. With live {A}, routes
      // to B and profiles A, B and C, only C can go, and only if the picker could make it again.
      // The former meeting profile can go in the same way, since the routes have already left it.
      std::set<std::string> kept = *world.live;
      for (const auto& [route, id] : base.defaults) kept.insert(id);
      std::erase_if(base.profiles, [&](const DestinationProfile& p) {
        return !kept.contains(p.profileId) &&
               DestinationProfileIdentity::isRebuildableByThePicker(p, seams);
      });
    }
    return base;
  };
  DestinationStoreWriter writer(sys_, refusals_);
  auto written = writer.update(storePath(), env.home, true, transform);
  if (!written) {
    // The file can become unreadable after the preflight. It then gives the same refusal as the
    // preflight, so the user sees one kind of message for both.
    if (written.error().kind() == DestinationStoreWriter::WriteError::Kind::existingUnreadable) {
      return refuse(ErrorKind::storeUnreadable, written.error().detail());
    }
    return fail(written.error());
  }
  if (setup.notesFolderCheck) {
    // Answers of look-ups under way for a touched profile are stale now.
    for (const auto& id : touched) setup.notesFolderCheck->forget(id);
  }
  return {};
}

// Remembers the place in use so that it can be offered again after a switch. Does nothing when no
// profile is configured or when no kind of the step maps to its connector.
void DestinationStep::keepOutgoingPlace() {
  const auto profile = configuredProfile();
  if (!profile) return;
  std::optional<Kind> kind;
  for (const Kind k : kAllKinds) {
    if (connectorType(k) == profile->connector) kind = k;
  }
  if (!kind) return;
  if (auto place = RememberedPlaces::place(*profile, sys_.fs, sys_.env)) {
    RememberedPlaces::recordOutgoing(sys_.fs, *place, *kind, storePath());
  }
}

// Remembers the choice just committed, with the fields of its kind. It reads the step's members
// and not the written profile, so it relies on writeFolderSelection having put the trimmed folder
// and note name back.
void DestinationStep::recordChosenPlace(Kind kind) {
  RememberedPlace place;
  switch (kind) {
    case Kind::obsidian:
      place.vaultPath = vault.selectedVault;
      break;
    case Kind::markdownFolder:
      place.folderPath = selectedFolder;
      place.folderMode = std::string(rawValue(folderMode));
      place.filenamePattern = filenamePattern;
      place.appendNote = appendNoteName;
      break;
    case Kind::appleNotes: {
      if (!notesSelection) return;
      const NotesSelection& s = *notesSelection;
      // An empty account id stays unset, so the record tells "not known" apart from a value. The
      // pinned title below follows the same rule for Notes.
      if (!s.accountId.empty()) place.accountId = s.accountId;
      place.accountName = s.accountName;
      place.folderId = s.folderId;
      place.folderName = s.folderName;
      place.folderShared = s.folderShared;
      place.appendMode = s.appendMode;
      if (!s.appendNoteTitle.empty()) place.appendNoteTitle = s.appendNoteTitle;
      break;
    }
    case Kind::notion: {
      if (!notionSelection) return;
      const NotionSelection& s = *notionSelection;
      place.workspaceID = s.workspaceID;
      place.workspaceName = s.workspaceName;
      place.pageID = s.pageID;
      place.pageTitle = s.pageTitle;
      place.dataSourceID = s.dataSourceID;
      place.appendMode = s.appendMode;
      place.appendNoteTitle = s.appendNoteTitle;
      break;
    }
  }
  RememberedPlaces::record(sys_.fs, place, kind, storePath());
}

// Runs the whole commit: read the current state, settle the kind, remember the outgoing place,
// write, then remember the new one. With no kind selected, a chosen vault counts as Obsidian; with
// no vault either, the settings value is repaired or the commit is refused.
std::expected<void, DestinationStep::CommitError> DestinationStep::commit(std::stop_token stop) {
  const EditWorld world = readWorld();
  // The only point where a stop is honoured: after the read, which may have waited on a child
  // process, and before the first write. Once past it the commit runs to its end, so a stop cannot
  // leave the settings and destinations files half changed.
  if (stop.stop_requested()) return fail(Cancelled{});
  std::optional<Kind> kind = selectedKind;
  if (!kind) {
    if (auto ok = preflightStoreReadable(); !ok) return ok;
    if (vault.selectedVault) {
      kind = Kind::obsidian;
    } else {
      // The repair touches neither the destinations file nor the
      // remembered places; a refusal still remembers the place in use.
      // The repair: a working destination whose settings value points
      // elsewhere gets KLOVI_NOTES_DIR back, and nothing else changes.
      const auto resolution = meetingDestinationResolution();
      if (resolution.kind == MeetingDestination::Resolution::Kind::configured) {
        const auto& summary = *resolution.summary;
        // The repair needs a valid summary with a path, a vault that can be opened if it is
        // Obsidian, and a settings value that disagrees. If the value already matches, nothing is
        // written and the commit ends in the no-selection refusal.
        if (summary.valid && !summary.path.empty() &&
            (!summary.isObsidian() || VaultStep::isOpenableVault(sys_.fs, summary.path)) &&
            !envRootMatches(summary)) {
          return writeNotesDir(summary.path);
        }
      }
      keepOutgoingPlace();
      return refuse(ErrorKind::noSelection);
    }
  }
  // Has to come before the write: afterwards the configured profile would be the new choice, and
  // the old place would be lost. It is remembered even if the write then fails.
  keepOutgoingPlace();
  std::expected<void, CommitError> written;
  switch (*kind) {
    case Kind::obsidian:
      written = writeObsidianSelection(world);
      break;
    case Kind::markdownFolder:
      written = writeFolderSelection(world);
      break;
    case Kind::appleNotes:
      written = writeNotesSelection(world);
      break;
    case Kind::notion:
      written = writeNotionSelection(world);
      break;
  }
  // The new place is remembered only after its write succeeded, so a refused choice does not enter
  // the remembered places.
  if (!written) return written;
  recordChosenPlace(*kind);
  return {};
}

}  // namespace klovi::app
