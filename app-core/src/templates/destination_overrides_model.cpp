/*
 * Lists the destinations in the user's file and lets each one override the default note template.
 * reload reads the file, builds the rows and records in rowsOrigin_ how they came about; the edit
 * calls end in setOverride, which uses that origin to decide whether the file may be created,
 * written or must be left alone. Problems found while loading block edits until a later reload
 * clears them. After a successful edit the model reloads, so the rows show what the file holds.
 */
#include "klovi/app/templates/destination_overrides_model.h"

#include "klovi/app/delivery/outbox_store.h"
#include "klovi/app/destinations/destination_check_wording.h"
#include "klovi/app/destinations/destination_store_writer.h"
#include "klovi/app/destinations/destinations_migrator.h"
#include "klovi/app/env/destinations_config.h"
#include "klovi/app/templates/templates_model.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/template_limits.h"

namespace klovi::app {
namespace {

namespace limits = templates::TemplateLimits;
using delivery::DestinationProfileLoader;
using delivery::DestinationProfileStore;
using Refusal = DestinationOverridesModel::Refusal;
using RowsOrigin = DestinationOverridesModel::RowsOrigin;

bool isBlank(std::string_view text) { return platform::unicode::trimWhiteSpace(text).empty(); }

std::string quotedSafe(std::string_view id) { return "\"" + limits::displaySafe(id, 64) + "\""; }

std::string routeLabel(const std::string& key) {
  if (key == "meeting") return "Meetings";
  if (key == "quick-note") return "Quick notes";
  if (key == "import") return "Imports";
  return limits::displaySafe(key, 64);
}

// A built-in template wins over one in the store with the same id.
const templates::NoteTemplate* findTemplate(const TemplatesModel& templates, std::string_view id) {
  if (const auto* builtin = templates::BuiltinTemplates::templateById(id)) return builtin;
  return templates.store().templateById(id);
}

}  // namespace

// For the three store and write kinds the subject is already a full sentence; for the two unknown
// kinds it is just the id.
std::string Refusal::userText() const {
  switch (kind_) {
    case Kind::unknownTemplate:
      return "No template with id " + quotedSafe(subject_) + ".";
    case Kind::unknownProfile:
      return "No destination " + quotedSafe(subject_) +
             " in your destinations file. It may have been changed elsewhere. Reopen this screen "
             "and try again.";
    case Kind::storeNotWritable:
    case Kind::storeUnreadable:
    case Kind::writeFailed:
      return subject_;
    case Kind::noDestinationStore:
      return "Klovi hasn't set up your destinations yet, so there's nothing to override. Finish "
             "setup, then reopen this screen.";
    case Kind::storeVanished:
      return "Your destinations file was removed while this screen was open, so Klovi didn't "
             "write to it. Set your destination up again and this list will come back.";
  }
  return {};
}

DestinationOverridesModel::DestinationOverridesModel(TemplatesModel& templates, LoaderEnv loaderEnv,
                                                     std::string homeRoot, platform::Services& sys,
                                                     library::RefusalLog& refusals, QObject* parent)
    : QObject(parent),
      templates_(templates),
      loaderEnv_(std::move(loaderEnv)),
      homeRoot_(std::move(homeRoot)),
      sys_(sys),
      refusals_(refusals) {}

// The lambda runs again on each reload and each edit, so the environment is worked out afresh
// every time. It copies the paths and processEnv but holds sys and refusals by reference, so both
// must outlive the model.
DestinationOverridesModel::DestinationOverridesModel(TemplatesModel& templates,
                                                     const AppEnvironment& env, Env processEnv,
                                                     platform::Services& sys,
                                                     library::RefusalLog& refusals, QObject* parent)
    : DestinationOverridesModel(
          templates,
          [&sys, &refusals, home = env.home, configEnvPath = env.configEnvPath,
           processEnv = std::move(processEnv)] {
            return DestinationsConfig::loaderEnv(sys.fs, sys.env, refusals, home, configEnvPath,
                                                 processEnv);
          },
          env.home, sys, refusals, parent) {}

// Only connects: the owed ids stay as they are until the outbox next emits changed. Without a
// snapshot they are passed on as unknown, which lists every profile.
void DestinationOverridesModel::followOutbox(OutboxStore& outbox) {
  // `this` as the context: the connection ends when the model goes.
  connect(&outbox, &OutboxStore::changed, this, [this, &outbox] {
    const auto& snapshot = outbox.snapshot();
    owedChanged(snapshot ? snapshot->owedProfileIds() : std::nullopt);
  });
}

void DestinationOverridesModel::owedChanged(OwedIds owed) {
  if (owed == owed_) return;
  owed_ = std::move(owed);
  // Rebuilds from the last store loaded, without touching the disk. With no store loaded, the new
  // ids simply wait in owed_ for the next reload.
  if (builtFrom_) {
    rows_ = rowsOf(*builtFrom_, owed_);
    emit rowsChanged();
  }
}

std::string DestinationOverridesModel::storePath(const Env& env) const {
  return DestinationProfileLoader::configPath(env, sys_.env);
}

bool DestinationOverridesModel::fileExists(const std::string& path) const {
  // lstat doesn't follow links, so a symlink with a missing target still counts as an existing
  // file.
  return sys_.fs.lstat(path).has_value();
}

void DestinationOverridesModel::publish(std::vector<Row> rows,
                                        std::optional<std::string> loadProblem,
                                        std::optional<std::string> editProblem) {
  // All the state is in place before the first signal, so a slot that reads the model sees rows
  // and problems that belong together.
  rows_ = std::move(rows);
  loadProblem_ = std::move(loadProblem);
  editProblem_ = std::move(editProblem);
  hasLoaded_ = true;
  emit rowsChanged();
  emit problemsChanged();
}

void DestinationOverridesModel::markVanished() {
  // Dropping the store keeps a later owedChanged from bringing the old rows back.
  builtFrom_.reset();
  rowsOrigin_ = RowsOrigin::vanished;
  publish({}, std::nullopt, std::nullopt);
}

void DestinationOverridesModel::failLoad(const std::string& reason) {
  builtFrom_.reset();
  // The origin goes back to empty, so if the unreadable file is then removed, the next reload
  // treats it as a fresh start and not as a vanished file.
  rowsOrigin_ = RowsOrigin::empty;
  publish({},
          "Your destinations file can't be read (" + reason +
              "). Klovi won't touch it. Fix or remove it, and per-destination templates will "
              "come back.",
          std::nullopt);
}

std::optional<std::string> DestinationOverridesModel::irregularTargetProblem(
    const std::string& path) const {
  auto status = sys_.fs.lstat(path);
  // A missing file is no problem here, because in the bootstrap case there is none yet.
  if (!status || status->isRegular()) return std::nullopt;
  return "Your destinations file isn't a regular file (it's a symlink, folder or device). Klovi "
         "reads it but won't write through it. Replace it with a real file and per-destination "
         "templates come back.";
}

void DestinationOverridesModel::reload() {
  const Env env = loaderEnv_();
  const std::string path = storePath(env);
  if (!fileExists(path)) {
    // Rows once came from a real file, so its absence means it was removed. This state holds on
    // every reload until a file exists again.
    if (rowsOrigin_ == RowsOrigin::store || rowsOrigin_ == RowsOrigin::vanished) {
      markVanished();
      return;
    }
    // No file, and none would be made from the current environment: the list is empty without
    // being an error.
    if (!DestinationsMigrator::wouldMaterialize(env, sys_.fs, sys_.env)) {
      builtFrom_.reset();
      rowsOrigin_ = RowsOrigin::empty;
      publish({}, std::nullopt, std::nullopt);
      return;
    }
    // The rows below are shown although no file exists yet; the first edit creates it.
    rowsOrigin_ = RowsOrigin::bootstrap;
  } else {
    rowsOrigin_ = RowsOrigin::store;
  }
  auto store = DestinationProfileLoader::load(env, sys_.fs, sys_.env);
  if (!store) {
    failLoad(store.error().description());
    return;
  }
  // Problems from here on block editing only, and the rows are still shown. A target that isn't a
  // regular file is reported ahead of any fault in its contents.
  std::optional<std::string> editProblem = irregularTargetProblem(path);
  if (!editProblem) {
    if (const auto problems = store->validateForWrite(); !problems.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < problems.size(); ++i) {
        joined += (i == 0 ? "" : "; ") + problems[i].message;
      }
      editProblem = "Your destinations file has a problem Klovi won't edit around (" +
                    limits::displaySafe(joined, 300) +
                    "). Notes still go where it says. Fix it or re-run setup, and "
                    "per-destination templates come back.";
    }
  }
  builtFrom_ = std::move(*store);
  publish(rowsOf(*builtFrom_, owed_), std::nullopt, std::move(editProblem));
}

std::vector<DestinationOverridesModel::Row> DestinationOverridesModel::rowsOf(
    const DestinationProfileStore& store, const OwedIds& owed) const {
  // Maps a profile id to the labels of the routes that default to it. If "meeting" and "import"
  // both point to one profile, its entry reads "Meetings", "Imports".
  std::map<std::string, std::vector<std::string>> usage;
  std::vector<std::string> keys;
  // The three known routes come first in this fixed order, and any others follow in the order of
  // the map.
  for (const char* key : {"meeting", "quick-note", "import"}) {
    if (store.defaults.contains(key)) keys.emplace_back(key);
  }
  for (const auto& [key, id] : store.defaults) {
    if (key != "meeting" && key != "quick-note" && key != "import") keys.push_back(key);
  }
  for (const auto& key : keys) usage[store.defaults.at(key)].push_back(routeLabel(key));

  std::set<std::string> listed;
  // Once the owed ids are known, only profiles that are owed something or serve as a default are
  // listed. While they are unknown, nothing is filtered out.
  if (owed) {
    listed = *owed;
    for (const auto& [key, id] : store.defaults) listed.insert(id);
  }

  std::vector<Row> rows;
  std::set<std::string> seen;
  for (const auto& profile : store.profiles) {
    if (owed && !listed.contains(profile.profileId)) continue;
    // With duplicate ids the first profile wins. writeOverride also changes the first match, so
    // the row and the edit concern the same profile.
    if (!seen.insert(profile.profileId).second) continue;
    Row row;
    row.profileId = profile.profileId;
    row.displayName = limits::displaySafe(profile.displayName, 80);
    // Falls back from a blank name to the id, and from a blank id to a fixed text, so no row is
    // left without a label.
    if (isBlank(row.displayName)) row.displayName = limits::displaySafe(profile.profileId, 80);
    if (isBlank(row.displayName)) row.displayName = "Unnamed destination";
    row.connectorLabel = ConnectorLabel::of(delivery::rawValue(profile.connector));
    if (auto found = usage.find(profile.profileId); found != usage.end()) {
      row.usedFor = found->second;
    }
    const std::string templateId(
        platform::unicode::trimWhiteSpace(profile.templateId.value_or("")));
    // Stays on inherit when the profile names no template or a blank one. It also stays there when
    // the template can't be found, and the unknown id is then kept apart in danglingTemplateId.
    row.selection = std::string(kInheritChoiceId);
    if (!templateId.empty()) {
      if (const auto* found = findTemplate(templates_, templateId)) {
        row.selection = found->id;
      } else {
        row.danglingTemplateId = limits::displaySafe(templateId, 64);
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

bool DestinationOverridesModel::isEmpty() const {
  // True only when there is really nothing to list: not before the first load, nor after a failed
  // load or a vanished file, which have messages of their own.
  return hasLoaded_ && rows_.empty() && !loadProblem_ && rowsOrigin_ != RowsOrigin::vanished;
}

std::string DestinationOverridesModel::inheritLabel() const {
  if (const auto* found = findTemplate(templates_, templates_.store().defaultTemplateId)) {
    return "Inherit default (" + limits::displaySafe(found->name, 64) + ")";
  }
  return "Inherit default";
}

std::vector<DestinationOverridesModel::ChoiceGroup> DestinationOverridesModel::choiceGroups()
    const {
  return TemplateChoices::groups(templates_, inheritLabel());
}

std::vector<DestinationOverridesModel::Choice> DestinationOverridesModel::choices() const {
  std::vector<Choice> all;
  for (const auto& group : choiceGroups()) {
    all.insert(all.end(), group.choices.begin(), group.choices.end());
  }
  return all;
}

std::optional<std::string> DestinationOverridesModel::vanishedNotice() const {
  if (rowsOrigin_ != RowsOrigin::vanished) return std::nullopt;
  return "Your destinations file was removed while this screen was open. Set your destination up "
         "again and this list will come back.";
}

std::expected<void, Refusal> DestinationOverridesModel::select(std::string_view profileId,
                                                               std::string_view choiceId) {
  // The inherit choice is a marker and not a template id, so it becomes "no override" before the
  // id checks in setOverride.
  if (choiceId == kInheritChoiceId) return setOverride(profileId, std::nullopt);
  return setOverride(profileId, std::string(choiceId));
}

std::expected<void, Refusal> DestinationOverridesModel::clearOverride(std::string_view profileId) {
  return setOverride(profileId, std::nullopt);
}

std::expected<void, Refusal> DestinationOverridesModel::setOverride(
    std::string_view profileId, std::optional<std::string> templateId) {
  using Kind = Refusal::Kind;
  // These checks come before any file access, so a refused edit leaves the disk untouched. A load
  // problem is reported ahead of an edit problem.
  if (loadProblem_) return std::unexpected(Refusal::of(Kind::storeUnreadable, *loadProblem_));
  if (editProblem_) return std::unexpected(Refusal::of(Kind::storeNotWritable, *editProblem_));
  if (templateId &&
      (!limits::isValidTemplateId(*templateId) || !findTemplate(templates_, *templateId))) {
    return std::unexpected(Refusal::of(Kind::unknownTemplate, *templateId));
  }
  const Env env = loaderEnv_();
  const std::string path = storePath(env);
  // The file may have changed since the rows were built, so its presence is checked again
  // according to where they came from.
  switch (rowsOrigin_) {
    case RowsOrigin::empty:
      // Nothing is created here. If there is still no file, writeOverride refuses with
      // noDestinationStore.
      break;
    case RowsOrigin::bootstrap: {
      const bool due = DestinationsMigrator::wouldMaterialize(env, sys_.fs, sys_.env);
      bool created = false;
      if (due) {
        DestinationStoreWriter writer(sys_, refusals_);
        // A failed create is not reported as such: a file that appeared
        // meanwhile is written below, and a missing one is reported below.
        created = writer.write(DestinationProfileLoader::synthesized(env), path, homeRoot_, false)
                      .has_value();
      }
      // Reports a failed write only if a create was due; otherwise there was nothing to set up
      // from.
      if (!created && !fileExists(path)) {
        if (due) {
          return std::unexpected(Refusal::of(
              Kind::writeFailed, "Klovi couldn't create your destinations file at " + path +
                                     ". Check that the folder exists and is writable, "
                                     "then try again."));
        }
        return std::unexpected(Refusal::of(Kind::noDestinationStore));
      }
      break;
    }
    case RowsOrigin::store:
      if (!fileExists(path)) {
        markVanished();
        return std::unexpected(Refusal::of(Kind::storeVanished));
      }
      break;
    case RowsOrigin::vanished:
      // Refuses even if a file has come back, since the rows were cleared; a reload has to pick it
      // up first.
      markVanished();
      return std::unexpected(Refusal::of(Kind::storeVanished));
  }
  return writeOverride(path, profileId, templateId);
}

std::expected<void, Refusal> DestinationOverridesModel::writeOverride(
    const std::string& path, std::string_view profileId,
    const std::optional<std::string>& templateId) {
  using Kind = Refusal::Kind;
  // Set inside the callback, which can only decline to write by returning nothing. The reason is
  // read once update has returned.
  std::optional<Refusal> refused;
  // Tells a file that went missing after its rows were shown from one that never was there.
  const bool hadRows = rowsOrigin_ == RowsOrigin::store || rowsOrigin_ == RowsOrigin::vanished;
  DestinationStoreWriter writer(sys_, refusals_);
  auto written = writer.update(
      path, homeRoot_, true,
      [&](const std::optional<DestinationProfileStore>& current)
          -> std::optional<DestinationProfileStore> {
        if (!current) {
          refused = Refusal::of(hadRows ? Kind::storeVanished : Kind::noDestinationStore);
          return std::nullopt;
        }
        // Edits a copy of what the writer has just read, not builtFrom_, so changes made elsewhere
        // since the last reload are kept.
        auto next = *current;
        for (auto& profile : next.profiles) {
          if (profile.profileId != profileId) continue;
          // Already in force: nothing is written, and the choice succeeds
          // after the reload below as a written one does.
          if (profile.templateId == templateId) return std::nullopt;
          profile.templateId = templateId;
          return next;
        }
        refused = Refusal::of(Kind::unknownProfile, std::string(profileId));
        return std::nullopt;
      });
  if (!written) {
    const auto& error = written.error();
    if (error.kind() == DestinationStoreWriter::WriteError::Kind::existingUnreadable) {
      return std::unexpected(Refusal::of(Kind::storeUnreadable, error.userText()));
    }
    return std::unexpected(Refusal::of(Kind::writeFailed, error.userText()));
  }
  if (refused) {
    // Only a vanished file clears the list. After an unknown profile the rows stay as they were.
    if (refused->kind() == Kind::storeVanished) markVanished();
    return std::unexpected(std::move(*refused));
  }
  // Rebuilds the rows from the file and turns a bootstrap origin into store, now that the file
  // exists.
  reload();
  return {};
}

}  // namespace klovi::app
