// general::WarmupStripView: the strip that reports the background
// preparation of the speech and summary models (the models step's
// WarmupState) while the user goes on with the walkthrough. Hidden, taking
// no space, until warm-up has started; then running (a spinner, the
// headline or the host's note, and unless compact one bar per model in the
// order of the models' names), ready ("Models ready", and unless compact
// the timings) or failed (the engine's message). The compact strip has no
// padding, no background, no bars and no timings. It follows every change
// of the state; nothing in it can be clicked.
//
// Threading: main thread; the state announces its changes there.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "klovi/app/onboarding/warmup_state.h"

class QVBoxLayout;

namespace klovi::gui::general {

class WarmupStripView : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kReady = "Models ready";
  static constexpr const char* kPreparing = "Preparing models\u2026";

  // `state` must outlive the strip.
  WarmupStripView(klovi::app::WarmupState& state, bool compact, QWidget* parent = nullptr);

  // Shown in place of the running headline; none: the headline.
  void setNote(std::optional<QString> note);

  // The running headline: "Preparing models…" before any percent, else the
  // long text with the minutes so far (at least 1, rounded up); the
  // compiling text whenever `compiling`.
  static QString headline(const std::map<std::string, std::int64_t>& pcts, bool compiling,
                          std::int64_t elapsedS);
  // The last non-empty piece of a model name split at "/"; a name with no
  // piece unchanged.
  static QString shortName(const std::string& name);
  // "Prepared in: prewarm 12s · encoder 3s · decoder 4s" with the values
  // present; none without timings or without any value.
  static std::optional<QString> timingsLine(
      const std::optional<klovi::app::WarmupState::Timings>& timings);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuild();

  klovi::app::WarmupState& state_;
  bool compact_;
  std::optional<QString> note_;
  QVBoxLayout* column_;
  QPointer<QWidget> content_;
};

}  // namespace klovi::gui::general
