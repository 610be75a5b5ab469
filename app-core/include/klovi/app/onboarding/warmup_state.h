// app::WarmupState: the observable record of the model warm-up
// (klovi-engine --warmup --json-progress): download percentages per model,
// the elapsed seconds, phase and timings the engine last reported, and how
// the run ended. The warm-up strip and the walkthrough screen show it.
//
// States: idle (not started, or reset), running (markStarted), ready (for
// one speech model) and failed; ready and failed persist until the next
// markStarted or a reset. Nothing is persisted.
//
// Threading: every accessor and operation may come from any thread and
// takes the state's mutex. changed() is emitted on the thread of the
// object (the main thread) after the change and after the mutex is
// released: at once from that thread, queued from any other.
#pragma once

#include <QObject>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "klovi/app/engine/engine_call_error.h"
#include "klovi/app/engine/progress_update.h"

namespace klovi::app {

class WarmupState : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kDefaultFailure =
      "Model preparation failed. You can retry from the home window.";

  struct Timings {
    std::optional<std::int64_t> prewarmS, encoderS, decoderS;
    friend bool operator==(const Timings&, const Timings&) = default;
  };
  struct Terminal {
    enum class Kind { failed, ready };
    Kind kind = Kind::ready;
    // For failed: the engine's error class and message, whether a retry
    // may help.
    std::string errorClass;
    std::string message;
    bool retryable = true;

    static Terminal ready() { return {}; }
    friend bool operator==(const Terminal&, const Terminal&) = default;
  };

  explicit WarmupState(QObject* parent = nullptr);

  std::map<std::string, std::int64_t> modelPcts() const;
  std::int64_t elapsedS() const;
  std::optional<std::string> phase() const;
  std::optional<Timings> timings() const;
  std::optional<Terminal> terminal() const;
  bool started() const;
  std::optional<std::string> readyModel() const;

  // A new run: everything cleared, started set.
  void markStarted();
  // Folds one progress line in: a download's percentage for its model, the
  // elapsed seconds of any line, a phase, timings rounded to whole seconds
  // (half up; negative values give 0).
  void apply(const ProgressUpdate& update);
  void markReady(const std::string& model);
  // failed with the engine's error event (its class, display message and
  // retryable, each when present), else unknown with kDefaultFailure.
  void markFailed(const EngineCallError& error);
  // True when ready for exactly `expectedModel`; a ready state for another
  // model (or none) is reset to idle. Idle, running and failed: false.
  bool consumeReadyStatus(const std::string& expectedModel);
  bool isReady(const std::string& model) const;

 signals:
  void changed();

 private:
  void announce();
  // Forgets every report of a warm-up; `started` says whether a new one
  // runs. Requires: mu_ held.
  void resetLocked(bool started);

  mutable std::mutex mu_;
  std::map<std::string, std::int64_t> modelPcts_;
  std::int64_t elapsedS_ = 0;
  std::optional<std::string> phase_;
  std::optional<Timings> timings_;
  std::optional<Terminal> terminal_;
  bool started_ = false;
  std::optional<std::string> readyModel_;
};

}  // namespace klovi::app
