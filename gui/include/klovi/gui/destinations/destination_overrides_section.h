// destinations::DestinationOverridesSection: the "Template per destination"
// block that closes the note-templates settings: collapsed at first behind
// a disclosure row (with its info hint), it lists every destination
// profile with a template menu of its own ("Inherit default (…)", the
// built-in templates, the user's), warns of an override that names a
// template no longer there (with "Clear" while editing is allowed), and
// shows the model's load, edit and vanished sentences and the failure of
// the last change made here.
//
// The rows, choices, sentences and every write belong to the
// DestinationOverridesModel it is given; the block redraws whenever the
// model publishes and never reloads it. A refused change leaves the menu
// on the model's value, with the refusal's sentence in red until the next
// change made here succeeds.
//
// Screen readers read the disclosure by its label with its state, each
// menu as "Template for <destination>" with its choice, and every line.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "klovi/app/templates/destination_overrides_model.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

class QComboBox;
class QToolButton;
class QVBoxLayout;

namespace klovi::gui::destinations {

class DestinationOverridesSection : public QWidget {
  Q_OBJECT

 public:
  struct Parts {
    klovi::app::DestinationOverridesModel& model;
    kit::InfoHintPresenter& hints;
    kit::UiClock& uiClock;
    // Anchors the label for settings search; none: not anchored.
    kit::SettingsFocusChannel* channel = nullptr;
  };

  static constexpr std::string_view kTitle = "Template per destination";
  static constexpr std::string_view kHint =
      "A destination's template wins over the default above. Everything else keeps using the "
      "default.";
  static constexpr std::string_view kEmpty =
      "No destinations yet. Finish setup and they'll appear here.";
  static constexpr std::string_view kClearTip = "Remove the leftover setting from this destination";

  // "<connector> · <used for, joined by " · ">" or "· not the default for
  // any capture yet".
  static std::string subtitle(const klovi::app::DestinationOverridesModel::Row& row);
  // "Was set to "<id>", which no longer exists. Using the default."
  static std::string danglingText(const std::string& templateId);

  // Every reference in `parts` must outlive the block.
  explicit DestinationOverridesSection(Parts parts, QWidget* parent = nullptr);
  ~DestinationOverridesSection() override;

  bool expanded() const { return expanded_; }
  void setExpanded(bool expanded);
  const std::optional<std::string>& actionError() const { return actionError_; }

 private:
  void choose(const std::string& profileId, const std::string& choiceId);
  void clear(const std::string& profileId);
  void redraw();

  Parts parts_;
  bool expanded_ = false;
  std::optional<std::string> actionError_;
  QToolButton* disclosure_;
  QWidget* body_;
  QVBoxLayout* lines_;
};

}  // namespace klovi::gui::destinations
