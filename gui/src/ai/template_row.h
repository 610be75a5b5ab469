// One row of the note templates list: the template's name (with the
// "default" chip while it is the default) and its subtitle, both drawn by
// the row (TemplateHeading), and its controls as the block gives them: the start-shortcut recorder
// and "Duplicate" for every template but the standard one, "Edit" and the two-step delete for the
// user's. The row keeps no template data beyond what it shows; every press goes to the callbacks it
// was made with. A screen reader hears the name (whole, also when cut) and the subtitle as two
// texts of the row, before its controls.
//
// Threading: main thread.
#pragma once

#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "klovi/gui/kit/shortcut_recorder_field.h"

class QAbstractButton;
class QHBoxLayout;
class QToolButton;

namespace klovi::gui::kit {
class StatusChip;
}  // namespace klovi::gui::kit

namespace klovi::gui::ai {

class TemplateHeading;

// A push button of the block. A QPushButton asks its window for a new
// layout when its polish request arrives, which is after the first show
// for every button made before it: the whole tab was laid out a second
// time. A button already polished then (the show polishes the tree before
// its first layout) has nothing new to lay out, and asks for none.
class BlockButton : public QPushButton {
 public:
  explicit BlockButton(const QString& text, QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
};

// The delete's two steps, the trash button and "Delete?", in one slot as
// wide as the wider, so that arming moves nothing else in the row: each
// at its own size, at the slot's trailing edge, centred in the row's
// height. A layout of the row, not a widget of its own: one widget fewer
// for every user template.
class DeleteSteps : public QLayout {
 public:
  // Places the trash button (a child of the row); `confirmWidth` is the
  // width "Delete?" will take.
  DeleteSteps(QWidget* trash, int confirmWidth);
  ~DeleteSteps() override;
  // Places "Delete?" (a child of the row) too, once made.
  void setConfirm(QWidget* confirm);
  // Places both steps again (after one was shown or hidden).
  void place();

  QSize sizeHint() const override;
  QSize minimumSize() const override;
  QSize maximumSize() const override;
  Qt::Orientations expandingDirections() const override { return {}; }
  void setGeometry(const QRect& rect) override;
  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;

 private:
  const QWidget* shown() const;

  int width_;
  QRect slot_;
  std::vector<QLayoutItem*> items_;  // the trash button's, then "Delete?"'s
};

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
    // The width "Delete?" takes (confirmWidth()).
    int confirmWidth = 0;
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
  // The name as drawn at the present width, and where the name and the
  // subtitle are drawn (the subtitle's empty when there is none).
  const QString& shownName() const;
  QRect nameRect() const;
  QRect subtitleRect() const;
  void setDefault(bool isDefault);
  void setBinding(std::optional<kit::Hotkey> binding);
  // Shows "Delete?" in place of the trash button (or back); the keyboard's
  // place moves along when it was on the one going.
  void setArmed(bool armed);
  bool hasFocusWithin() const;

  kit::ShortcutRecorderField* recorder() const { return recorder_; }
  QAbstractButton* trash() const;
  // "Delete?", made at the first arming; null before.
  QPushButton* confirmButton() const { return confirm_; }
  // The width "Delete?" takes among `parent`'s children.
  static int confirmWidth(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  static constexpr int kRule = 1;
  QWidget* makeConfirm();

  std::string id_;
  QString name_;
  QString subtitle_;
  kit::StatusChip* chip_ = nullptr;
  kit::ShortcutRecorderField* recorder_ = nullptr;
  QToolButton* trash_ = nullptr;
  QPushButton* confirm_ = nullptr;
  DeleteSteps* steps_ = nullptr;
  TemplateHeading* heading_ = nullptr;  // owned by the row's layout
  std::function<void()> confirmAction_;
};

}  // namespace klovi::gui::ai
