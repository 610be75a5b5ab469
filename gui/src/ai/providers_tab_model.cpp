/*
 * Holds the state behind a list of provider rows: their order, which are open, a drag under way,
 * the model lists being fetched and the tests being run. The settings controller is the source for
 * order and credentials: a change copies the settings, alters the copy and hands it back through
 * edit(), and the controller's signal lands in onSettingsChanged. Whether a row is open is worked
 * out anew by isOpen from the settings, expanded_ and dragging_. refreshNewlyOpen compares that
 * with open_ and fetches lists only for rows that have just opened, and only between appear() and
 * disappear(). Views follow through changed().
 */
#include "klovi/gui/ai/providers_tab_model.h"

#include <algorithm>
#include <cmath>

#include "klovi/app/routes/local_model_choice.h"
#include "klovi/app/settings/llm_provider.h"
#include "klovi/app/settings/provider_model_cache.h"
#include "klovi/app/settings/provider_model_catalog.h"
#include "klovi/platform/unicode.h"

namespace klovi::gui::ai {
namespace {

using klovi::app::ProviderOrder;

klovi::app::EngineSeams seamsOf(const ProvidersTabModel::Params& params) {
  return klovi::app::EngineSeams{params.sys->env, params.sys->clock, params.sys->fs,
                                 params.sys->random, params.diagnostics};
}

// Gives -1 when the id is absent, so callers must test for a negative before using the result as a
// position.
long indexOf(const ProviderOrder::Order& order, std::string_view id) {
  const auto found = std::find(order.begin(), order.end(), id);
  return found == order.end() ? -1 : static_cast<long>(found - order.begin());
}

// The nearest whole number, halves away from zero.
long nearest(double value) { return static_cast<long>(std::lround(value)); }

// Empty text counts as blank too, since the search then finds nothing; only spaces and tabs are
// skipped.
bool blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

// The list client is built from params_, because params has been moved from by then. This needs
// params_ to be declared before listClient_ in the class, as members are initialised in
// declaration order.
ProvidersTabModel::ProvidersTabModel(Params params, QObject* parent)
    : QObject(parent),
      params_(std::move(params)),
      listClient_(params_.engineBin, seamsOf(params_)) {
  makeModels();
  checks_ = std::make_unique<ProviderChecks>(params_.engineBin, seamsOf(params_));
  connect(checks_.get(), &ProviderChecks::changed, this, &ProvidersTabModel::changed);
  // Taken before the connection, so the first signal is compared with the settings this model
  // started from.
  seen_ = settings();
  connect(params_.settings, &klovi::app::SettingsAutoSaveController::settingsChanged, this,
          &ProvidersTabModel::onSettingsChanged);
}

ProvidersTabModel::~ProvidersTabModel() = default;

void ProvidersTabModel::makeModels() {
  // The refreshes of lists gone with the old model never end.
  refreshesStarted_ = refreshesEnded_ = 0;
  // Replacing the pointer destroys the old model along with its lists and its connection, so the
  // new one has to be connected again.
  models_ = std::make_unique<klovi::app::ProviderModelsModel>(params_.sys->clock, params_.freshFor);
  // Ollama's configured state follows its list.
  connect(models_.get(), &klovi::app::ProviderModelsModel::fetchedChanged, this,
          &ProvidersTabModel::changed);
}

const klovi::app::KloviSettings& ProvidersTabModel::settings() const {
  return params_.settings->settings();
}

// Stores a whole settings value. Callers start from a fresh copy of settings(), so the fields they
// leave alone keep their current values.
void ProvidersTabModel::edit(const klovi::app::KloviSettings& edited) {
  params_.settings->setSettings(edited);
}

void ProvidersTabModel::onSettingsChanged() {
  if (settings() == seen_) return;
  // Updated before anything is emitted, so a further signal with the same settings stops at the
  // test above.
  seen_ = settings();
  // A result says nothing once what it was made of may have changed.
  checks_->settingsChanged(settings());
  // A settings change can open a row by itself: leaving automatic, for example, turns the list
  // into one row that is open.
  refreshNewlyOpen();
  emit changed();
}

bool ProvidersTabModel::automatic() const {
  return settings().llmProvider == klovi::app::LLMProvider::automatic;
}

// With a fixed provider the list is a single enabled row. In automatic it can also hold disabled
// rows, so callers check enabled.
std::vector<ProviderOrder::Row> ProvidersTabModel::rows() const {
  if (!automatic()) {
    return {ProviderOrder::Row{std::string(klovi::app::rawValue(settings().llmProvider)), true}};
  }
  return ProviderOrder::rows(settings().llmAutoOrder);
}

// An unknown or disabled row is closed, and the single row of a fixed provider is open whatever
// expanded_ says. During a drag every row reads as closed, but expanded_ is kept, so the same rows
// are open again once the drag ends.
bool ProvidersTabModel::isOpen(const std::string& id) const {
  const auto all = rows();
  const auto row = std::find_if(all.begin(), all.end(), [&](const auto& r) { return r.id == id; });
  if (row == all.end() || !row->enabled) return false;
  if (!automatic()) return true;
  if (dragging_) return false;
  return expanded_.contains(id);
}

// Tests only that the fields are filled in, not that they work. Azure needs all three of its
// fields. Ollama needs an endpoint plus either a model name or a fetched list, so a name of two
// spaces with no list counts as not configured.
bool ProvidersTabModel::isConfigured(const std::string& id) const {
  const klovi::app::KloviSettings& s = settings();
  if (id == "openai") return !s.openaiAPIKey.empty();
  if (id == "anthropic") return !s.anthropicAPIKey.empty();
  if (id == "azure") {
    return !s.azureEndpoint.empty() && !s.azureAPIKey.empty() && !s.azureDeployment.empty();
  }
  if (id == "ollama") {
    return !s.ollamaEndpoint.empty() && (!blank(s.ollamaModel) || models_->hasList("ollama"));
  }
  return id == kOnDevice;
}

bool ProvidersTabModel::isEnabled(const std::string& id) const {
  const auto& order = settings().llmAutoOrder;
  return std::find(order.begin(), order.end(), id) != order.end();
}

bool ProvidersTabModel::canSwitchOff(const std::string& id) const {
  return ProviderOrder::canDisable(id, settings().llmAutoOrder);
}

void ProvidersTabModel::setEnabled(const std::string& id, bool on) {
  klovi::app::KloviSettings edited = settings();
  edited.llmAutoOrder = ProviderOrder::setEnabled(id, on, edited.llmAutoOrder);
  if (on) {
    // expanded_ changes before edit(), so if the settings signal arrives during that call isOpen
    // already answers for the new state. The refresh below then finds the row in open_ and does
    // not fetch twice.
    expanded_.insert(id);
  } else {
    expanded_.erase(id);
  }
  edit(edited);
  refreshNewlyOpen();
  emit changed();
}

void ProvidersTabModel::toggleOpen(const std::string& id) {
  // erase returns how many ids it removed: 0 means the row was not expanded, so it is inserted.
  if (!expanded_.erase(id)) expanded_.insert(id);
  refreshNewlyOpen();
  emit changed();
}

std::string ProvidersTabModel::displayName(std::string_view id) {
  if (auto provider = klovi::app::parseLLMProvider(id))
    return std::string(klovi::app::displayName(*provider));
  return std::string(id);
}

void ProvidersTabModel::dragChanged(const std::string& id, double translation) {
  // Only the first call for a row records its start index; later calls just update the distance.
  // The start must stay fixed because translation is measured from the press, not from the last
  // move.
  if (!dragging_ || dragging_->id != id) {
    const long start = indexOf(ProviderOrder::normalize(settings().llmAutoOrder), id);
    if (start < 0) return;
    ++grabNonce_;
    dragging_ = RowDrag{id, start, 0};
  }
  dragging_->translation = translation;
  reorderDuringDrag(translation);
  emit changed();
}

void ProvidersTabModel::reorderDuringDrag(double translation) {
  if (!dragging_) return;
  const ProviderOrder::Order order = ProviderOrder::normalize(settings().llmAutoOrder);
  const long at = indexOf(order, dragging_->id);
  if (at < 0) return;
  const long last = static_cast<long>(order.size()) - 1;
  // Counts from the start index, not from the current one, or moves already made would be added
  // again. With five rows, a start at 2 and a pull of -1.6 pitches, nearest gives -2 and the
  // target is 0; a pull of +3 pitches would give 5 and is held at 4.
  const long target =
      std::clamp(dragging_->startIndex + nearest(translation / kRowPitch), 0L, last);
  if (target == at) return;
  klovi::app::KloviSettings edited = settings();
  edited.llmAutoOrder = ProviderOrder::move(dragging_->id, target, edited.llmAutoOrder);
  edit(edited);
}

// Returns false when nothing moves: outside automatic, during a drag, for an unknown id or past
// either end. At index 0 a step of -1 gives -1 and is refused, not clamped.
bool ProvidersTabModel::moveByKey(const std::string& id, int step) {
  if (!automatic() || dragging_) return false;
  const ProviderOrder::Order order = ProviderOrder::normalize(settings().llmAutoOrder);
  const long at = indexOf(order, id);
  const long target = at + step;
  if (at < 0 || target < 0 || target >= static_cast<long>(order.size())) return false;
  klovi::app::KloviSettings edited = settings();
  edited.llmAutoOrder = ProviderOrder::move(id, target, edited.llmAutoOrder);
  edit(edited);
  return true;
}

// Counts enabled rows only, so with rows on, off, on the last one is 2 of 2 and the middle one has
// no place. The total is known only after the loop, so it is filled in last.
std::optional<ProvidersTabModel::Place> ProvidersTabModel::place(const std::string& id) const {
  if (!automatic()) return std::nullopt;
  std::optional<Place> found;
  int on = 0;
  for (const auto& row : rows()) {
    if (!row.enabled) continue;
    ++on;
    if (row.id == id) found = Place{on, 0};
  }
  if (found) found->of = on;
  return found;
}

void ProvidersTabModel::endDrag() {
  if (!dragging_) return;
  dragging_.reset();
  // If the settings changed during the drag, open_ was emptied while every row read as closed, so
  // the expanded rows count as newly open here and their lists are fetched again.
  refreshNewlyOpen();
  emit changed();
}

double ProvidersTabModel::liftedTop() const {
  if (!dragging_) return 0;
  const auto count = ProviderOrder::normalize(settings().llmAutoOrder).size();
  const double bottom = static_cast<double>(count - 1) * kRowPitch;
  // Keeps the lifted row inside the list. With four rows the lowest top is 3 pitches, so a start
  // at 2 pulled down by 1.4 pitches stops at 3 and not 3.4.
  return std::clamp(static_cast<double>(dragging_->startIndex) * kRowPitch + dragging_->translation,
                    0.0, bottom);
}

// Takes disabled and closed rows too, unlike anchoredTestProviderId, which wants a row that is
// open now.
std::optional<std::string> ProvidersTabModel::firstTestableProviderID() const {
  for (const auto& row : rows()) {
    if (row.id != kOnDevice) return row.id;
  }
  return std::nullopt;
}

std::optional<std::string> ProvidersTabModel::anchoredTestProviderId() const {
  for (const auto& row : rows()) {
    if (row.id != kOnDevice && row.enabled && isOpen(row.id)) return row.id;
  }
  return std::nullopt;
}

std::optional<std::string> ProvidersTabModel::rowOwning(std::string_view settingId) {
  // std::less<> lets find take the string_view directly, without building a std::string.
  static const std::map<std::string, std::string, std::less<>> owners = {
      {"providers.openai-key", "openai"},       {"providers.openai-model", "openai"},
      {"providers.anthropic-key", "anthropic"}, {"providers.anthropic-model", "anthropic"},
      {"providers.azure-endpoint", "azure"},    {"providers.azure-key", "azure"},
      {"providers.azure-deployment", "azure"},  {"providers.azure-api-version", "azure"},
      {"providers.ollama-endpoint", "ollama"},  {"providers.ollama-key", "ollama"},
      {"providers.ollama-model", "ollama"},     {"providers.local-model", "local-mlx"},
  };
  const auto found = owners.find(settingId);
  if (found == owners.end()) return std::nullopt;
  return found->second;
}

void ProvidersTabModel::openRowForFocusedSetting(std::string_view settingId) {
  const std::optional<std::string> row =
      settingId == "providers.test" ? firstTestableProviderID() : rowOwning(settingId);
  // insert reports false when the row was expanded already, and then nothing is refreshed or
  // emitted. A disabled row is only remembered here: isOpen keeps it closed.
  if (!row || !expanded_.insert(*row).second) return;
  refreshNewlyOpen();
  emit changed();
}

std::string ProvidersTabModel::modelChoiceId() const {
  // Choosing the custom entry leaves the stored override alone, so this flag has to win over what
  // the settings still name.
  if (customModelArmed_) return std::string(kCustomChoice);
  return std::string(klovi::app::LocalModelChoice(settings().llmModelOverride).id());
}

void ProvidersTabModel::chooseLocalModel(std::string_view id) {
  if (id == kCustomChoice) {
    customModelArmed_ = true;
    emit changed();
    return;
  }
  customModelArmed_ = false;
  klovi::app::KloviSettings edited = settings();
  const auto choice = klovi::app::LocalModelChoice::named(id);
  // An id that names no known choice clears the override.
  edited.llmModelOverride = choice ? choice->raw() : std::string();
  edit(edited);
  emit changed();
}

void ProvidersTabModel::credentialCommitted(const std::string& id) {
  ++commits_[id];
  // The open row's refresh starts again for the committed values.
  if (isOpen(id)) refreshModels(id);
  emit changed();
}

std::int64_t ProvidersTabModel::commits(const std::string& id) const {
  // Looks up with find, since operator[] would add an entry and cannot be used in a const method.
  const auto found = commits_.find(id);
  return found == commits_.end() ? 0 : found->second;
}

std::string ProvidersTabModel::testButtonTitle(const std::string& id) const {
  if (id == "ollama" && checks_->running(id)) return "Waiting for the model to load\u2026";
  return "Test";
}

void ProvidersTabModel::runTest(const std::string& id) { checks_->run(id, settings()); }

void ProvidersTabModel::refreshModels(const std::string& id) {
  if (!klovi::app::ProviderModelCatalog::hasMenu(id)) return;
  // Attached before each refresh, because makeModels may have put in a new model since the last
  // one.
  models_->attach(klovi::app::ProviderModelCache(*params_.sys, *params_.refusals, params_.stateDir),
                  listClient_);
  // Counted before the call, so the ended count cannot pass the started one even if the callback
  // runs at once.
  ++refreshesStarted_;
  models_->refresh(id, settings(), [this] {
    ++refreshesEnded_;
    emit changed();
  });
}

// With open_ holding openai, and openai and ollama open now, only ollama is fetched. A row that
// closes drops out of open_, so opening it again fetches again. While the tab is hidden the set is
// still recorded but nothing is fetched.
void ProvidersTabModel::refreshNewlyOpen() {
  std::set<std::string> open;
  for (const auto& row : rows()) {
    if (isOpen(row.id)) open.insert(row.id);
  }
  if (shown_) {
    for (const std::string& id : open) {
      if (!open_.contains(id)) refreshModels(id);
    }
  }
  open_ = std::move(open);
}

void ProvidersTabModel::appear() {
  shown_ = true;
  models_->attach(klovi::app::ProviderModelCache(*params_.sys, *params_.refusals, params_.stateDir),
                  listClient_);
  // Ollama's list is loaded even when its row is closed, because isConfigured depends on it.
  models_->primeFromCache("ollama", settings());
  // Every open row's refresh starts with the tab.
  open_.clear();
  refreshNewlyOpen();
  emit changed();
}

void ProvidersTabModel::disappear() {
  shown_ = false;
  if (dragging_) {
    // Needs no refreshNewlyOpen: shown_ is already off, and appear() starts from an empty open_.
    dragging_.reset();
    emit changed();
  }
}

// Drops the state of the tab but leaves the settings and shown_ as they are. With open_ empty, a
// row that is still open is fetched again at the next refreshNewlyOpen while shown.
void ProvidersTabModel::forget() {
  commits_.clear();
  customModelArmed_ = false;
  expanded_.clear();
  open_.clear();
  dragging_.reset();
  grabNonce_ = 0;
  checks_->forget();
  makeModels();
  emit changed();
}

}  // namespace klovi::gui::ai
