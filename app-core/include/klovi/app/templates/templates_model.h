// app::TemplatesModel: the observable model behind everything in the
// application that edits note templates or their hotkeys: the template
// list and editor, the start-recording shortcut, the dictation settings
// (which read the hotkeys already taken) and the per-destination template
// overrides. It holds the application's view of templates.json and of the
// template roster beside it (template_shortcuts.h), and it is the only code
// in the application that changes them.
//
// Every template change is one locked read-modify-write of templates.json
// through TemplateStoreWriter; its transform works on the store read under
// the lock, so another process's change is never lost. After each
// successful write the model reads both files again and rewrites the
// roster, unless either could not be read. Hotkey edits write the roster
// directly. Every operation either completes or answers a Refusal whose
// userText() the screens show as it stands; after a refusal no file was
// written and no property changed.
//
// The model sees other processes' changes only at reload(), which runs at
// creation and after each of its own successful commits.
//
// Threading: main thread only (it has no thread, lock or timer of its
// own). Operations block the calling thread on the file system, up to 10 s
// per lock: the templates lock, the roster's and the destinations file's,
// never two at once.
#pragma once

#include <QObject>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/destinations/destination_store_writer.h"
#include "klovi/app/destinations/template_store_writer.h"
#include "klovi/app/env/app_environment.h"
#include "klovi/app/templates/template_draft.h"
#include "klovi/app/templates/template_shortcuts.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"
#include "klovi/templates/note_template.h"
#include "klovi/templates/template_store.h"

namespace klovi::app {

class TemplatesModel : public QObject {
  Q_OBJECT

 public:
  using Hotkey = TemplateShortcuts::Hotkey;
  // The global hotkeys the application already uses for other features,
  // by the label a refusal names ("Quick Note", "Dictation").
  using ReservedHotkeys = std::function<std::map<std::string, Hotkey>()>;

  static constexpr int kMaxUserTemplates = 24;
  static constexpr std::string_view kStartRecordingLabel = "Start recording";

  struct Paths {
    std::string templatesPath;
    std::string destinationsPath;
    std::string homeRoot;  // where the writers may write
    std::string shortcutsPath;
  };

  // Why an operation did nothing. Code branches on kind(); userText() is
  // the finished sentence for the user.
  class Refusal {
   public:
    enum class Kind {
      invalid,             // problems(): the draft's field problems
      storeFull,           // the cap on user templates (24)
      unknownTemplate,     // subject(): the id asked for
      builtinIsImmutable,  // subject(): the id asked for
      pinnedTemplate,      // subject(): "builtin.standard"
      duplicateShortcut,   // subject(): the label of whatever holds the hotkey
      storeUnreadable,     // subject(): a complete user text
      writeFailed,         // subject(): a complete user text
      shortcutNeedsModifier,
    };
    static Refusal invalid(TemplateFieldProblems problems);
    static Refusal storeFull(int cap);
    static Refusal unknownTemplate(std::string id);
    static Refusal builtinIsImmutable(std::string id);
    static Refusal pinnedTemplate(std::string id);
    static Refusal duplicateShortcut(std::string label);
    static Refusal storeUnreadable(std::string text);
    static Refusal writeFailed(std::string text);
    static Refusal shortcutNeedsModifier();

    Kind kind() const { return kind_; }
    const std::string& subject() const { return subject_; }
    const TemplateFieldProblems& problems() const { return problems_; }
    int cap() const { return cap_; }
    std::string userText() const;

    friend bool operator==(const Refusal&, const Refusal&) = default;

   private:
    Refusal(Kind kind, std::string subject) : kind_(kind), subject_(std::move(subject)) {}
    Kind kind_;
    std::string subject_;
    TemplateFieldProblems problems_;
    int cap_ = 0;
  };

  // The paths of `env` and `processEnv`: the destinations file of the
  // loader environment, the template store (KLOVI_TEMPLATES_FILE when not
  // blank, else ~/.config/klovi/templates.json), the roster beside it and
  // the home folder as the writers' root.
  static Paths pathsFor(const AppEnvironment& env,
                        const std::map<std::string, std::string>& processEnv,
                        platform::Services& sys, library::RefusalLog& refusals);

  // Reads both files and publishes what it found; never fails. The clock
  // of `sys` dates created and updated templates. Requires: `sys` and
  // `refusals` outlive the model.
  TemplatesModel(Paths paths, platform::Services& sys, library::RefusalLog& refusals,
                 QObject* parent = nullptr);
  TemplatesModel(const AppEnvironment& env, const std::map<std::string, std::string>& processEnv,
                 platform::Services& sys, library::RefusalLog& refusals, QObject* parent = nullptr);

  // Published: the store as last read (empty, default "builtin.standard",
  // while the file is missing or unreadable), the sentence of the last
  // failed read of templates.json, the roster's template hotkeys and its
  // start hotkey. Each change is announced by its signal.
  const templates::TemplateStore& store() const { return store_; }
  const std::optional<std::string>& loadProblem() const { return loadProblem_; }
  const std::map<std::string, Hotkey>& hotkeys() const { return hotkeys_; }
  const std::optional<Hotkey>& startHotkey() const { return startHotkey_; }
  const Paths& paths() const { return paths_; }

  const std::string& defaultTemplateId() const { return store_.defaultTemplateId; }
  const std::vector<templates::NoteTemplate>& customTemplates() const { return store_.templates; }
  static const std::vector<templates::NoteTemplate>& builtins();
  // True when the store holds more than 23 user templates.
  bool atTemplateLimit() const;

  // Replaces the provider of reserved hotkeys (initially none are).
  void setReservedHotkeys(ReservedHotkeys provider);

  // Reads templates.json and the roster again and republishes. A roster
  // that cannot be read keeps the hotkeys last published, and from then on
  // hotkey edits refuse and the roster is never rewritten.
  void reload();
  // Rewrites the roster from the templates, hotkeys and start hotkey as
  // last read, and republishes what it wrote; does nothing while either
  // file could not be read. A roster file that, as last read or written,
  // already holds exactly those bytes (private to its owner) is not
  // touched, nor its lock taken. A failed write changes nothing and is not
  // reported: the roster is rebuilt at the next write.
  void syncShortcutRoster();

  // The built-in with `id`, else the first user template with it, else
  // null. Points into the model; valid until the next reload.
  const templates::NoteTemplate* templateById(std::string_view id) const;
  static bool isBuiltin(std::string_view id);
  // Whether `id` is "builtin.standard", which is never copied, changed or
  // given a hotkey.
  static bool isPinned(std::string_view id);

  // Adds a user template made from `draft` at the end of the store and
  // answers its new id, minted from the name ("Weekly Sync!" gives
  // "weekly-sync", then "weekly-sync-2"). Refusals: storeUnreadable (the
  // load problem, or a file that became unreadable), invalid, storeFull,
  // writeFailed.
  [[nodiscard]] std::expected<std::string, Refusal> create(const TemplateDraft& draft);
  // Replaces user template `id` in place with `draft` (its id stays).
  // Refusals: storeUnreadable, builtinIsImmutable, unknownTemplate (also
  // when another process removed it meanwhile), invalid, writeFailed.
  [[nodiscard]] std::expected<void, Refusal> update(std::string_view id,
                                                    const TemplateDraft& draft);
  // Copies a built-in or user template into a new user template ("<name>
  // copy", based on `id`); answers the new id. Refusals: storeUnreadable,
  // pinnedTemplate, unknownTemplate, and those of create.
  [[nodiscard]] std::expected<std::string, Refusal> duplicate(std::string_view id);
  // Removes user template `id` (a default naming it becomes
  // "builtin.standard"), then clears every destination override naming it;
  // a failure of that second write is not reported, the removal stands.
  // Refusals: storeUnreadable, builtinIsImmutable, unknownTemplate,
  // writeFailed.
  [[nodiscard]] std::expected<void, Refusal> remove(std::string_view id);
  // Makes a built-in or user template the default. Refusals:
  // storeUnreadable, unknownTemplate, writeFailed.
  [[nodiscard]] std::expected<void, Refusal> selectDefault(std::string_view id);

  // Binds `hotkey` to template `id`, or unbinds it with none, and writes the
  // roster. Refusals: storeUnreadable, writeFailed (the roster could not
  // be read, or not written), pinnedTemplate, unknownTemplate,
  // shortcutNeedsModifier, duplicateShortcut (the start hotkey, a reserved
  // hotkey or another template's).
  [[nodiscard]] std::expected<void, Refusal> setHotkey(std::string_view id,
                                                       std::optional<Hotkey> hotkey);
  // Sets or clears the start-recording hotkey and writes the roster.
  // Refusals: writeFailed, shortcutNeedsModifier, duplicateShortcut (a
  // reserved or a template's hotkey), storeUnreadable.
  [[nodiscard]] std::expected<void, Refusal> setStartHotkey(std::optional<Hotkey> hotkey);

  // The id a template named `name` gets in `store`: see create().
  static std::string mintId(std::string_view name, const templates::TemplateStore& store);

 signals:
  void storeChanged();
  void loadProblemChanged();
  void hotkeysChanged();
  void startHotkeyChanged();
  // Both files were read again: at the end of every reload() (also one
  // that found nothing changed), after the values above were published.
  // What hangs on the user's files (the settings beside them) reads them
  // again on it.
  void reloaded();

 private:
  using Transform =
      std::function<std::expected<templates::TemplateStore, Refusal>(templates::TemplateStore)>;

  [[nodiscard]] std::expected<void, Refusal> commit(const Transform& transform);
  [[nodiscard]] std::expected<void, Refusal> refuseIfTaken(
      const Hotkey& hotkey, std::optional<std::string_view> excluding) const;
  [[nodiscard]] std::expected<void, Refusal> writeRoster(const TemplateShortcuts::Roster& roster);
  // Whether the roster file, as last read or written, already holds
  // exactly `roster` as it would be written.
  bool holdsAlready(const TemplateShortcuts::Roster& roster) const;
  void clearDestinationOverrides(const std::string& id);
  std::int64_t nowSeconds() const;
  void publishHotkeys(std::map<std::string, Hotkey> hotkeys);
  void publishStart(std::optional<Hotkey> start);

  Paths paths_;
  platform::Services& sys_;
  library::RefusalLog& refusals_;
  TemplateStoreWriter writer_;
  TemplateShortcuts shortcuts_;
  templates::TemplateStore store_;
  std::optional<std::string> loadProblem_;
  std::map<std::string, Hotkey> hotkeys_;
  std::optional<Hotkey> startHotkey_;
  bool shortcutsUnreadable_ = false;
  // The roster file's bytes as last read or written; none while it is
  // missing or unreadable.
  std::optional<std::string> rosterBytes_;
  ReservedHotkeys reservedHotkeys_;
};

}  // namespace klovi::app
