// gui::ai::ProvidersTabModel: what the Providers tab shows and does, over
// the settings the window edits (its one SettingsAutoSaveController). It
// owns no file: every edit goes to the controller, which saves the
// provider choice, the switches and the order at once and typed text after
// its debounce.
//
// The tab's own state: which rows the user opened, the drag of a row in
// progress, how often each key or endpoint was committed, whether the
// on-device picker shows "Custom…" before anything was typed, the model
// lists (klovi::app::ProviderModelsModel over klovi-engine's `list-models` and the
// cache in the state folder) and the live checks (ProviderChecks). It
// starts empty (no row open, no check result) and forget() brings it back
// there, as when the user leaves the tab.
//
// Rows: with a provider picked, that one row, on and always open; under
// Auto, ProviderOrder::rows of the stored order (switched-on providers in
// order, then the others, off). A row that is off never opens; during a
// drag no row is open. A row that opens, and an open row whose key or
// endpoint is committed, refreshes its provider's model list.
//
// Any change of the settings drops every check result that is not running;
// a running check's answer is shown only if the settings are, when it
// comes, the ones it was asked with.
//
// Threading: main thread. Model lists and checks run klovi-engine on
// threads of their own and land through the event loop; destroying the
// model stops them and waits for their threads.
#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/engine/engine_client.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/settings/klovi_settings.h"
#include "klovi/app/settings/provider_models_model.h"
#include "klovi/app/settings/provider_order.h"
#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/gui/ai/provider_checks.h"
#include "klovi/library/env_file_reader.h"
#include "klovi/platform/services.h"

namespace klovi::gui::ai {

class ProvidersTabModel : public QObject {
  Q_OBJECT

 public:
  struct Params {
    // The window's settings; required.
    klovi::app::SettingsAutoSaveController* settings = nullptr;
    // The files, environment, clock and randomness of the engine runs, the
    // model cache and the lists' freshness; required.
    platform::Services* sys = nullptr;
    library::RefusalLog* refusals = nullptr;
    // Where the model lists are kept (<stateDir>/provider-models).
    std::string stateDir;
    // The klovi-engine of the lists and checks (AppEnvironment::engineBin).
    std::string engineBin;
    // How long a fetched list counts as fresh, in seconds.
    double freshFor = 60;
    // Where the engine runs' one-line diagnostics go.
    klovi::app::EngineDiagnostics diagnostics = klovi::app::writeToStandardError;
  };

  // A drag of a row's handle: the provider, its place in the cleaned order
  // when the drag began, and how far the pointer moved (down is positive).
  struct RowDrag {
    std::string id;
    long startIndex = 0;
    double translation = 0;
    friend bool operator==(const RowDrag&, const RowDrag&) = default;
  };

  // The height of one closed row with its rule: a drag moves a row one
  // place for each.
  static constexpr double kRowPitch = 45;
  static constexpr std::string_view kOnDevice = "local-mlx";
  static constexpr std::string_view kCustomChoice = "custom";

  // Requires: every pointer of `params` set; they outlive the model.
  explicit ProvidersTabModel(Params params, QObject* parent = nullptr);
  ~ProvidersTabModel() override;

  const klovi::app::KloviSettings& settings() const;
  // Hands `edited` to the controller (which saves it).
  void edit(const klovi::app::KloviSettings& edited);

  // Whether the Provider choice is Auto.
  bool automatic() const;
  std::vector<klovi::app::ProviderOrder::Row> rows() const;
  bool isOpen(const std::string& id) const;
  bool isConfigured(const std::string& id) const;
  // The row's switch: on while the id is in the stored order; it cannot be
  // turned off while ProviderOrder::canDisable says no.
  bool isEnabled(const std::string& id) const;
  bool canSwitchOff(const std::string& id) const;
  // On: appended to the order and opened; off: removed (unless it cannot
  // be) and closed.
  void setEnabled(const std::string& id, bool on);
  void toggleOpen(const std::string& id);
  const std::set<std::string>& expanded() const { return expanded_; }

  // The display name of a provider id; the id itself for an unknown one.
  static std::string displayName(std::string_view id);

  // Drags. dragChanged: the handle of `id` moved to `translation`; a drag
  // of another row, or none, begins anew (nothing when `id` is not in the
  // cleaned order), and the order is rewritten whenever the nearest whole
  // number of pitches moved changes the row's place. endDrag: the drag
  // ends; the order already holds its last step.
  void dragChanged(const std::string& id, double translation);
  void endDrag();
  const std::optional<RowDrag>& dragging() const { return dragging_; }
  bool isDragging(const std::string& id) const { return dragging_ && dragging_->id == id; }
  // Drags begun so far in this view state.
  int grabNonce() const { return grabNonce_; }

  // The keyboard's move of a row under Auto: `id` one place up (step -1)
  // or down (+1) in the cleaned order, written at once as a drag's step
  // is. Nothing (false) when a provider is picked, during a drag, for a
  // provider not in the cleaned order (one that is off), or past either
  // end; true when the order changed.
  bool moveByKey(const std::string& id, int step);
  // Where a row that is on stands among the rows that are on under Auto:
  // its place from 1 and their count; none when a provider is picked or
  // the row is off.
  struct Place {
    int at = 0;
    int of = 0;
  };
  std::optional<Place> place(const std::string& id) const;
  // Where the lifted copy of the dragged row stands: startIndex pitches
  // plus the translation, kept between the first and the last place.
  double liftedTop() const;

  // The first row that is not the on-device one, on or off.
  std::optional<std::string> firstTestableProviderID() const;
  // The row whose check carries the anchor "providers.test": the first
  // row, not the on-device one, that is on and open.
  std::optional<std::string> anchoredTestProviderId() const;
  // A settings-search or go-to request for `settingId`: the row owning it
  // is opened (never closed; a row that is off stays closed).
  void openRowForFocusedSetting(std::string_view settingId);
  // The row that owns a field's anchor id; none for any other id.
  static std::optional<std::string> rowOwning(std::string_view settingId);

  // The on-device picker: "custom" while the user chose "Custom…" here,
  // else the choice LLM_MODEL_OVERRIDE names (LocalModelChoice::id).
  std::string modelChoiceId() const;
  // "custom" shows the Repo field and changes nothing; any other row id
  // stores its model (an unknown id stores the empty value).
  void chooseLocalModel(std::string_view id);
  bool customModelArmed() const { return customModelArmed_; }

  // A key or endpoint field of `id` was committed (Return or focus loss).
  void credentialCommitted(const std::string& id);
  std::int64_t commits(const std::string& id) const;

  klovi::app::ProviderModelsModel& models() const { return *models_; }
  // While a row's refresh of its model list has not ended (its fetch, or
  // the one it joined, still runs).
  bool refreshing() const { return refreshesEnded_ != refreshesStarted_; }
  ProviderChecks& checks() const { return *checks_; }
  // The check row's button: "Waiting for the model to load…" while
  // Ollama's check runs, else "Test".
  std::string testButtonTitle(const std::string& id) const;
  // A press on a row's Test: the check runs with the settings as they
  // stand now.
  void runTest(const std::string& id);

  // The tab came on screen: the model lists get their cache and engine,
  // Ollama's list is read from the cache, and the open rows refresh.
  void appear();
  // The tab left the screen: a drag in progress ends where it stands.
  void disappear();
  // Back to the initial state: nothing open, no drag, no commit, no check
  // result, fresh model lists.
  void forget();

 signals:
  // Anything above may read differently.
  void changed();

 private:
  void makeModels();
  void refreshModels(const std::string& id);
  // Refreshes the rows that have opened since the last look.
  void refreshNewlyOpen();
  void onSettingsChanged();
  void reorderDuringDrag(double translation);

  Params params_;
  klovi::app::EngineClient listClient_;
  std::unique_ptr<klovi::app::ProviderModelsModel> models_;
  std::unique_ptr<ProviderChecks> checks_;
  klovi::app::KloviSettings seen_;
  std::map<std::string, std::int64_t> commits_;
  bool customModelArmed_ = false;
  std::set<std::string> expanded_;
  std::set<std::string> open_;
  std::optional<RowDrag> dragging_;
  int grabNonce_ = 0;
  bool shown_ = false;
  int refreshesStarted_ = 0;
  int refreshesEnded_ = 0;
};

}  // namespace klovi::gui::ai
