// gui::quick_notes::DictationBlock: the "Dictation" settings section over
// a voice::DictationBlockModel, six rows in this order, each a settings
// anchor: the switch "Enable dictation" with its note and relaunch chip
// (dictation.enable), "Dictation hotkey" with its shortcut field and notes
// (dictation.hotkey), "Activation" and "Insertion" with their pickers
// ("Dictation activation", "Insertion method"), descriptions and warnings
// (dictation.activation, dictation.insertion), the Accessibility access
// chip (dictation.accessibility, once known; the desktop has no pane that
// grants it, so no button), and the test insertion's line and "Test
// insertion" button (dictation.test-insertion). Notes sit under their row
// behind the 216 label column, each chip a warning or ok; every row but
// the switch is disabled while quick notes are off in the editor. The
// widgets only show the model and hand it what the user does.
//
// Threading: main thread.
#pragma once

#include <QWidget>
#include <vector>

#include "klovi/gui/kit/setting_anchor.h"
#include "klovi/gui/kit/shortcut_recorder_field.h"
#include "klovi/gui/kit/ui_clock.h"
#include "klovi/platform/hotkey_suspension.h"
#include "klovi/voice/capture/dictation_block_model.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace klovi::gui::kit {
class InfoHint;
class InfoHintPresenter;
class SwitchButton;
}  // namespace klovi::gui::kit

namespace klovi::gui::quick_notes {

class DictationBlock : public QWidget {
 public:
  static constexpr int kLabelWidth = 216;
  static constexpr int kShortcutWidth = 240;

  struct Parts {
    voice::DictationBlockModel& model;
    kit::UiClock& clock;
    platform::HotkeySuspension& suspension;
    kit::ShortcutArming& arming;
    kit::InfoHintPresenter& hints;
    kit::SettingsFocusChannel& focus;
  };

  // Everything in `parts` must outlive the block.
  explicit DictationBlock(Parts parts, QWidget* parent = nullptr);

 private:
  QWidget* anchored(const char* id, QWidget* row);
  // A line of chips under a row, behind the label column.
  QWidget* chipLine(QWidget* parent);
  void fillChips(QWidget* line, const std::vector<voice::DictationBlockModel::Note>& notes);
  void refresh();

  Parts parts_;
  std::vector<QWidget*> dependent_;
  kit::SwitchButton* enable_ = nullptr;
  QWidget* enableNote_ = nullptr;
  QLabel* enableNoteText_ = nullptr;
  QWidget* enableChips_ = nullptr;
  kit::ShortcutRecorderField* hotkey_ = nullptr;
  QWidget* hotkeyChips_ = nullptr;
  QComboBox* activation_ = nullptr;
  kit::InfoHint* activationInfo_ = nullptr;
  QWidget* activationChips_ = nullptr;
  QComboBox* insertion_ = nullptr;
  kit::InfoHint* insertionInfo_ = nullptr;
  QWidget* insertionChips_ = nullptr;
  QWidget* accessibilityChips_ = nullptr;
  QPushButton* accessibilitySettings_ = nullptr;
  QLabel* testLine_ = nullptr;
  QPushButton* test_ = nullptr;
};

}  // namespace klovi::gui::quick_notes
