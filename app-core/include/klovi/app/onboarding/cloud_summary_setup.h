// app::CloudSummarySetup: the decisions of the cloud summary check that ends
// the cloud-model setup sheet: which providers to test with the saved
// settings and in which order (in "auto" mode those the user just edited or
// added to the automatic order first), the test itself (the engine's
// check-provider, through a replaceable Check), and the commit of a passing
// provider into the settings file, refused as stale when the file no longer
// holds what was tested. The on-device runner ("local-mlx") is never tested
// here.
//
// Threading: pure functions, except verify() (blocks on its checks),
// engineCheck()'s function (blocks on the engine) and commit() (blocks on
// the settings file and its lock); any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/onboarding/cloud_summary_verification.h"
#include "klovi/app/settings/klovi_settings.h"
#include "klovi/app/settings/settings_model.h"
#include "klovi/platform/exit_latch.h"

namespace klovi::app {

class CloudSummarySetup {
 public:
  CloudSummarySetup() = delete;

  struct Outcome {
    std::optional<std::string> verified;  // the provider that passed, if any
    KloviSettings settings;               // to commit

    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  // Whether `provider` works with `settings`. Blocks.
  using Check = std::function<bool(const std::string& provider, const KloviSettings& settings,
                                   std::stop_token stop)>;

  // "openai", "anthropic", "azure", "ollama".
  static const std::vector<std::string>& providerIDs();
  // The settings that identify a provider's configuration; empty for any
  // other id.
  static std::vector<std::string> checkedFields(std::string_view provider,
                                                const KloviSettings& settings);
  // The provider's required fields are filled (white space aside); always
  // for "ollama", never for an unknown id.
  static bool hasCredentials(std::string_view provider, const KloviSettings& settings);
  // The providers to test, in order.
  static std::vector<std::string> candidates(const KloviSettings& before,
                                             const KloviSettings& after);
  // Tests the candidates with `check` until one passes; stops at a stop
  // request (a pass answered after it is ignored). A passing provider is
  // promoted to the front of the automatic order in "auto" mode.
  static Outcome verify(const KloviSettings& before, const KloviSettings& after, const Check& check,
                        std::stop_token stop);
  // The real check: klovi-engine's check-provider at `engineBin` with the
  // environment of the settings, watchdog 135 s for "ollama", else 30 s; a
  // check that cannot run counts as failed. `seams` must outlive the
  // function.
  static Check engineCheck(std::string engineBin, EngineSeams seams);

  // The settings to write over `current` for a verified outcome. Error
  // (mergeRefused, the stale case): the provider choice, the verified
  // provider's fields, or its place in the automatic order changed.
  [[nodiscard]] static std::expected<KloviSettings, SettingsSaveError> merged(
      const Outcome& outcome, const KloviSettings& current);
  // Merges a verified outcome into the settings file; nothing for one
  // without a verified provider. Errors: the stale case and the writer's,
  // the file then unchanged.
  [[nodiscard]] static std::expected<void, SettingsSaveError> commit(
      const Outcome& outcome, const std::string& configEnvPath, SettingsModel& settings);

  // A run on `verification` that verifies, then commits and records a
  // passing provider while the run is the newest. A failed commit is
  // dropped: the flag stays false. Answers the run's latch. `settings`
  // must outlive the run.
  static std::shared_ptr<platform::ExitLatch> startVerification(
      CloudSummaryVerification& verification, KloviSettings before, KloviSettings after,
      std::string configEnvPath, SettingsModel& settings, Check check);
};

}  // namespace klovi::app
