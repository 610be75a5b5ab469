/*
 * Decides which summary providers to check after a settings edit, checks them in turn, and saves
 * the first that passes. startVerification runs verify on the worker of a
 * CloudSummaryVerification; verify walks the list from candidates, and commit applies the result
 * through merged. The check works on a snapshot while the save works on the settings as they are
 * by then, so merged refuses when what was checked has since changed.
 */
#include "klovi/app/onboarding/cloud_summary_setup.h"

#include <algorithm>

#include "env/script_run.h"
#include "klovi/app/engine/engine_client.h"
#include "klovi/app/settings/provider_order.h"

namespace klovi::app {
namespace {

bool filled(const std::string& value) { return !internal::trimmedWhitespace(value).empty(); }

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Lists providers with a changed checked field, then those newly added to the automatic order. A
// new openaiModel yields "openai"; moving a provider within the order yields nothing.
std::vector<std::string> touched(const KloviSettings& before, const KloviSettings& after) {
  std::vector<std::string> out;
  for (const std::string& id : CloudSummarySetup::providerIDs()) {
    if (CloudSummarySetup::checkedFields(id, before) !=
        CloudSummarySetup::checkedFields(id, after)) {
      out.push_back(id);
    }
  }
  const auto was = ProviderOrder::normalize(before.llmAutoOrder);
  for (const std::string& id : ProviderOrder::normalize(after.llmAutoOrder)) {
    if (contains(CloudSummarySetup::providerIDs(), id) && !contains(was, id) &&
        !contains(out, id)) {
      out.push_back(id);
    }
  }
  return out;
}

SettingsSaveError stale() {
  return SettingsSaveError::mergeRefused(
      "The summary settings changed while they were being checked. Check them again.");
}

}  // namespace

// An id added here also needs a branch in checkedFields and hasCredentials; without them its edits
// go unnoticed and it is not offered as a candidate.
const std::vector<std::string>& CloudSummarySetup::providerIDs() {
  static const std::vector<std::string> ids = {"openai", "anthropic", "azure", "ollama"};
  return ids;
}

// These are the values a check result depends on: touched compares them to find edits, and merged
// to find stale results. The list is wider than what hasCredentials demands, so a new model or API
// version counts as a change too.
std::vector<std::string> CloudSummarySetup::checkedFields(std::string_view provider,
                                                          const KloviSettings& s) {
  if (provider == "openai") return {s.openaiAPIKey, s.openaiModel};
  if (provider == "anthropic") return {s.anthropicAPIKey, s.anthropicModel};
  if (provider == "azure") {
    return {s.azureEndpoint, s.azureAPIKey, s.azureDeployment, s.azureAPIVersion};
  }
  if (provider == "ollama") return {s.ollamaEndpoint, s.ollamaAPIKey, s.ollamaModel};
  return {};
}

bool CloudSummarySetup::hasCredentials(std::string_view provider, const KloviSettings& s) {
  if (provider == "openai") return filled(s.openaiAPIKey);
  if (provider == "anthropic") return filled(s.anthropicAPIKey);
  if (provider == "azure") {
    return filled(s.azureEndpoint) && filled(s.azureAPIKey) && filled(s.azureDeployment);
  }
  // ollama counts as ready with no key or endpoint filled in.
  return provider == "ollama";
}

std::vector<std::string> CloudSummarySetup::candidates(const KloviSettings& before,
                                                       const KloviSettings& after) {
  const std::string mode(rawValue(after.llmProvider));
  if (contains(providerIDs(), mode)) {
    // A provider chosen by name is the only candidate; without credentials there is none, and no
    // other provider is tried in its place.
    if (hasCredentials(mode, after)) return {mode};
    return {};
  }
  if (after.llmProvider != LLMProvider::automatic) return {};
  std::vector<std::string> order;
  for (const std::string& id : ProviderOrder::normalize(after.llmAutoOrder)) {
    if (contains(providerIDs(), id)) order.push_back(id);
  }
  const std::vector<std::string> edited = touched(before, after);
  // Edited providers move to the front and both groups keep the user's order. With anthropic,
  // openai, ollama and only openai edited, the result is openai, anthropic, ollama; if anthropic
  // has no key, the next step leaves openai, ollama.
  std::stable_partition(order.begin(), order.end(),
                        [&](const std::string& id) { return contains(edited, id); });
  std::erase_if(order, [&](const std::string& id) { return !hasCredentials(id, after); });
  return order;
}

CloudSummarySetup::Outcome CloudSummarySetup::verify(const KloviSettings& before,
                                                     const KloviSettings& after, const Check& check,
                                                     std::stop_token stop) {
  for (const std::string& candidate : candidates(before, after)) {
    if (stop.stop_requested()) break;
    const bool passed = check(candidate, after, stop);
    // Tested again because a stop may arrive during the check; even a pass is then dropped.
    if (stop.stop_requested()) break;
    if (!passed) continue;
    Outcome outcome{candidate, after};
    if (after.llmProvider == LLMProvider::automatic) {
      // Only the automatic mode has an order to promote in. The other settings stay as checked,
      // which merged relies on for its comparison.
      outcome.settings.llmAutoOrder = ProviderOrder::promote(candidate, after.llmAutoOrder);
    }
    return outcome;
  }
  // Reached when no candidate passed or the run was stopped. With verified unset, commit and
  // startVerification save nothing.
  return Outcome{std::nullopt, after};
}

CloudSummarySetup::Check CloudSummarySetup::engineCheck(std::string engineBin, EngineSeams seams) {
  return [engineBin = std::move(engineBin), seams](
             const std::string& provider, const KloviSettings& settings, std::stop_token stop) {
    EngineClient client(engineBin, seams);
    // A local server may still be loading its model.
    const double watchdog = provider == "ollama" ? 135 : 30;
    // No result from the engine counts as a failed check, the same as a result that is not ok.
    auto result = client.checkProvider(provider, SettingsModel::envDict(settings), watchdog, stop);
    return result && result->ok;
  };
}

std::expected<KloviSettings, SettingsSaveError> CloudSummarySetup::merged(
    const Outcome& outcome, const KloviSettings& current) {
  if (!outcome.verified) return current;
  const std::string& provider = *outcome.verified;
  // The mode and the checked fields must still equal those that passed, or the save would vouch
  // for values nobody tested.
  if (current.llmProvider != outcome.settings.llmProvider) return std::unexpected(stale());
  if (checkedFields(provider, current) != checkedFields(provider, outcome.settings)) {
    return std::unexpected(stale());
  }
  if (current.llmProvider != LLMProvider::automatic) return current;
  // The provider may have been taken out of the order during the check; promoting it then would go
  // against that edit.
  if (!contains(ProviderOrder::normalize(current.llmAutoOrder), provider)) {
    return std::unexpected(stale());
  }
  KloviSettings result = current;
  // Promotes within the current order, not the one in the outcome, so a reordering or other
  // unrelated edit made during the check is kept.
  result.llmAutoOrder = ProviderOrder::promote(provider, current.llmAutoOrder);
  return result;
}

std::expected<void, SettingsSaveError> CloudSummarySetup::commit(const Outcome& outcome,
                                                                 const std::string& configEnvPath,
                                                                 SettingsModel& settings) {
  if (!outcome.verified) return {};
  // merged runs inside the save, on the settings saveMerging passes in, and its refusal comes back
  // as the save error.
  auto saved = settings.saveMerging(
      configEnvPath, [&](const KloviSettings& fresh) { return merged(outcome, fresh); });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

std::shared_ptr<platform::ExitLatch> CloudSummarySetup::startVerification(
    CloudSummaryVerification& verification, KloviSettings before, KloviSettings after,
    std::string configEnvPath, SettingsModel& settings, Check check) {
  // The snapshots are moved into the job, but verification and settings are held by reference and
  // must outlive the run.
  return verification.start(
      [&verification, &settings, before = std::move(before), after = std::move(after),
       configEnvPath = std::move(configEnvPath),
       check = std::move(check)](std::int64_t generation, std::stop_token stop) {
        const Outcome outcome = verify(before, after, check, stop);
        if (!outcome.verified) return;
        // A stale or unwritable commit leaves the flag false and the file as it
        // was; the sheet shows what it saved and the model step keeps asking.
        (void)verification.record(generation, stop,
                                  [&] { return commit(outcome, configEnvPath, settings); });
      });
}

}  // namespace klovi::app
