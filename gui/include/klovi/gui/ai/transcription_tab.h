// gui::ai::TranscriptionTab: the Transcription tab of the home window's
// settings: one "Transcription" section with two rows (label column 216),
// "Model" (the speech model klovi-engine transcribes recordings with;
// anchor transcription.model) and "Language" (the spoken language, or
// automatic detection; anchor transcription.language), each a menu of
// TranscriptionChoices 300 wide, narrower (down to 200) where the row
// leaves less, so that it stays inside its card. A choice goes to the window's auto-save
// at once; the tab starts no download, warm-up or check, and shows a
// value the settings file holds that no list knows under its raw text.
//
// Threading: main thread.
#pragma once

#include <QWidget>

#include "klovi/app/settings/settings_auto_save_controller.h"
#include "klovi/gui/kit/info_hint_presenter.h"
#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/ui_clock.h"

class QComboBox;

namespace klovi::gui::ai {

class TranscriptionTab : public QWidget {
 public:
  struct Parts {
    klovi::app::SettingsAutoSaveController& settings;
    kit::UiClock& clock;
    kit::InfoHintPresenter& hints;
    kit::SettingsFocusChannel& focus;
  };

  static constexpr int kLabelWidth = 216;
  static constexpr int kPickerWidth = 300;
  static constexpr int kPickerMinimumWidth = 200;

  // Everything in `parts` must outlive the tab.
  explicit TranscriptionTab(Parts parts, QWidget* parent = nullptr);

 private:
  void sync();

  Parts parts_;
  QComboBox* model_;
  QComboBox* language_;
};

}  // namespace klovi::gui::ai
