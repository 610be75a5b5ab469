// gui::ai::ProviderChecks: the live checks of the Providers tab, one
// klovi-engine `check-provider <id>` per press of a row's Test button, and
// the state each provider's check row shows: running, connected, or failed
// with the sentence the user reads.
//
// A check runs with the settings as handed to run() (the values as typed,
// saved or not) over the application's environment; it writes no file.
// While a provider's check runs, a second run() for it does nothing.
// Checks of different providers run side by side, each in its own engine.
// An answer lands only when it is the newest check of its provider and no
// forget() came since it started, so an older answer never replaces a
// newer one; and it is shown only while the settings are the ones it was
// asked with (as settingsChanged() last told them), so an answer about
// values edited meanwhile never shows as theirs.
//
// Threading: main thread; each engine run waits on a thread of its own and
// hands its answer back through the event loop. Destroying the object
// stops the running engines (SIGKILL) and waits for their threads.
#pragma once

#include <QObject>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "klovi/app/engine/engine_client.h"
#include "klovi/app/engine/engine_seams.h"
#include "klovi/app/settings/klovi_settings.h"

namespace klovi::gui::ai {

class ProviderChecks : public QObject {
  Q_OBJECT

 public:
  struct State {
    enum class Kind { running, ok, failed };
    Kind kind = Kind::running;
    // For failed: what the warning chip says.
    std::string message;
    friend bool operator==(const State&, const State&) = default;
  };

  // What the check row says when the engine reports a failure without a
  // message, and what comes before the reason the engine could not run.
  static constexpr std::string_view kNoMessage = "Connection failed.";
  static constexpr std::string_view kCouldNotRun = "Couldn't run the check: ";

  // `engineBin` is the klovi-engine to run (empty: every check fails as an
  // engine that cannot start). Requires: the seams outlive the object.
  ProviderChecks(std::string engineBin, klovi::app::EngineSeams seams, QObject* parent = nullptr);
  ~ProviderChecks() override;

  // The provider's state; none when it was never checked or its result
  // was dropped.
  std::optional<State> state(const std::string& provider) const;
  bool running(const std::string& provider) const;
  // Engine runs not ended yet, shown or not (after forget(), the runs of
  // the checks it hid go on to their end).
  std::size_t unfinished() const { return flights_.size(); }

  // Starts a check of `provider` with `settings` as the engine's settings
  // (SettingsModel::envDict); nothing when one of it is running. Its state
  // is `running` at once.
  void run(const std::string& provider, const klovi::app::KloviSettings& settings);

  // The settings now stand as `settings`: every state that is not running
  // is removed, and a running check's answer, when it comes, is shown only
  // if the settings are then the ones it was asked with (else its state is
  // removed).
  void settingsChanged(const klovi::app::KloviSettings& settings);
  // Removes every state; the answers of checks still running are never
  // shown (their engines run on to their end).
  void forget();

  // The sentence of an answer as the check row shows it.
  static State stateOf(
      const std::expected<klovi::app::ProviderCheckResult, klovi::app::EngineCallError>& answer);

 signals:
  void changed();

 private:
  using Env = std::map<std::string, std::string>;

  struct Flight {
    std::jthread thread;
  };

  void land(Flight* flight, const std::string& provider, long generation, long epoch,
            const Env& asked, State state);

  std::string engineBin_;
  klovi::app::EngineSeams seams_;
  std::map<std::string, State> states_;
  // The newest check started for each provider.
  std::map<std::string, long> generation_;
  long nextGeneration_ = 0;
  // Moves on at every forget().
  long epoch_ = 0;
  // The settings as last run() or settingsChanged() gave them.
  Env current_;
  std::list<std::unique_ptr<Flight>> flights_;
};

}  // namespace klovi::gui::ai
