/*
 * Keeps the user's note templates, the default choice and the keyboard shortcuts in step between
 * memory and disk. A template edit is checked against the last reload, then goes through commit,
 * which applies it to the store the writer has just read, reloads, and brings the shortcut roster
 * in line with the result. Shortcut edits skip commit: they build a whole roster, write it, and
 * publish the new bindings only once the write has worked. While the templates file can't be read,
 * edits are refused with the stored load problem.
 */
#include "klovi/app/templates/templates_model.h"

#include <fmt/format.h>

#include "klovi/app/env/destinations_config.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/platform/unicode.h"
#include "klovi/templates/builtin_templates.h"
#include "klovi/templates/template_limits.h"

namespace klovi::app {
namespace {

namespace limits = templates::TemplateLimits;
using templates::NoteTemplate;
using templates::TemplateStore;
using Refusal = TemplatesModel::Refusal;

// Handed to Refusal::writeFailed by both shortcut setters, and userText shows that kind's text
// unchanged, so this wording reaches the user as it stands.
constexpr std::string_view kUnreadableRoster =
    "the shortcut file can't be read, so it won't be overwritten \u2014 remove or fix it by hand, "
    "then try again";

// Limits the part made from the name, before mintId adds a number: a 60-character id that is
// already taken becomes 62 characters with "-2".
constexpr std::size_t kMintedIdMaxLength = 60;

// For ids that end up inside a message: the id may be whatever the caller passed, so it goes
// through displaySafe before it is quoted.
std::string quotedSafe(std::string_view id) { return "\"" + limits::displaySafe(id, 64) + "\""; }

// Only single-byte graphemes can pass, so "é", two or more bytes in UTF-8, is turned down before
// any character is compared. The explicit ASCII ranges keep the answer independent of the locale.
bool isIdCharacter(std::string_view grapheme) {
  if (grapheme.size() != 1) return false;
  const char c = grapheme[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Built-in ids count as taken too: TemplatesModel::templateById looks among the built-ins first,
// so a user template sharing such an id could never be found by it.
bool isTaken(std::string_view id, const TemplateStore& store) {
  return store.templateById(id) != nullptr ||
         templates::BuiltinTemplates::templateById(id) != nullptr;
}

// Refusals from the template store writer, in the model's words.
Refusal fromWriter(const TemplateStoreWriter::WriteError& error) {
  // Only an unreadable existing file gets its own kind; every other writer error becomes
  // writeFailed. Both carry the writer's text through to the user unchanged.
  if (error.kind() == TemplateStoreWriter::WriteError::Kind::existingUnreadable) {
    return Refusal::storeUnreadable(error.userText());
  }
  return Refusal::writeFailed(error.userText());
}

}  // namespace

// Each factory fills only the payload its kind needs: the problems here, the cap for storeFull,
// and otherwise a subject, which is an id, a label or finished text. userText relies on that
// pairing, so a new kind needs both a factory and a matching case there.
Refusal Refusal::invalid(TemplateFieldProblems problems) {
  Refusal refusal(Kind::invalid, {});
  refusal.problems_ = std::move(problems);
  return refusal;
}
Refusal Refusal::storeFull(int cap) {
  Refusal refusal(Kind::storeFull, {});
  refusal.cap_ = cap;
  return refusal;
}
Refusal Refusal::unknownTemplate(std::string id) { return {Kind::unknownTemplate, std::move(id)}; }
Refusal Refusal::builtinIsImmutable(std::string id) {
  return {Kind::builtinIsImmutable, std::move(id)};
}
Refusal Refusal::pinnedTemplate(std::string id) { return {Kind::pinnedTemplate, std::move(id)}; }
Refusal Refusal::duplicateShortcut(std::string label) {
  return {Kind::duplicateShortcut, std::move(label)};
}
Refusal Refusal::storeUnreadable(std::string text) {
  return {Kind::storeUnreadable, std::move(text)};
}
Refusal Refusal::writeFailed(std::string text) { return {Kind::writeFailed, std::move(text)}; }
Refusal Refusal::shortcutNeedsModifier() { return {Kind::shortcutNeedsModifier, {}}; }

std::string Refusal::userText() const {
  switch (kind_) {
    case Kind::invalid: {
      std::string text;
      for (std::size_t i = 0; i < problems_.size(); ++i) {
        // Joins the messages with single spaces, so two problems read as two sentences on one line
        // and the first gets no leading space.
        text += (i == 0 ? "" : " ") + problems_[i].message;
      }
      return text;
    }
    case Kind::storeFull:
      return fmt::format("You can keep up to {} templates. Delete one to make room.", cap_);
    case Kind::unknownTemplate:
      return "No template with id " + quotedSafe(subject_) + ".";
    case Kind::builtinIsImmutable:
      return quotedSafe(subject_) +
             " is a built-in template. Duplicate it to make your own version.";
    case Kind::pinnedTemplate:
      return "The standard summary is Klovi's built-in default and can't be changed or copied. "
             "Start from another built-in, or a new template.";
    case Kind::duplicateShortcut:
      return "That shortcut is already used by \"" + subject_ + "\".";
    case Kind::storeUnreadable:
    case Kind::writeFailed:
      return subject_;
    case Kind::shortcutNeedsModifier:
      return "Shortcuts need at least one modifier key.";
  }
  // Reached only if kind_ matches no case. The switch has no default, which lets a compiler warn
  // when a new Kind is left without a text.
  return {};
}

TemplatesModel::Paths TemplatesModel::pathsFor(const AppEnvironment& env,
                                               const std::map<std::string, std::string>& processEnv,
                                               platform::Services& sys,
                                               library::RefusalLog& refusals) {
  const auto loaderEnv = DestinationsConfig::loaderEnv(sys.fs, sys.env, refusals, env.home,
                                                       env.configEnvPath, processEnv);
  Paths paths;
  paths.destinationsPath = delivery::DestinationProfileLoader::configPath(loaderEnv, sys.env);
  paths.templatesPath = TemplateStoreWriter::storePath(env.home, processEnv, sys.env);
  // Derived from templatesPath, so that path has to be set first.
  paths.shortcutsPath = TemplateShortcuts::defaultPath(paths.templatesPath);
  paths.homeRoot = env.home;
  return paths;
}

TemplatesModel::TemplatesModel(Paths paths, platform::Services& sys, library::RefusalLog& refusals,
                               QObject* parent)
    : QObject(parent),
      paths_(std::move(paths)),
      sys_(sys),
      refusals_(refusals),
      writer_(sys, refusals),
      shortcuts_(sys, refusals) {
  // The first load happens here, before anyone can have connected to this object, so its signals
  // reach no listener. Whoever creates the model reads the starting state through its accessors.
  reload();
}

// pathsFor runs before any member of this object exists, so it has to work from its arguments
// alone.
TemplatesModel::TemplatesModel(const AppEnvironment& env,
                               const std::map<std::string, std::string>& processEnv,
                               platform::Services& sys, library::RefusalLog& refusals,
                               QObject* parent)
    : TemplatesModel(pathsFor(env, processEnv, sys, refusals), sys, refusals, parent) {}

const std::vector<NoteTemplate>& TemplatesModel::builtins() {
  return templates::BuiltinTemplates::all();
}

bool TemplatesModel::atTemplateLimit() const {
  // The same test as size >= kMaxUserTemplates: with a cap of 50, 49 templates give false and 50
  // give true. The cap must be at least 1, because the difference is converted to an unsigned
  // type.
  return store_.templates.size() > static_cast<std::size_t>(kMaxUserTemplates - 1);
}

// The provider is kept and called again for each check in refuseIfTaken, so its answer may change
// over time. Setting one does not recheck shortcuts that are already bound.
void TemplatesModel::setReservedHotkeys(ReservedHotkeys provider) {
  reservedHotkeys_ = std::move(provider);
}

// Reads both files afresh and replaces the state in memory. The two reads are independent: a
// templates file that can't be read still lets the shortcuts load, and the other way round.
void TemplatesModel::reload() {
  auto read = TemplateStoreWriter::read(sys_.fs, paths_.templatesPath);
  using ReadKind = TemplateStoreWriter::ReadOutcome::Kind;
  std::optional<std::string> problem;
  if (read.kind == ReadKind::loaded) {
    store_ = std::move(read.store);
  } else {
    // An absent file and an unreadable one both leave an empty store, but only the unreadable one
    // sets a problem. That difference lets a first template be created where no file exists yet,
    // while a damaged file blocks edits.
    store_ = TemplateStore{};
    if (read.kind == ReadKind::unreadable) {
      problem = "Your templates file can't be read (" + read.reason +
                "). Your templates are still in it, and Klovi won't change it. Notes use the "
                "standard summary until it's fixed or removed.";
    }
  }
  emit storeChanged();
  loadProblem_ = std::move(problem);
  emit loadProblemChanged();

  auto roster = TemplateShortcuts::readOutcome(sys_.fs, paths_.shortcutsPath);
  using RosterKind = TemplateShortcuts::ReadOutcome::Kind;
  switch (roster.kind) {
    case RosterKind::loaded:
      shortcutsUnreadable_ = false;
      rosterBytes_ = std::move(roster.bytes);
      publishHotkeys(roster.roster.bindings());
      publishStart(roster.roster.start);
      break;
    case RosterKind::absent:
      shortcutsUnreadable_ = false;
      // No bytes means holdsAlready answers false, so the next sync writes a roster file.
      rosterBytes_.reset();
      publishHotkeys({});
      publishStart(std::nullopt);
      break;
    // hotkeys_ and startHotkey_ keep their last published values here, so shortcuts that were
    // working go on working. The flag makes syncShortcutRoster and both setters leave the file
    // alone until a later reload can read it or finds it gone.
    case RosterKind::unreadable:
      shortcutsUnreadable_ = true;
      rosterBytes_.reset();
      break;
  }
  // Sent after both files have been handled. Within commit, syncShortcutRoster runs after this and
  // may publish the shortcuts once more.
  emit reloaded();
}

void TemplatesModel::publishHotkeys(std::map<std::string, Hotkey> hotkeys) {
  hotkeys_ = std::move(hotkeys);
  emit hotkeysChanged();
}

void TemplatesModel::publishStart(std::optional<Hotkey> start) {
  startHotkey_ = start;
  emit startHotkeyChanged();
}

// Built-ins win over the user's templates. The pointer may lead into store_, which reload
// replaces, so it must not be kept across a commit.
const NoteTemplate* TemplatesModel::templateById(std::string_view id) const {
  if (const auto* builtin = templates::BuiltinTemplates::templateById(id)) return builtin;
  return store_.templateById(id);
}

bool TemplatesModel::isBuiltin(std::string_view id) {
  return templates::BuiltinTemplates::templateById(id) != nullptr;
}

bool TemplatesModel::isPinned(std::string_view id) {
  return id == templates::BuiltinTemplates::standardId;
}

// Whole seconds since the clock's epoch, with the fraction cut off: 1700000000.9 gives 1700000000.
std::int64_t TemplatesModel::nowSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(sys_.clock.now().time_since_epoch())
      .count();
}

// Makes a readable id from the name. "Café & Notes!" is lowercased, each grapheme that isn't
// allowed becomes a hyphen, giving "caf----notes-", the runs shrink to "caf-notes-", and trimming
// leaves "caf-notes". If that is taken, the result is "caf-notes-2", then "caf-notes-3" and so on.
std::string TemplatesModel::mintId(std::string_view name, const TemplateStore& store) {
  std::string id;
  const std::string lowered = platform::unicode::lowercase(name);
  for (const auto grapheme : platform::unicode::graphemes(lowered)) {
    id += isIdCharacter(grapheme) ? std::string(grapheme) : std::string("-");
  }
  // Each replacement shortens the id by one character, so the loop ends, and runs of any length
  // come down to one hyphen.
  for (std::size_t at; (at = id.find("--")) != std::string::npos;) id.replace(at, 2, "-");
  const auto edge = [](char c) { return c == '-' || c == '.' || c == '_'; };
  while (!id.empty() && edge(id.front())) id.erase(id.begin());
  while (!id.empty() && edge(id.back())) id.pop_back();
  // Only ASCII bytes are left by now, so cutting at a byte count can't split a character.
  if (id.size() > kMintedIdMaxLength) id.resize(kMintedIdMaxLength);
  // A name made only of symbols trims down to nothing, and the built-in prefix is kept for
  // built-in ids. Both cases start again from "template".
  if (id.empty() || id.starts_with(limits::builtinIdPrefix)) id = "template";
  if (!isTaken(id, store)) return id;
  // Counting starts at 2 because the plain id stands for the first. The taken ids are finite in
  // number, so a free one is found.
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", id, n);
    if (!isTaken(candidate, store)) return candidate;
  }
}

// The transform gets the store the writer has just read, not store_, so changes another process
// saved since the last reload are kept. It returns either the whole new store or a refusal, and
// only a successful write goes on to reload.
std::expected<void, Refusal> TemplatesModel::commit(const Transform& transform) {
  std::optional<Refusal> refused;
  auto written = writer_.update(
      paths_.templatesPath, paths_.homeRoot,
      [&](const std::optional<TemplateStore>& current) -> std::optional<TemplateStore> {
        // No file yet counts as an empty store, which is how the first template comes to be saved.
        auto next = transform(current.value_or(TemplateStore{}));
        if (!next) {
          // The writer's callback can only answer with a store or with nothing, so the reason for
          // refusing travels out through this captured variable. It must be checked after update
          // returns, since nothing in written tells of it.
          refused = std::move(next).error();
          return std::nullopt;
        }
        return std::move(*next);
      });
  if (!written) return std::unexpected(fromWriter(written.error()));
  if (refused) return std::unexpected(std::move(*refused));
  // The order matters: syncShortcutRoster builds from store_, which holds the committed change
  // only after this reload.
  reload();
  syncShortcutRoster();
  return {};
}

void TemplatesModel::syncShortcutRoster() {
  // A roster is never rebuilt from a store the model could not read, and a
  // roster file it could not read is never overwritten.
  if (shortcutsUnreadable_ || loadProblem_) return;
  // The bindings come from the reload just before when called by commit, so shortcuts saved by
  // another process are carried over.
  const auto roster = TemplateShortcuts::build(store_, hotkeys_, startHotkey_);
  // A roster already on disk as it would be written is left alone: no
  // lock, no read, no write (each time the templates block comes on
  // screen, with nothing changed since the last read).
  if (!holdsAlready(roster)) {
    if (!writeRoster(roster)) return;
  }
  publishHotkeys(roster.bindings());
  publishStart(roster.start);
  // A failed roster write is dropped on purpose: the templates change has
  // landed, the old roster stays on disk and the next commit writes it.
}

// Checks what it can before going to the writer, then repeats the limit check inside the
// transform, where the count is current. Returns the id the new template was given.
std::expected<std::string, Refusal> TemplatesModel::create(const TemplateDraft& draft) {
  if (loadProblem_) return std::unexpected(Refusal::storeUnreadable(*loadProblem_));
  if (auto problems = draft.problems(); !problems.empty()) {
    return std::unexpected(Refusal::invalid(std::move(problems)));
  }
  if (store_.templates.size() >= static_cast<std::size_t>(kMaxUserTemplates)) {
    return std::unexpected(Refusal::storeFull(kMaxUserTemplates));
  }
  const std::int64_t updatedAt = nowSeconds();
  std::optional<std::string> minted;
  auto committed = commit([&](TemplateStore store) -> std::expected<TemplateStore, Refusal> {
    // The store read under the lock may hold templates another process
    // added since the last reload.
    if (store.templates.size() > static_cast<std::size_t>(kMaxUserTemplates - 1)) {
      return std::unexpected(Refusal::storeFull(kMaxUserTemplates));
    }
    // Minted against the store just read, not store_, so the id can't clash with a template
    // another process has added.
    minted = mintId(draft.name, store);
    store.templates.push_back(draft.asTemplate(*minted, updatedAt));
    return store;
  });
  if (!committed) return std::unexpected(std::move(committed).error());
  // Keeps the dereference below valid: minted is filled only when the transform has run through to
  // its end.
  if (!minted) return std::unexpected(Refusal::writeFailed("no id was minted"));
  return *minted;
}

// Replaces the whole template but keeps its id, so a default choice, shortcut or destination
// override naming it still holds.
std::expected<void, Refusal> TemplatesModel::update(std::string_view id,
                                                    const TemplateDraft& draft) {
  if (loadProblem_) return std::unexpected(Refusal::storeUnreadable(*loadProblem_));
  if (isBuiltin(id)) return std::unexpected(Refusal::builtinIsImmutable(std::string(id)));
  if (!store_.templateById(id)) return std::unexpected(Refusal::unknownTemplate(std::string(id)));
  if (auto problems = draft.problems(); !problems.empty()) {
    return std::unexpected(Refusal::invalid(std::move(problems)));
  }
  const NoteTemplate replacement = draft.asTemplate(std::string(id), nowSeconds());
  return commit([&](TemplateStore store) -> std::expected<TemplateStore, Refusal> {
    for (auto& t : store.templates) {
      if (t.id == id) {
        t = replacement;
        return store;
      }
    }
    // The template was in store_ above but is no longer in the file, so it was removed elsewhere
    // since the last reload. Refusing here keeps an edit from bringing it back.
    return std::unexpected(Refusal::unknownTemplate(std::string(id)));
  });
}

// Built-ins can be copied, apart from the standard one, which is refused before the lookup. The
// copy goes through create, so it gets a fresh id and meets the same draft checks and limit.
std::expected<std::string, Refusal> TemplatesModel::duplicate(std::string_view id) {
  if (loadProblem_) return std::unexpected(Refusal::storeUnreadable(*loadProblem_));
  if (isPinned(id)) return std::unexpected(Refusal::pinnedTemplate(std::string(id)));
  const NoteTemplate* source = templateById(id);
  if (!source) return std::unexpected(Refusal::unknownTemplate(std::string(id)));
  return create(TemplateDraft::duplicating(*source));
}

std::expected<void, Refusal> TemplatesModel::remove(std::string_view id) {
  if (loadProblem_) return std::unexpected(Refusal::storeUnreadable(*loadProblem_));
  if (isBuiltin(id)) return std::unexpected(Refusal::builtinIsImmutable(std::string(id)));
  if (!store_.templateById(id)) return std::unexpected(Refusal::unknownTemplate(std::string(id)));
  // An own copy, because id may view text inside store_. The reload in commit replaces that store,
  // and the id is needed once more afterwards to clear the overrides.
  const std::string removed(id);
  auto committed = commit([&](TemplateStore store) -> std::expected<TemplateStore, Refusal> {
    std::erase_if(store.templates, [&](const NoteTemplate& t) { return t.id == removed; });
    // Without this the default would go on naming a template that no longer exists.
    if (store.defaultTemplateId == removed) {
      store.defaultTemplateId = std::string(templates::BuiltinTemplates::standardId);
    }
    return store;
  });
  // Overrides are cleared only once the removal has been saved, so a failed removal leaves the
  // destinations as they were.
  if (!committed) return committed;
  clearDestinationOverrides(removed);
  return {};
}

// Resets the override of each profile that names the removed template. mintId builds ids from
// names and may hand this one out again, and an override left behind would then pick up the new
// template.
void TemplatesModel::clearDestinationOverrides(const std::string& id) {
  DestinationStoreWriter writer(sys_, refusals_);
  auto cleared = writer.update(paths_.destinationsPath, paths_.homeRoot, true,
                               [&](const std::optional<delivery::DestinationProfileStore>& current)
                                   -> std::optional<delivery::DestinationProfileStore> {
                                 // No destinations file, or no override naming the template:
                                 // nothing to write, and no file is created.
                                 if (!current) return std::nullopt;
                                 auto next = *current;
                                 bool changed = false;
                                 for (auto& profile : next.profiles) {
                                   if (profile.templateId == id) {
                                     profile.templateId.reset();
                                     changed = true;
                                   }
                                 }
                                 if (!changed) return std::nullopt;
                                 return next;
                               });
  // Dropped on purpose: the template is already gone, and an override
  // naming no template falls back to the default wherever it is read.
  (void)cleared;
}

// Built-ins may be chosen as well, the standard one included, since templateById covers both
// kinds.
std::expected<void, Refusal> TemplatesModel::selectDefault(std::string_view id) {
  if (loadProblem_) return std::unexpected(Refusal::storeUnreadable(*loadProblem_));
  if (!templateById(id)) return std::unexpected(Refusal::unknownTemplate(std::string(id)));
  const std::string chosen(id);
  return commit([&](TemplateStore store) -> std::expected<TemplateStore, Refusal> {
    store.defaultTemplateId = chosen;
    return store;
  });
}

// Looks at the reserved shortcuts, then at those of the templates, and names the holder in the
// refusal. startHotkey_ is not looked at: setHotkey compares it itself, and setStartHotkey is the
// one replacing it.
std::expected<void, Refusal> TemplatesModel::refuseIfTaken(
    const Hotkey& hotkey, std::optional<std::string_view> excluding) const {
  if (reservedHotkeys_) {
    for (const auto& [label, reserved] : reservedHotkeys_()) {
      if (reserved == hotkey) return std::unexpected(Refusal::duplicateShortcut(label));
    }
  }
  for (const auto& [id, bound] : hotkeys_) {
    // Lets a template be given the shortcut it already has without clashing with itself.
    if (excluding && id == *excluding) continue;
    if (bound == hotkey) {
      const NoteTemplate* holder = templateById(id);
      // A binding may name a template that can't be found, for instance while the store is
      // unreadable. Its id then stands in for the name.
      return std::unexpected(Refusal::duplicateShortcut(holder ? holder->name : id));
    }
  }
  return {};
}

// Saves without publishing, which is left to the caller. The remembered bytes change only after a
// successful write, so holdsAlready compares against what was last known to be on disk.
std::expected<void, Refusal> TemplatesModel::writeRoster(const TemplateShortcuts::Roster& roster) {
  auto written = shortcuts_.write(roster, paths_.shortcutsPath, paths_.homeRoot);
  if (!written) return std::unexpected(Refusal::writeFailed(written.error().userText()));
  rosterBytes_ = TemplateShortcuts::encode(roster);
  return {};
}

bool TemplatesModel::holdsAlready(const TemplateShortcuts::Roster& roster) const {
  // As the writer judges it: exactly these bytes, in a regular file
  // private to its owner.
  if (!rosterBytes_ || *rosterBytes_ != TemplateShortcuts::encode(roster)) return false;
  // lstat looks at a symbolic link itself, so a link in place of the file is not regular and leads
  // to a write. The mask covers all group and other bits: 0600 passes, while 0644 leaves 044 and
  // is written again.
  const auto status = sys_.fs.lstat(paths_.shortcutsPath);
  return status && status->isRegular() && (status->mode & 077) == 0;
}

// Binds a template to a shortcut, or unbinds it when hotkey is empty. Unbinding needs none of the
// clash checks.
std::expected<void, Refusal> TemplatesModel::setHotkey(std::string_view id,
                                                       std::optional<Hotkey> hotkey) {
  if (loadProblem_) return std::unexpected(Refusal::storeUnreadable(*loadProblem_));
  if (shortcutsUnreadable_) {
    return std::unexpected(Refusal::writeFailed(std::string(kUnreadableRoster)));
  }
  if (isPinned(id)) return std::unexpected(Refusal::pinnedTemplate(std::string(id)));
  if (!templateById(id)) return std::unexpected(Refusal::unknownTemplate(std::string(id)));
  // Works on a copy, so a failed write leaves hotkeys_ and its listeners on the bindings that
  // still match the file.
  auto bindings = hotkeys_;
  if (!hotkey) {
    bindings.erase(std::string(id));
  } else {
    if (!hotkey->hasModifier()) return std::unexpected(Refusal::shortcutNeedsModifier());
    if (startHotkey_ && *startHotkey_ == *hotkey) {
      return std::unexpected(Refusal::duplicateShortcut(std::string(kStartRecordingLabel)));
    }
    if (auto free = refuseIfTaken(*hotkey, id); !free) return free;
    bindings[std::string(id)] = *hotkey;
  }
  if (auto written = writeRoster(TemplateShortcuts::build(store_, bindings, startHotkey_));
      !written) {
    return written;
  }
  publishHotkeys(std::move(bindings));
  return {};
}

// Sets or clears the shortcut for starting a recording. It is checked against every template
// binding, with none excluded, as it belongs to no template.
std::expected<void, Refusal> TemplatesModel::setStartHotkey(std::optional<Hotkey> hotkey) {
  if (shortcutsUnreadable_) {
    return std::unexpected(Refusal::writeFailed(std::string(kUnreadableRoster)));
  }
  if (hotkey) {
    if (!hotkey->hasModifier()) return std::unexpected(Refusal::shortcutNeedsModifier());
    if (auto free = refuseIfTaken(*hotkey, std::nullopt); !free) return free;
  }
  // The roster file holds the template bindings too and is built from store_, which reload leaves
  // empty while the templates can't be read. So even this shortcut has to wait.
  if (loadProblem_) return std::unexpected(Refusal::storeUnreadable(*loadProblem_));
  if (auto written = writeRoster(TemplateShortcuts::build(store_, hotkeys_, hotkey)); !written) {
    return written;
  }
  publishStart(hotkey);
  return {};
}

}  // namespace klovi::app
