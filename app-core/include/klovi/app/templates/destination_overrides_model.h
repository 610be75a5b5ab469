// app::DestinationOverridesModel: the observable model behind the
// per-destination templates section of the settings: one row per
// destination profile of destinations.json with the template its notes are
// summarized with, the grouped template menu, and the sentences the section
// shows when the file cannot be read or must not be written. A choice
// writes the profile's template_id through DestinationStoreWriter and
// reloads.
//
// Nothing is written while a load or edit problem is shown. Once rows came
// from the file, a file that goes missing keeps the model "vanished" until
// it exists again, so a removed setup is never silently recreated.
//
// Threading: main thread only. Writes block the calling thread up to the
// destinations lock's 10 s. The owed-profile feed holds the model weakly:
// a value after the model is gone is dropped.
#pragma once

#include <QObject>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/env/app_environment.h"
#include "klovi/app/templates/template_choices.h"
#include "klovi/delivery/core/destination_profile_store.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::app {

class OutboxStore;
class TemplatesModel;

class DestinationOverridesModel : public QObject {
  Q_OBJECT

 public:
  using Choice = TemplateChoices::Choice;
  using ChoiceGroup = TemplateChoices::ChoiceGroup;
  using Env = std::map<std::string, std::string>;
  // The destinations loader environment, computed anew at every use.
  using LoaderEnv = std::function<Env()>;
  using OwedIds = std::optional<std::set<std::string>>;

  static constexpr std::string_view kInheritChoiceId = TemplateChoices::kInheritChoiceId;

  struct Row {
    std::string profileId;    // exactly as stored
    std::string displayName;  // display-safe, never blank
    std::string connectorLabel;
    std::vector<std::string> usedFor;  // "Meetings", "Quick notes", "Imports", other route keys
    std::string selection;             // the template in force, or kInheritChoiceId
    std::optional<std::string> danglingTemplateId;  // an override naming no template

    bool hasDanglingOverride() const { return danglingTemplateId.has_value(); }
    friend bool operator==(const Row&, const Row&) = default;
  };

  // Where the rows come from: nothing (no file and nothing to migrate, or
  // the last load failed); the store the migrator would create from the
  // settings; the file; or a file that vanished after rows were shown.
  enum class RowsOrigin { empty, bootstrap, store, vanished };

  // Why a choice wrote nothing. Code branches on kind(); userText() is the
  // sentence the section shows.
  class Refusal {
   public:
    enum class Kind {
      unknownTemplate,   // subject(): the template id
      unknownProfile,    // subject(): the profile id
      storeNotWritable,  // subject(): the sentence
      storeUnreadable,   // subject(): the sentence
      writeFailed,       // subject(): the sentence
      noDestinationStore,
      storeVanished,
    };
    static Refusal of(Kind kind, std::string subject = {}) {
      return Refusal(kind, std::move(subject));
    }
    Kind kind() const { return kind_; }
    const std::string& subject() const { return subject_; }
    std::string userText() const;
    friend bool operator==(const Refusal&, const Refusal&) = default;

   private:
    Refusal(Kind kind, std::string subject) : kind_(kind), subject_(std::move(subject)) {}
    Kind kind_;
    std::string subject_;
  };

  // Reads nothing at creation. Requires: `templates`, `sys` and `refusals`
  // outlive the model.
  DestinationOverridesModel(TemplatesModel& templates, LoaderEnv loaderEnv, std::string homeRoot,
                            platform::Services& sys, library::RefusalLog& refusals,
                            QObject* parent = nullptr);
  // The loader environment of `env` and `processEnv`; the home root is
  // env.home.
  DestinationOverridesModel(TemplatesModel& templates, const AppEnvironment& env, Env processEnv,
                            platform::Services& sys, library::RefusalLog& refusals,
                            QObject* parent = nullptr);

  // Follows the outbox store: each new snapshot's owed profile ids (none
  // while the outbox cannot be read) go to owedChanged. The connection ends
  // with either object.
  void followOutbox(OutboxStore& outbox);
  // A new set of profile ids still owed deliveries: an equal value changes
  // nothing; else the rows are rebuilt from the store last read (nothing is
  // read from disk).
  void owedChanged(OwedIds owed);

  // Reads destinations.json (or what the migrator would make of the
  // settings) and publishes the rows and problems.
  void reload();

  // Writes `templateId` (none: no override) as profile `profileId`'s
  // template, then reloads. A choice already in force writes nothing and
  // succeeds. Refusals: storeUnreadable, storeNotWritable (the published
  // problems), unknownTemplate, noDestinationStore, storeVanished (the rows
  // then empty), unknownProfile, writeFailed.
  [[nodiscard]] std::expected<void, Refusal> setOverride(std::string_view profileId,
                                                         std::optional<std::string> templateId);
  // setOverride with no template for kInheritChoiceId, else `choiceId`.
  [[nodiscard]] std::expected<void, Refusal> select(std::string_view profileId,
                                                    std::string_view choiceId);
  [[nodiscard]] std::expected<void, Refusal> clearOverride(std::string_view profileId);

  const std::vector<Row>& rows() const { return rows_; }
  const std::optional<std::string>& loadProblem() const { return loadProblem_; }
  const std::optional<std::string>& editProblem() const { return editProblem_; }
  bool hasLoaded() const { return hasLoaded_; }
  RowsOrigin rowsOrigin() const { return rowsOrigin_; }

  bool canEdit() const { return !loadProblem_ && !editProblem_; }
  bool isEmpty() const;
  // "Inherit default (<name of the store's default template>)", or
  // "Inherit default" when it names no template.
  std::string inheritLabel() const;
  std::vector<ChoiceGroup> choiceGroups() const;
  std::vector<Choice> choices() const;
  // The notice shown while the rows are vanished.
  std::optional<std::string> vanishedNotice() const;

 signals:
  void rowsChanged();
  void problemsChanged();

 private:
  std::string storePath(const Env& env) const;
  bool fileExists(const std::string& path) const;
  void markVanished();
  void failLoad(const std::string& reason);
  std::vector<Row> rowsOf(const delivery::DestinationProfileStore& store,
                          const OwedIds& owed) const;
  void publish(std::vector<Row> rows, std::optional<std::string> loadProblem,
               std::optional<std::string> editProblem);
  std::optional<std::string> irregularTargetProblem(const std::string& path) const;
  [[nodiscard]] std::expected<void, Refusal> writeOverride(
      const std::string& path, std::string_view profileId,
      const std::optional<std::string>& templateId);

  TemplatesModel& templates_;
  LoaderEnv loaderEnv_;
  std::string homeRoot_;
  platform::Services& sys_;
  library::RefusalLog& refusals_;
  std::vector<Row> rows_;
  std::optional<std::string> loadProblem_;
  std::optional<std::string> editProblem_;
  bool hasLoaded_ = false;
  OwedIds owed_;
  std::optional<delivery::DestinationProfileStore> builtFrom_;
  RowsOrigin rowsOrigin_ = RowsOrigin::empty;
};

}  // namespace klovi::app
