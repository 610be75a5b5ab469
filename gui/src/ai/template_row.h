// One row of the note templates list: the template's name (with the
// "default" chip while it is the default), its subtitle, and its controls
// as the block gives them: the start-shortcut recorder and "Duplicate" for
// every template but the standard one, "Edit" and the two-step delete for
// the user's. The row keeps no template data beyond what it shows; every
// press goes to the callbacks it was made with.
//
// Threading: main thread.
#pragma once

#include <QIcon>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "klovi/gui/kit/shortcut_recorder_field.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QToolButton;

namespace klovi::gui::kit {
class StatusChip;
}  // namespace klovi::gui::kit

namespace klovi::gui::ai {

class TemplateRow : public QWidget {
 public:
  struct Controls {
    // With a recorder and "Duplicate" (every template but the standard one).
    bool shortcut = false;
    // With "Edit" and the delete (the user's templates).
    bool editable = false;
    std::optional<kit::Hotkey> binding;
    // The delete's first step.
    QIcon trashIcon;
    std::function<bool(std::optional<kit::Hotkey>)> commit;
    std::function<void()> duplicate;
    std::function<void()> edit;
    std::function<void()> arm;
    std::function<void()> confirm;
  };
  struct Recorder {
    platform::HotkeySuspension& suspension;
    kit::ShortcutArming& arming;
    kit::UiClock& clock;
  };

  TemplateRow(const std::string& id, const QString& name, const QString& subtitle,
              Controls controls, Recorder recorder, QWidget* parent = nullptr);

  const std::string& id() const { return id_; }
  const QString& name() const { return name_; }
  const QString& subtitle() const { return subtitle_; }
  void setDefault(bool isDefault);
  void setBinding(std::optional<kit::Hotkey> binding);
  // Shows "Delete?" in place of the trash button (or back); the keyboard's
  // place moves along when it was on the one going.
  void setArmed(bool armed);
  bool hasFocusWithin() const;

  kit::ShortcutRecorderField* recorder() const { return recorder_; }
  QAbstractButton* trash() const;
  QPushButton* confirmButton() const { return confirm_; }

 private:
  std::string id_;
  QString name_;
  QString subtitle_;
  kit::StatusChip* chip_ = nullptr;
  kit::ShortcutRecorderField* recorder_ = nullptr;
  QToolButton* trash_ = nullptr;
  QPushButton* confirm_ = nullptr;
};

}  // namespace klovi::gui::ai
